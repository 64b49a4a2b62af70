/*
 * Draws the search bar's glyphs as vector strokes in grid coordinates. pixmap() passes the drawing
 * to the shared line-icon painter along with the wanted size, icon() wraps that pixmap, and
 * badge() lays a smaller one over a filled disc. Nothing is kept here between calls. QPixmap needs
 * a QGuiApplication, so none of these may be called from a static initialiser.
 */
#include "features/home/search/hybrid_search_icons.h"

#include "core/ui/line_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace kivo::search_icons {

namespace {

// Coordinates stay between 2 and 22. The pen is 2 units wide and reaches 1 unit to either side, so
// strokes end between 1 and 23 and are not clipped at the edge.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::search:
      p.drawEllipse(QRectF(4, 4, 12, 12));
      // The lens has its centre at (10, 10) and radius 6, so its rim crosses the diagonal near
      // 14.24; starting at 14.5 makes the handle's stroke join it.
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case Glyph::clear:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Glyph::speaker: {
      // A head and shoulders with two sound arcs in front of the mouth.
      p.drawEllipse(QRectF(4, 5, 8, 8));
      QPainterPath body;
      body.moveTo(2, 21);
      body.cubicTo(2, 16.5, 5, 15, 8, 15);
      body.cubicTo(11, 15, 14, 16.5, 14, 21);
      p.drawPath(body);
      // drawArc() counts in sixteenths of a degree, anticlockwise from three o'clock: starting at
      // -60 and spanning 120 gives the right-hand side of the ellipse.
      p.drawArc(QRectF(13, 6, 5, 6), -60 * 16, 120 * 16);
      p.drawArc(QRectF(14, 3, 8, 12), -60 * 16, 120 * 16);
      break;
    }
    case Glyph::cloudDone: {
      QPainterPath cloud;
      cloud.moveTo(6.5, 19);
      cloud.cubicTo(3.5, 19, 2, 17, 2, 14.5);
      cloud.cubicTo(2, 12, 4, 10.2, 6.3, 10.1);
      cloud.cubicTo(7.2, 6.8, 9.5, 5, 12.5, 5);
      cloud.cubicTo(16, 5, 18.4, 7.6, 18.7, 10.6);
      cloud.cubicTo(20.7, 10.9, 22, 12.6, 22, 14.8);
      cloud.cubicTo(22, 17.2, 20.2, 19, 17.8, 19);
      // The last curve ends at (17.8, 19) and the path began at (6.5, 19), so closing it draws the
      // flat base.
      cloud.closeSubpath();
      p.drawPath(cloud);
      p.drawPolyline(QPolygonF{{8.5, 13}, {11, 15.5}, {15.5, 11}});
      break;
    }
    case Glyph::warning: {
      QPainterPath triangle;
      triangle.moveTo(12, 3);
      triangle.lineTo(22, 20.5);
      triangle.lineTo(2, 20.5);
      triangle.closeSubpath();
      p.drawPath(triangle);
      p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      // With a round cap a point becomes a dot as wide as the pen.
      p.drawPoint(QPointF(12, 17.3));
      break;
    }
  }
}

}  // namespace

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) { drawGlyph(p, glyph, color); });
}

QIcon icon(Glyph glyph, QColor color, int size) {
  return QIcon(pixmap(glyph, color, size));
}

QPixmap badge(Glyph glyph, QColor foreground, QColor background, int size) {
  QPixmap pm = ui::iconCanvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawEllipse(QRectF(0, 0, size, size));
  // The glyph takes five eighths of the disc, rounded down: size 32 gives 20 with an offset of 6,
  // size 28 gives 17 with 5.5. Dividing by 2.0 keeps that half pixel.
  const int inner = size * 5 / 8;
  const qreal offset = (size - inner) / 2.0;
  p.drawPixmap(QPointF(offset, offset), pixmap(glyph, foreground, inner));
  return pm;
}

}  // namespace kivo::search_icons
