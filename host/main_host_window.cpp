/*
 * Gives the main window its object name, opening size and smallest size.
 */
#include "main_host_window.h"

namespace kivo::host {

MainHostWindow::MainHostWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("main_host_window"));
  resize(1280, 800);
  setMinimumSize(480, 360);
}

}  // namespace kivo::host
