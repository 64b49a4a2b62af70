#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_icons.h"

#include "core/ui/line_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace kivo::recorder_icons {

namespace {

void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::microphone:
      p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
      p.drawArc(QRectF(5.5, 6.5, 13, 11), 180 * 16, 180 * 16);
      p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
      p.drawLine(QPointF(9, 21), QPointF(15, 21));
      break;
    case Glyph::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Glyph::warning: {
      QPainterPath path;
      path.moveTo(12, 3);
      path.lineTo(22, 20.5);
      path.lineTo(2, 20.5);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      p.drawPoint(QPointF(12, 17.2));
      break;
    }
    case Glyph::restore: {
      // A clock face with an arrow running back around it.
      p.drawArc(QRectF(4, 3, 17, 17), 200 * 16, -290 * 16);
      p.drawPolyline(QPolygonF{{1.5, 9.5}, {4.3, 13.2}, {7.5, 10.2}});
      p.drawPolyline(QPolygonF{{12.5, 7.5}, {12.5, 11.5}, {15.5, 13.5}});
      break;
    }
    case Glyph::pause:
      p.drawLine(QPointF(9, 5), QPointF(9, 19));
      p.drawLine(QPointF(15, 5), QPointF(15, 19));
      break;
    case Glyph::recordDot:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(6, 6, 12, 12));
      break;
    case Glyph::deviceSwitch:
      p.drawLine(QPointF(4, 8), QPointF(19, 8));
      p.drawPolyline(QPolygonF{{15.5, 4.5}, {19, 8}, {15.5, 11.5}});
      p.drawLine(QPointF(20, 16), QPointF(5, 16));
      p.drawPolyline(QPolygonF{{8.5, 12.5}, {5, 16}, {8.5, 19.5}});
      break;
    case Glyph::stop:
      p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
      break;
    case Glyph::play: {
      QPainterPath path;
      path.moveTo(8, 5);
      path.lineTo(19, 12);
      path.lineTo(8, 19);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::checkCircle:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawPolyline(QPolygonF{{7.5, 12.5}, {10.5, 15.5}, {16.5, 9}});
      break;
    case Glyph::error:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
      p.drawPoint(QPointF(12, 16.5));
      break;
    case Glyph::speaker: {
      QPainterPath body;
      body.moveTo(3, 9.5);
      body.lineTo(7, 9.5);
      body.lineTo(12, 5);
      body.lineTo(12, 19);
      body.lineTo(7, 14.5);
      body.lineTo(3, 14.5);
      body.closeSubpath();
      p.drawPath(body);
      p.drawArc(QRectF(11, 8, 6, 8), -60 * 16, 120 * 16);
      p.drawArc(QRectF(11, 4.5, 10, 15), -60 * 16, 120 * 16);
      break;
    }
    case Glyph::circle:
      p.drawEllipse(QRectF(5, 5, 14, 14));
      break;
    case Glyph::refresh:
      p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
      p.drawPolyline(QPolygonF{{16, 2.5}, {16.2, 6.8}, {12, 7.2}});
      break;
    case Glyph::minimize:
      p.drawPolyline(QPolygonF{{6, 9.5}, {12, 15.5}, {18, 9.5}});
      break;
    case Glyph::expand:
      p.drawPolyline(QPolygonF{{6, 14.5}, {12, 8.5}, {18, 14.5}});
      break;
  }
}

}  // namespace

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) { drawGlyph(p, glyph, color); });
}

}  // namespace kivo::recorder_icons
