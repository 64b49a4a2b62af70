#pragma once

#include <QMainWindow>

namespace kivo::host {

// The host's one window; the app library fills it. Closing it ends the program.
class MainHostWindow final : public QMainWindow {
  Q_OBJECT
public:
  explicit MainHostWindow(QWidget* parent = nullptr);
};

}  // namespace kivo::host
