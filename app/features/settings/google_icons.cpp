#include "features/settings/google_icons.h"

#include "core/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo::google_icons {

namespace {

void drawLink(QPainter& p) {
  p.drawRoundedRect(QRectF(2.5, 8.5, 9, 7), 3.5, 3.5);
  p.drawRoundedRect(QRectF(12.5, 8.5, 9, 7), 3.5, 3.5);
  p.drawLine(QPointF(8, 12), QPointF(16, 12));
}

}  // namespace

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [glyph, color](QPainter& p) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
      case Glyph::cloud: {
        QPainterPath path;
        path.moveTo(6.5, 19);
        path.arcTo(QRectF(2, 10, 9, 9), 270, -180);
        path.arcTo(QRectF(6, 5, 11, 11), 160, -160);
        path.arcTo(QRectF(14, 10, 8, 9), 90, -180);
        path.closeSubpath();
        p.drawPath(path);
        break;
      }
      case Glyph::link:
        drawLink(p);
        break;
      case Glyph::linkOff:
        drawLink(p);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
      case Glyph::event:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
        p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
        p.setBrush(color);
        p.drawRect(QRectF(13, 13, 4, 4));
        break;
      case Glyph::record:
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 4, 4);
        break;
      case Glyph::mic:
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        p.drawArc(QRectF(5.5, 6.5, 13, 11), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        break;
    }
  });
}

QIcon icon(Glyph glyph, QColor color, int size) {
  return QIcon(pixmap(glyph, color, size));
}

}  // namespace kivo::google_icons
