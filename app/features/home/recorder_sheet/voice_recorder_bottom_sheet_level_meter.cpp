/*
 * Shows an input level as a label and a rounded bar that a timer lets sink between reports.
 * reportPeak() raises the shared m_level and starts the timer, _decay() lowers it until it reaches
 * zero, and both ask for a repaint. paintEvent() only reads m_level, so drawing never changes the
 * meter's state.
 */
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_level_meter.h"

#include "core/ui/theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// The label's text gets 80 of these pixels; the last 8 are the gap before the bar.
constexpr int kLabelWidth = 88;
constexpr int kBarHeight = 8;

}  // namespace

VoiceRecorderBottomSheetLevelMeter::VoiceRecorderBottomSheetLevelMeter(QString label,
                                                                       QWidget* parent)
    : QWidget(parent), m_label(std::move(label)) {
  // Reads the member because the label parameter has already been moved from.
  setAccessibleName(m_label);
  m_decay.setInterval(kDecayStepMs);
  connect(&m_decay, &QTimer::timeout, this, &VoiceRecorderBottomSheetLevelMeter::_decay);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VoiceRecorderBottomSheetLevelMeter::reportPeak(int peak) {
  // Speech peaks sit far below full scale; the square root keeps ordinary talking well
  // visible without pinning loud audio to the end.
  const double linear = std::clamp(double(std::abs(peak)) / 32767.0, 0.0, 1.0);
  // A peak of 8192 is about 0.25 of full scale and shows as 0.5. Taking the maximum lets a quieter
  // block leave the current level to sink at its own pace.
  m_level = std::max(m_level, std::sqrt(linear));
  // Starting a running QTimer again would reset its interval, so frequent reports could keep the
  // decay from ever firing.
  if (m_level > 0 && !m_decay.isActive()) m_decay.start();
  update();
}

void VoiceRecorderBottomSheetLevelMeter::_decay() {
  // From 1.0 the bar needs 17 steps to empty, about 850 ms; the last one is clamped from 0.04 to
  // 0.
  m_level = std::max(0.0, m_level - kDecayPerStep);
  if (m_level <= 0) m_decay.stop();
  update();
}

QSize VoiceRecorderBottomSheetLevelMeter::sizeHint() const {
  return {240, std::max(fontMetrics().height(), kBarHeight) + 4};
}

QSize VoiceRecorderBottomSheetLevelMeter::minimumSizeHint() const {
  return {kLabelWidth + 48, sizeHint().height()};
}

void VoiceRecorderBottomSheetLevelMeter::paintEvent(QPaintEvent*) {
  const ui::ColorScheme& c = ui::appScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(c.onSurfaceVariant);
  const QRect labelRect(0, 0, kLabelWidth - 8, height());
  p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(m_label, Qt::ElideRight, labelRect.width()));

  const QRectF track(kLabelWidth, (height() - kBarHeight) / 2.0, width() - kLabelWidth, kBarHeight);
  p.setPen(Qt::NoPen);
  p.setBrush(c.surfaceVariant);
  p.drawRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
  if (m_level <= 0) return;
  QRectF fill = track;
  // The fill is never narrower than it is high, so a tiny level still shows as a full round dot.
  fill.setWidth(std::max(track.height(), track.width() * m_level));
  // The threshold applies to the square-rooted level, so the error colour begins at peaks of about
  // 29573. One decay step from 1.0 gives 0.94 and ends it.
  p.setBrush(m_level > 0.95 ? c.error : c.primary);
  p.drawRoundedRect(fill, kBarHeight / 2.0, kBarHeight / 2.0);
}

}  // namespace kivo
