#include "features/home/screen/home_icons.h"

#include "core/ui/line_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <cmath>

namespace kivo::home_icons {
namespace {

// Every glyph is drawn in a 24 × 24 box with a 2-unit round stroke, then scaled.
void draw(QPainter& p, Glyph glyph, const QColor& color) {
  // The cases start from this pen and an empty brush, so closed shapes come out as outlines. The
  // width is in box units and therefore grows with the icon.
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // There is no default branch, so a glyph without a case would draw nothing.
  switch (glyph) {
    case Glyph::notes:
      p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
      p.drawLine(QPointF(8, 8), QPointF(16, 8));
      p.drawLine(QPointF(8, 12), QPointF(16, 12));
      p.drawLine(QPointF(8, 16), QPointF(13, 16));
      break;
    case Glyph::checkBox:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      p.drawPolyline(QPolygonF{{8, 12}, {11, 15}, {16, 9}});
      break;
    case Glyph::calendar:
      p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
      p.drawLine(QPointF(4, 10), QPointF(20, 10));
      p.drawLine(QPointF(8, 3), QPointF(8, 7));
      p.drawLine(QPointF(16, 3), QPointF(16, 7));
      break;
    case Glyph::alarm:
      p.drawEllipse(QPointF(12, 13), 7, 7);
      p.drawPolyline(QPolygonF{{12, 9}, {12, 13}, {15, 15}});
      p.drawLine(QPointF(4, 6), QPointF(7, 3.5));
      p.drawLine(QPointF(20, 6), QPointF(17, 3.5));
      break;
    // Corners are rounded with quadTo, using the sharp corner as control point: the lower left
    // runs from (3,18) to (4,19) around (3,19). closeSubpath then joins (3,6) back to (3,7).
    case Glyph::folder: {
      QPainterPath path;
      path.moveTo(3, 7);
      path.lineTo(3, 18);
      path.quadTo(3, 19, 4, 19);
      path.lineTo(20, 19);
      path.quadTo(21, 19, 21, 18);
      path.lineTo(21, 9);
      path.quadTo(21, 8, 20, 8);
      path.lineTo(12, 8);
      path.lineTo(10, 5);
      path.lineTo(4, 5);
      path.quadTo(3, 5, 3, 6);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::settings: {
      p.drawEllipse(QPointF(12, 12), 3, 3);
      for (int i = 0; i < 8; ++i) {
        // Eight spokes sit 45 degrees apart and begin on the radius 6 ring drawn below. For i = 0
        // the spoke runs from (18,12) to (20.5,12).
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                   QPointF(12 + 8.5 * std::cos(a), 12 + 8.5 * std::sin(a)));
      }
      p.drawEllipse(QPointF(12, 12), 6, 6);
      break;
    }
    case Glyph::mic:
      p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
      // Starting at 180 and spanning 180 gives the lower half, whose lowest point (12,17) is where
      // the stem starts.
      p.drawArc(QRectF(6, 7, 12, 10), 180 * 16, 180 * 16);
      p.drawLine(QPointF(12, 17), QPointF(12, 21));
      p.drawLine(QPointF(9, 21), QPointF(15, 21));
      break;
    case Glyph::watch:
      p.drawRoundedRect(QRectF(7, 7, 10, 10), 2.5, 2.5);
      p.drawLine(QPointF(9, 7), QPointF(10, 3));
      p.drawLine(QPointF(15, 7), QPointF(14, 3));
      p.drawLine(QPointF(9, 17), QPointF(10, 21));
      p.drawLine(QPointF(15, 17), QPointF(14, 21));
      p.drawPolyline(QPolygonF{{12, 10}, {12, 12}, {13.5, 13}});
      break;
    case Glyph::audioFile:
      // One polyline goes round the page back to (14,3), then continues through (14,7) to (18,7)
      // to add the folded corner.
      p.drawPolyline(
          QPolygonF{{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}, {14, 3}, {14, 7}, {18, 7}});
      p.drawLine(QPointF(9, 14), QPointF(9, 16));
      p.drawLine(QPointF(12, 11), QPointF(12, 18));
      p.drawLine(QPointF(15, 13), QPointF(15, 16));
      break;
    case Glyph::chevronRight:
      p.drawPolyline(QPolygonF{{10, 6}, {16, 12}, {10, 18}});
      break;
    case Glyph::person:
      p.drawEllipse(QPointF(12, 8), 4, 4);
      // Only the upper half of the ellipse is drawn, as shoulders that rise to y = 14 and end at y
      // = 20.
      p.drawArc(QRectF(5, 14, 14, 12), 0, 180 * 16);
      break;
    case Glyph::office:
      p.drawRect(QRectF(5, 4, 10, 17));
      p.drawPolyline(QPolygonF{{15, 10}, {19, 10}, {19, 21}});
      p.drawLine(QPointF(3, 21), QPointF(21, 21));
      p.drawLine(QPointF(8, 8), QPointF(12, 8));
      p.drawLine(QPointF(8, 12), QPointF(12, 12));
      p.drawLine(QPointF(8, 16), QPointF(12, 16));
      break;
    case Glyph::swap:
      p.drawLine(QPointF(5, 8), QPointF(19, 8));
      p.drawPolyline(QPolygonF{{15, 4}, {19, 8}, {15, 12}});
      p.drawLine(QPointF(19, 16), QPointF(5, 16));
      p.drawPolyline(QPolygonF{{9, 12}, {5, 16}, {9, 20}});
      break;
    case Glyph::bolt:
      p.drawPolygon(QPolygonF{{13, 2}, {5, 14}, {11, 14}, {10, 22}, {19, 9}, {13, 9}});
      break;
    case Glyph::verifiedShield:
      p.drawPolygon(QPolygonF{{12, 3}, {19, 6}, {19, 12}, {12, 21}, {5, 12}, {5, 6}});
      p.drawPolyline(QPolygonF{{9, 12}, {11, 14}, {15, 10}});
      break;
    case Glyph::key:
      p.drawEllipse(QPointF(8, 12), 4, 4);
      p.drawLine(QPointF(12, 12), QPointF(21, 12));
      p.drawLine(QPointF(18, 12), QPointF(18, 15));
      p.drawLine(QPointF(21, 12), QPointF(21, 15));
      break;
    case Glyph::document:
      // The same page outline as audioFile; change both together to keep the two file icons alike.
      p.drawPolyline(
          QPolygonF{{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}, {14, 3}, {14, 7}, {18, 7}});
      p.drawLine(QPointF(9, 12), QPointF(15, 12));
      p.drawLine(QPointF(9, 16), QPointF(15, 16));
      break;
    case Glyph::qr:
      p.drawRect(QRectF(4, 4, 6, 6));
      p.drawRect(QRectF(14, 4, 6, 6));
      p.drawRect(QRectF(4, 14, 6, 6));
      p.drawLine(QPointF(14, 14), QPointF(16, 14));
      p.drawLine(QPointF(20, 14), QPointF(20, 17));
      p.drawLine(QPointF(14, 18), QPointF(14, 20));
      p.drawLine(QPointF(17, 20), QPointF(20, 20));
      break;
    case Glyph::check:
      p.drawPolyline(QPolygonF{{5, 12}, {10, 17}, {19, 7}});
      break;
    case Glyph::live:
      // Only the centre dot is filled. The arcs span 100 degrees each: -50 to 50 on the right, and
      // 130 to 230 as its mirror on the left, at radius 6 and again at radius 10.
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(6, 6, 12, 12), -50 * 16, 100 * 16);
      p.drawArc(QRectF(6, 6, 12, 12), 130 * 16, 100 * 16);
      p.drawArc(QRectF(2, 2, 20, 20), -50 * 16, 100 * 16);
      p.drawArc(QRectF(2, 2, 20, 20), 130 * 16, 100 * 16);
      break;
  }
}

}  // namespace

QPixmap pixmap(Glyph glyph, QColor color, int size) {
  // Tiles paint the same few glyphs over and over (every note row, every repaint): each
  // glyph, colour, size and pixel ratio is drawn once and then shared.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  const QString key = QStringLiteral("kivo_home_icon/%1/%2/%3/%4")
                          .arg(static_cast<int>(glyph))
                          .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(size)
                          .arg(dpr);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  cached = ui::paintLineIcon(size, [&](QPainter& p) { draw(p, glyph, color); });
  QPixmapCache::insert(key, cached);
  return cached;
}

// The icon holds a single pixmap, and QIcon does not enlarge one beyond its own size, so pass the
// largest size the button will show.
QIcon icon(Glyph glyph, QColor color, int size) {
  return QIcon(pixmap(glyph, color, size));
}

}  // namespace kivo::home_icons
