#pragma once

#include <QAbstractButton>

namespace kivo {

// A Material on/off switch: a rounded track with a thumb that sits right when on. Checkable;
// clicking or Space toggles it. Drawn here because Qt Widgets has no switch of its own.
class VoiceRecorderBottomSheetSwitch final : public QAbstractButton {
  Q_OBJECT
public:
  explicit VoiceRecorderBottomSheetSwitch(QWidget* parent = nullptr);

  [[nodiscard]] QSize sizeHint() const override { return {52, 32}; }
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kivo
