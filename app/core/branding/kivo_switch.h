#pragma once

#include <QAbstractButton>

namespace kivo {

// A Material 3 switch: a rounded track with a sliding thumb, checkable like a check box
// (toggled(bool) carries the new position; Space and clicks flip it).
class KivoSwitch final : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kTrackWidth = 52;
  static constexpr int kTrackHeight = 32;

  explicit KivoSwitch(QWidget* parent = nullptr);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  // The whole widget is the hit area, not only the (absent) label text.
  [[nodiscard]] bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace kivo
