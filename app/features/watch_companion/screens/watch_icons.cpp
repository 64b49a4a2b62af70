#include "features/watch_companion/screens/watch_icons.h"

#include "core/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo::watch_icons {

QPixmap pixmap(Glyph glyph, const QColor& color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
      case Glyph::watch:
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 3, 3);
        p.drawLine(QPointF(9, 6), QPointF(9.5, 2.5));
        p.drawLine(QPointF(15, 6), QPointF(14.5, 2.5));
        p.drawLine(QPointF(9, 18), QPointF(9.5, 21.5));
        p.drawLine(QPointF(15, 18), QPointF(14.5, 21.5));
        p.drawPolyline(QPolygonF({QPointF(12, 9), QPointF(12, 12), QPointF(14, 13.5)}));
        break;
      case Glyph::bluetooth:
        p.drawPolyline(QPolygonF({QPointF(7, 7), QPointF(17, 16), QPointF(12, 21), QPointF(12, 3),
                                  QPointF(17, 8), QPointF(7, 17)}));
        break;
      case Glyph::battery:
        p.drawRoundedRect(QRectF(3, 7, 16, 10), 2, 2);
        p.drawLine(QPointF(21, 10.5), QPointF(21, 13.5));
        break;
      case Glyph::queue:
        for (double y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(5, y), QPointF(19, y));
        break;
      case Glyph::clock:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
        break;
      case Glyph::sync: {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(4, 4, 16, 16), 30);
        arc.arcTo(QRectF(4, 4, 16, 16), 30, 150);
        arc.arcMoveTo(QRectF(4, 4, 16, 16), 210);
        arc.arcTo(QRectF(4, 4, 16, 16), 210, 150);
        p.drawPath(arc);
        p.drawPolyline(QPolygonF({QPointF(17, 3.5), QPointF(19, 7), QPointF(15.5, 8)}));
        p.drawPolyline(QPolygonF({QPointF(7, 20.5), QPointF(5, 17), QPointF(8.5, 16)}));
        break;
      }
      case Glyph::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.drawPoint(QPointF(12, 7.5));
        break;
      case Glyph::check:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(11, 15), QPointF(16, 9)}));
        break;
      case Glyph::error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
      case Glyph::cloudDone: {
        QPainterPath cloud;
        cloud.moveTo(7, 18);
        cloud.cubicTo(3, 18, 3, 12, 7, 12);
        cloud.cubicTo(7.5, 7, 15, 6, 16.5, 10.5);
        cloud.cubicTo(21, 10.5, 21, 18, 17, 18);
        cloud.closeSubpath();
        p.drawPath(cloud);
        p.drawPolyline(QPolygonF({QPointF(9.5, 14), QPointF(11.5, 16), QPointF(15, 12.5)}));
        break;
      }
    }
  });
}

}  // namespace kivo::watch_icons
