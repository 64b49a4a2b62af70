/*
 * Draws the mind-map and share-sheet icons as vector strokes, so one set of shapes serves each
 * colour and size. The public functions pass a painter from the shared line-icon helper to
 * drawGlyph, which picks the shape; icon() only wraps the result of pixmap().
 */
#include "features/note_detail/mindmap_icons.h"

#include "core/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo::mindmap_icons {

namespace {

// Coordinates stay on the 24-unit grid whatever size was asked for. The pen is 2 wide and adds 1
// unit around each path, so shapes keep between 2 and 22 to stay unclipped. The switch has no
// default: a new Glyph draws nothing until it gets a case.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::tree:
      p.drawRoundedRect(QRectF(9, 2.5, 6, 5), 1, 1);
      p.drawRoundedRect(QRectF(2.5, 16.5, 6, 5), 1, 1);
      p.drawRoundedRect(QRectF(15.5, 16.5, 6, 5), 1, 1);
      p.drawPolyline(QPolygonF{{12, 7.5}, {12, 12}, {5.5, 12}, {5.5, 16.5}});
      p.drawPolyline(QPolygonF{{12, 12}, {18.5, 12}, {18.5, 16.5}});
      break;
    case Glyph::share:
      p.drawEllipse(QRectF(15, 2.5, 6, 6));
      p.drawEllipse(QRectF(3, 9, 6, 6));
      p.drawEllipse(QRectF(15, 15.5, 6, 6));
      // The ends sit on the circles' rims: (8.6, 10.6) is about 2.95 from the centre (6, 12) of a
      // circle of radius 3.
      p.drawLine(QPointF(8.6, 10.6), QPointF(15.4, 6.9));
      p.drawLine(QPointF(8.6, 13.4), QPointF(15.4, 17.1));
      break;
    case Glyph::target:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawEllipse(QRectF(7.5, 7.5, 9, 9));
      // Set only after the two rings, which must stay hollow; just the centre dot is filled.
      p.setBrush(color);
      p.drawEllipse(QRectF(10.5, 10.5, 3, 3));
      break;
    case Glyph::folderOpen: {
      QPainterPath back;
      // Left open, since the front panel drawn next supplies the missing edges.
      back.moveTo(3, 19);
      back.lineTo(3, 5);
      back.lineTo(9, 5);
      back.lineTo(11, 7);
      back.lineTo(18, 7);
      back.lineTo(18, 10);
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
    case Glyph::copy:
      p.drawRoundedRect(QRectF(8, 8, 12.5, 13), 2, 2);
      // Starts and ends on the front sheet's edges, leaving out the corner it covers.
      p.drawPolyline(QPolygonF{{16, 8}, {16, 3.5}, {3.5, 3.5}, {3.5, 16.5}, {8, 16.5}});
      break;
    case Glyph::document: {
      QPainterPath page;
      page.moveTo(14, 2.5);
      page.lineTo(5, 2.5);
      page.lineTo(5, 21.5);
      page.lineTo(19, 21.5);
      page.lineTo(19, 7.5);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF{{14, 2.5}, {14, 7.5}, {19, 7.5}});
      p.drawLine(QPointF(8.5, 12.5), QPointF(15.5, 12.5));
      p.drawLine(QPointF(8.5, 16.5), QPointF(15.5, 16.5));
      break;
    }
    case Glyph::cloudUpload: {
      QPainterPath cloud;
      // The outline is open between x = 8 and x = 16 at the bottom, where the arrow's shaft
      // passes.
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

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  return ui::paintLineIcon(size, [&](QPainter& p) { drawGlyph(p, glyph, color); });
}

// The icon holds this single pixmap, and QIcon shrinks pixmaps but doesn't enlarge them, so pass
// the largest size needed.
QIcon icon(Glyph glyph, QColor color, int size) {
  return QIcon(pixmap(glyph, color, size));
}

}  // namespace kivo::mindmap_icons
