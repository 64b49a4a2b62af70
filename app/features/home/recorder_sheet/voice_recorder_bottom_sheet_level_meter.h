#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace kivo {

// One live input level bar: jumps up to each block's peak and sinks back smoothly, so a user
// sees at a glance that sound is arriving (and from which source) while recording.
class VoiceRecorderBottomSheetLevelMeter final : public QWidget {
  Q_OBJECT
public:
  // Level lost per decay step (every kDecayStepMs), as a share of full scale.
  static constexpr double kDecayPerStep = 0.06;
  static constexpr int kDecayStepMs = 50;

  explicit VoiceRecorderBottomSheetLevelMeter(QString label, QWidget* parent = nullptr);

  // A block's peak, 0 … 32767.
  void reportPeak(int peak);
  // 0.0 (silence) … 1.0 (full scale).
  [[nodiscard]] double level() const { return m_level; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _decay();

  QString m_label;
  double m_level = 0;
  QTimer m_decay;
};

}  // namespace kivo
