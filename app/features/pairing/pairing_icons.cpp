/*
 * Paints the pairing glyphs and spinner frames as stroked vector shapes and returns them as
 * pixmaps. Static glyphs go through the shared line-icon painter, which calls back into the
 * drawing switch with a painter; spinner frames skip that path and are drawn in pixel coordinates
 * on a canvas of their own. No state is kept between calls, so a caller animates the spinner by
 * asking for successive angles.
 */
#include "features/pairing/pairing_icons.h"

#include "core/ui/line_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kivo::pairing_icons {

namespace {

// Paths are drawn on a 24 × 24 grid and scaled to the requested size.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::scanner: {
      // Four corner brackets around a scan line.
      const QList<QPolygonF> corners{{{3, 8}, {3, 3}, {8, 3}},
                                     {{16, 3}, {21, 3}, {21, 8}},
                                     {{21, 16}, {21, 21}, {16, 21}},
                                     {{8, 21}, {3, 21}, {3, 16}}};
      for (const QPolygonF& c : corners) p.drawPolyline(c);
      p.drawLine(QPointF(6, 12), QPointF(18, 12));
      break;
    }
    case Glyph::shield: {
      QPainterPath path;
      path.moveTo(12, 2.5);
      path.lineTo(20, 5.5);
      path.lineTo(20, 11);
      path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
      path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
      path.lineTo(4, 5.5);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(12, 8), QPointF(12, 13));
      // With a round cap, a zero-length point comes out as a dot as wide as the pen, here 2 grid
      // units.
      p.drawPoint(QPointF(12, 16.5));
      break;
    }
    case Glyph::link:
      p.drawRoundedRect(QRectF(2.5, 8, 10, 8), 4, 4);
      p.drawRoundedRect(QRectF(11.5, 8, 10, 8), 4, 4);
      break;
    case Glyph::error:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
      p.drawPoint(QPointF(12, 16.5));
      break;
    case Glyph::checkCircle:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawPolyline(QPolygonF{{7.5, 12.5}, {10.5, 15.5}, {16.5, 9}});
      break;
  }
}

}  // namespace

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) { drawGlyph(p, glyph, color); });
}

QPixmap spinnerFrame(int angleDegrees, QColor color, int size) {
  QPixmap pm = ui::iconCanvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke scales with the icon but never gets thinner than 1.5: size 16 gives 2, size 8 would
  // give 1 and is raised to 1.5.
  const qreal width = std::max(1.5, size / 8.0);
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  const QRectF box(width, width, size - 2 * width, size - 2 * width);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Negating
  // the start makes growing angles turn the spinner clockwise.
  p.drawArc(box, -angleDegrees * 16, 270 * 16);
  return pm;
}

}  // namespace kivo::pairing_icons
