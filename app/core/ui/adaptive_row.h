#pragma once

class QBoxLayout;
class QWidget;

namespace kivo::ui {

// Lays `row` out left to right while `watched` is at least `breakWidth` wide and top to
// bottom below that, so a card's buttons move under its text on a narrow window instead of
// holding the window wide. Lives as long as `watched`.
void stackBelowWidth(QBoxLayout* row, QWidget* watched, int breakWidth);

}  // namespace kivo::ui
