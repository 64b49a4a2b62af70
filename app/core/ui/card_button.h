#pragma once

#include <QPushButton>

namespace kivo::ui {

// A whole card that is one button (an entry that opens a screen): its size comes from the
// layout of what it shows, so wrapped text under a narrow window makes it taller instead of
// being cut.
class CardButton final : public QPushButton {
  Q_OBJECT
public:
  explicit CardButton(QWidget* parent = nullptr);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override;
  [[nodiscard]] int heightForWidth(int width) const override;
};

}  // namespace kivo::ui
