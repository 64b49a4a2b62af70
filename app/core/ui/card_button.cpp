#include "core/ui/card_button.h"

#include <QLayout>

namespace kivo::ui {

CardButton::CardButton(QWidget* parent) : QPushButton(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QSize CardButton::sizeHint() const {
  return layout() ? layout()->sizeHint() : QPushButton::sizeHint();
}

QSize CardButton::minimumSizeHint() const {
  return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
}

bool CardButton::hasHeightForWidth() const {
  return layout() ? layout()->hasHeightForWidth() : QPushButton::hasHeightForWidth();
}

int CardButton::heightForWidth(int width) const {
  return layout() && layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                   : QPushButton::heightForWidth(width);
}

}  // namespace kivo::ui
