/*
 * Makes a transparent pixmap at the screen's pixel ratio and lets a callback draw on it in grid
 * units.
 */
#include "core/ui/line_icon.h"

#include <QGuiApplication>
#include <QPainter>

namespace kivo::ui {

QPixmap iconCanvas(int size) {
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  // Size 24 at ratio 2 gives 48 device pixels a side.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  return pm;
}

QPixmap paintLineIcon(int size, const std::function<void(QPainter&)>& draw) {
  QPixmap pm = iconCanvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  draw(p);
  return pm;
}

}  // namespace kivo::ui
