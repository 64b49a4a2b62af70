#pragma once

#include <QWidget>

#include "features/home/screen/kivo_home_controller.h"

namespace kivo {

// Builds a section's body (every section but "All Notes", whose column the layouts own).
using HomeSectionFactory = std::function<QWidget*(HomeTab tab, QWidget* parent)>;

// What the home screen needs from either of its two layouts.
class HomeLayout : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  // Brings every control up to date with the controller's state.
  virtual void refresh() = 0;
  // Shows "All Notes" and puts the keyboard focus in its search field.
  virtual void focusSearch() = 0;
};

// Navigation label, desktop list header and object name of each section.
struct HomeTabInfo {
  HomeTab tab;
  const char* label;
  const char* header;
  const char* objectName;
};
[[nodiscard]] const std::array<HomeTabInfo, 6>& homeTabs();

}  // namespace kivo
