/*
 * Strokes small vector icons with QPainter. pixmap() gives paintLineIcon a callback, and that
 * callback lets drawGlyph() set pen and brush and pick the shape. The folder variants share one
 * outline, with figures or a plus sign stroked over it.
 */
#include "core/branding/kivo_icons.h"

#include "core/ui/line_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace kivo::kivo_icons {

namespace {

// A folder outline with its tab at the top left.
QPainterPath folderOutline() {
  // Runs clockwise on screen. Each quadTo uses the square corner as its control point, so (3, 5.5)
  // to (4, 4.5) around (3, 4.5) rounds that corner by one unit. closeSubpath() supplies the left
  // edge.
  QPainterPath path;
  path.moveTo(3, 7);
  path.lineTo(3, 5.5);
  path.quadTo(3, 4.5, 4, 4.5);
  path.lineTo(9, 4.5);
  path.lineTo(11, 6.5);
  path.lineTo(20, 6.5);
  path.quadTo(21, 6.5, 21, 7.5);
  path.lineTo(21, 18.5);
  path.quadTo(21, 19.5, 20, 19.5);
  path.lineTo(4, 19.5);
  path.quadTo(3, 19.5, 3, 18.5);
  path.closeSubpath();
  return path;
}

void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::folder:
      p.drawPath(folderOutline());
      break;
    case Glyph::sharedFolder: {
      p.drawPath(folderOutline());
      // Two people inside: the workspace that shares it.
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawEllipse(QPointF(10, 11.2), 1.5, 1.5);
      p.drawEllipse(QPointF(15, 11.2), 1.5, 1.5);
      // drawArc counts in sixteenths of a degree from three o'clock, so 180 * 16 strokes the upper
      // half only. The first box spans x 7.2 to 12.8, centred under the head at 10.
      p.drawArc(QRectF(7.2, 14, 5.6, 4.4), 0, 180 * 16);
      p.drawArc(QRectF(12.2, 14, 5.6, 4.4), 0, 180 * 16);
      break;
    }
    case Glyph::newFolder:
      p.drawPath(folderOutline());
      p.drawLine(QPointF(12, 10), QPointF(12, 16));
      p.drawLine(QPointF(9, 13), QPointF(15, 13));
      break;
    case Glyph::chevronRight:
      p.drawPolyline(QPolygonF{{9.5, 6}, {15.5, 12}, {9.5, 18}});
      break;
    case Glyph::chevronUp:
      p.drawPolyline(QPolygonF{{6, 14.5}, {12, 8.5}, {18, 14.5}});
      break;
    case Glyph::document: {
      QPainterPath page;
      // Starts and ends at the folded corner, so closing the path from (19, 8) to (14, 3) draws
      // its diagonal.
      page.moveTo(14, 3);
      page.lineTo(6.5, 3);
      page.quadTo(5, 3, 5, 4.5);
      page.lineTo(5, 19.5);
      page.quadTo(5, 21, 6.5, 21);
      page.lineTo(17.5, 21);
      page.quadTo(19, 21, 19, 19.5);
      page.lineTo(19, 8);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF{{14, 3}, {14, 8}, {19, 8}});
      p.drawLine(QPointF(8.5, 13), QPointF(15.5, 13));
      p.drawLine(QPointF(8.5, 17), QPointF(15.5, 17));
      break;
    }
  }
}

}  // namespace

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) { drawGlyph(p, glyph, color); });
}

}  // namespace kivo::kivo_icons
