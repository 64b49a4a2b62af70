/*
 * Paints a checkable button as a track with a thumb, while QAbstractButton supplies the clicks,
 * keys and checked state. paintEvent() derives everything from isChecked(), isEnabled() and
 * hasFocus(), so the class keeps no state of its own.
 */
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_switch.h"

#include "core/ui/theme.h"

#include <QPainter>

namespace kivo {

VoiceRecorderBottomSheetSwitch::VoiceRecorderBottomSheetSwitch(QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(sizeHint());
}

void VoiceRecorderBottomSheetSwitch::paintEvent(QPaintEvent*) {
  const ui::ColorScheme& c = ui::appScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The two-pixel border is centred on this edge, so the inset of one keeps its outer half inside
  // the widget.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = track.height() / 2;
  const bool on = isChecked();
  QColor trackFill = on ? c.primary : c.surfaceVariant;
  QColor thumbFill = on ? c.onPrimary : c.outline;
  QColor border = on ? c.primary : c.outline;
  if (!isEnabled()) {
    trackFill.setAlphaF(0.12);
    thumbFill.setAlphaF(0.38);
    border.setAlphaF(0.12);
  }
  p.setPen(QPen(border, 2));
  p.setBrush(trackFill);
  p.drawRoundedRect(track, radius, radius);

  // At the fixed 52 by 32 size the track is 50 by 30, giving a thumb of 22 when on and 14 when
  // off.
  const qreal thumb = on ? track.height() - 8 : track.height() - 16;
  // The thumb's centre sits one radius in from the end: x is 36 when on and 16 when off.
  const qreal centreX = on ? track.right() - radius : track.left() + radius;
  p.setPen(Qt::NoPen);
  p.setBrush(thumbFill);
  p.drawEllipse(QPointF(centreX, track.center().y()), thumb / 2, thumb / 2);

  if (hasFocus()) {
    QColor ring = c.primary;
    ring.setAlphaF(0.3);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), radius + 1, radius + 1);
  }
}

}  // namespace kivo
