/*
 * Paints line icons with QPainter calls instead of loading them. An icon request goes through
 * pixmap(), which sets up the pen and an empty brush and hands the painter to drawGlyph() for the
 * shapes; the spinner skips that step and draws its own arc. Nothing is kept here between calls,
 * so callers that reuse an icon should hold on to it. QPixmap needs a running GUI application, so
 * none of this may be called before one exists.
 */
#include "features/note_detail/note_detail_icons.h"

#include "core/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo::note_detail_icons {

namespace {

// Expects the painter to arrive with the pen set and no brush, so closed shapes come out as
// outlines. The switch has no default: a new Glyph without a case would paint nothing.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  switch (glyph) {
    case Glyph::sparkle: {
      // Four curves join the tips at 3 and 21 on both axes. Their control points lie one unit from
      // the centre (12, 12), which pulls the sides inward into a star.
      QPainterPath star;
      star.moveTo(12, 3);
      star.quadTo(13, 11, 21, 12);
      star.quadTo(13, 13, 12, 21);
      star.quadTo(11, 13, 3, 12);
      star.quadTo(11, 11, 12, 3);
      p.drawPath(star);
      break;
    }
    case Glyph::document:
      p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
      p.drawLine(QPointF(8, 9), QPointF(16, 9));
      p.drawLine(QPointF(8, 13), QPointF(16, 13));
      p.drawLine(QPointF(8, 17), QPointF(13, 17));
      break;
    case Glyph::style:
      p.drawRoundedRect(QRectF(3, 6, 12, 15), 2, 2);
      p.drawRoundedRect(QRectF(9, 3, 12, 15), 2, 2);
      break;
    case Glyph::speaker: {
      QPainterPath body;
      body.moveTo(4, 9);
      body.lineTo(8, 9);
      body.lineTo(13, 4);
      body.lineTo(13, 20);
      body.lineTo(8, 15);
      body.lineTo(4, 15);
      body.closeSubpath();
      p.drawPath(body);
      // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. Starting
      // at -60 and spanning 120 degrees gives a wave that bulges to the right.
      p.drawArc(QRectF(12, 8, 6, 8), -60 * 16, 120 * 16);
      p.drawArc(QRectF(12, 5, 10, 14), -60 * 16, 120 * 16);
      break;
    }
    case Glyph::translate:
      p.drawLine(QPointF(3, 6), QPointF(13, 6));
      p.drawLine(QPointF(8, 3), QPointF(8, 6));
      p.drawLine(QPointF(5, 6), QPointF(11, 15));
      p.drawLine(QPointF(11, 6), QPointF(4, 15));
      p.drawLine(QPointF(12, 21), QPointF(16, 11));
      p.drawLine(QPointF(16, 11), QPointF(20, 21));
      // The bar ends where the legs are at this height: at y 17.5 the left leg is at x 13.4 and
      // the right one at 18.6.
      p.drawLine(QPointF(13.5, 17.5), QPointF(18.5, 17.5));
      break;
    case Glyph::mail:
      p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(12, 13), QPointF(21, 7)}));
      break;
    case Glyph::folderMove: {
      QPainterPath folder;
      folder.moveTo(3, 6);
      folder.lineTo(9, 6);
      folder.lineTo(11, 8);
      folder.lineTo(21, 8);
      folder.lineTo(21, 19);
      folder.lineTo(3, 19);
      folder.closeSubpath();
      p.drawPath(folder);
      p.drawLine(QPointF(8, 13.5), QPointF(16, 13.5));
      p.drawPolyline(QPolygonF({QPointF(13, 10.5), QPointF(16, 13.5), QPointF(13, 16.5)}));
      break;
    }
    case Glyph::copy:
      p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
      // The rear sheet is left open and stops short of the front one, which starts at (8, 8).
      // Nothing is filled, so a complete rectangle would show through the front sheet.
      p.drawPolyline(QPolygonF(
          {QPointF(16, 5), QPointF(16, 3), QPointF(4, 3), QPointF(4, 17), QPointF(6, 17)}));
      break;
    case Glyph::play: {
      QPainterPath triangle;
      triangle.moveTo(8, 5);
      triangle.lineTo(19, 12);
      triangle.lineTo(8, 19);
      triangle.closeSubpath();
      p.drawPath(triangle);
      break;
    }
    case Glyph::check:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(11, 15), QPointF(16, 9)}));
      break;
    case Glyph::pause:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(10, 9), QPointF(10, 15));
      p.drawLine(QPointF(14, 9), QPointF(14, 15));
      break;
    case Glyph::rewind10:
    case Glyph::forward10: {
      const bool back = glyph == Glyph::rewind10;
      p.drawArc(QRectF(4, 4, 16, 16), back ? 110 * 16 : -70 * 16, 290 * 16);
      const QPointF tip = back ? QPointF(7, 5) : QPointF(17, 5);
      // The barbs lie on the side away from the direction of travel: for rewind at x 10 with the
      // tip at 7, for forward at x 14 with the tip at 17.
      p.drawPolyline(
          QPolygonF({tip + QPointF(back ? 3 : -3, -2), tip, tip + QPointF(back ? 3 : -3, 3)}));
      QFont font = p.font();
      // A pixel size keeps the number in proportion to its 9-unit-high box, where a point size
      // would vary with the screen's DPI.
      font.setPixelSize(7);
      font.setBold(true);
      p.setFont(font);
      p.drawText(QRectF(4, 8, 16, 9), Qt::AlignCenter, QStringLiteral("10"));
      break;
    }
    case Glyph::share:
      p.drawEllipse(QRectF(15, 3, 5, 5));
      p.drawEllipse(QRectF(4, 9.5, 5, 5));
      p.drawEllipse(QRectF(15, 16, 5, 5));
      p.drawLine(QPointF(8.5, 11), QPointF(15.5, 7));
      p.drawLine(QPointF(8.5, 13), QPointF(15.5, 17));
      break;
    case Glyph::equaliser:
      p.drawLine(QPointF(5, 20), QPointF(5, 12));
      p.drawLine(QPointF(10, 20), QPointF(10, 5));
      p.drawLine(QPointF(15, 20), QPointF(15, 9));
      p.drawLine(QPointF(20, 20), QPointF(20, 14));
      break;
    case Glyph::tree:
      p.drawRoundedRect(QRectF(9, 2.5, 6, 5), 1, 1);
      p.drawRoundedRect(QRectF(2.5, 16.5, 6, 5), 1, 1);
      p.drawRoundedRect(QRectF(15.5, 16.5, 6, 5), 1, 1);
      // The stem leaves the root box at its lower edge, y 7.5, and ends on the left child's upper
      // edge, y 16.5. The second line starts at the junction (12, 12), so the stem is drawn once.
      p.drawPolyline(QPolygonF{{12, 7.5}, {12, 12}, {5.5, 12}, {5.5, 16.5}});
      p.drawPolyline(QPolygonF{{12, 12}, {18.5, 12}, {18.5, 16.5}});
      break;
    case Glyph::target:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawEllipse(QRectF(7.5, 7.5, 9, 9));
      // The brush is set after the two rings, since it would fill them as well. This is the one
      // glyph that needs the colour itself and not just the pen.
      p.setBrush(color);
      p.drawEllipse(QRectF(10.5, 10.5, 3, 3));
      break;
    case Glyph::folderOpen: {
      QPainterPath back;
      back.moveTo(3, 19);
      back.lineTo(3, 5);
      back.lineTo(9, 5);
      back.lineTo(11, 7);
      back.lineTo(18, 7);
      back.lineTo(18, 10);
      // The rear outline stays open and ends at (18, 10), on the upper edge of the front flap
      // drawn next.
      p.drawPath(back);
      QPainterPath front;
      front.moveTo(3, 19);
      front.lineTo(6.5, 10);
      front.lineTo(22, 10);
      front.lineTo(18.5, 19);
      front.closeSubpath();
      p.drawPath(front);
      break;
    }
    case Glyph::circle:
      p.drawEllipse(QRectF(5, 5, 14, 14));
      break;
    case Glyph::cloudUpload: {
      QPainterPath cloud;
      // The outline runs from (8, 19) over the top to (16, 19) and is not closed, which leaves a
      // gap for the arrow's shaft at x 12.
      cloud.moveTo(8, 19);
      cloud.lineTo(6.5, 19);
      cloud.cubicTo(3.5, 19, 2, 17, 2, 14.5);
      cloud.cubicTo(2, 12, 4, 10.2, 6.3, 10.1);
      cloud.cubicTo(7.2, 6.8, 9.5, 5, 12.5, 5);
      cloud.cubicTo(16, 5, 18.4, 7.6, 18.7, 10.6);
      cloud.cubicTo(20.7, 10.9, 22, 12.6, 22, 14.8);
      cloud.cubicTo(22, 17.2, 20.2, 19, 17.8, 19);
      cloud.lineTo(16, 19);
      p.drawPath(cloud);
      p.drawLine(QPointF(12, 21), QPointF(12, 12));
      p.drawPolyline(QPolygonF{{9, 15}, {12, 12}, {15, 15}});
      break;
    }
    case Glyph::save:
      p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
      p.drawRect(QRectF(7.5, 3.5, 8, 5.5));
      p.drawRect(QRectF(7, 13.5, 10, 7));
      break;
  }
}

}  // namespace

// The pen and brush are set before drawGlyph(), which relies on both. Round caps and joins soften
// the ends and corners of the 2-unit strokes.
QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [glyph, color](QPainter& p) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    drawGlyph(p, glyph, color);
  });
}

QIcon icon(Glyph glyph, QColor color, int size) {
  return QIcon(pixmap(glyph, color, size));
}

QPixmap spinnerFrame(int step, QColor color, int size) {
  return ui::paintLineIcon(size, [step, color](QPainter& p) {
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // The start angle is negative so that growing steps turn clockwise, 30 degrees at a time: step
    // 3 starts at -90 degrees, and step 12 matches step 0. The 270 degree span leaves a quarter
    // open, which makes the turning visible.
    p.drawArc(QRectF(4, 4, 16, 16), -(step % 12) * 30 * 16, 270 * 16);
  });
}

}  // namespace kivo::note_detail_icons
