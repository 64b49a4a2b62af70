#include "core/branding/kivo_switch.h"

#include "core/ui/theme.h"

#include <QPainter>

namespace kivo {

KivoSwitch::KivoSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  // Tab focus only: a click must not leave a focus ring behind.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KivoSwitch::sizeHint() const {
  return {kTrackWidth, kTrackHeight};
}

void KivoSwitch::paintEvent(QPaintEvent*) {
  const ui::ColorScheme& c = ui::appScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track =
      QRectF(0, 0, kTrackWidth, kTrackHeight)
          .translated((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0)
          .adjusted(1, 1, -1, -1);
  const qreal radius = track.height() / 2;
  const bool on = isChecked();
  QColor trackFill = on ? c.primary : c.surfaceVariant;
  QColor thumb = on ? c.onPrimary : c.outline;
  if (!isEnabled()) {
    trackFill.setAlphaF(0.12f);
    thumb.setAlphaF(0.38f);
  }
  p.setPen(on ? Qt::NoPen : QPen(c.outline, 2));
  p.setBrush(trackFill);
  p.drawRoundedRect(track, radius, radius);

  // On: a large thumb at the right end; off: a small one at the left, as Material 3 draws it.
  const qreal thumbRadius = on ? 12 : 8;
  const qreal cx = on ? track.right() - radius : track.left() + radius;
  p.setPen(Qt::NoPen);
  p.setBrush(thumb);
  p.drawEllipse(QPointF(cx, track.center().y()), thumbRadius, thumbRadius);
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.primary, 2));
    p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
  }
}

}  // namespace kivo
