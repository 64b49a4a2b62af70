#include "main_host_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace kivo::host {

namespace {

constexpr const char* kGeometryKey = "window/geometry";
constexpr const char* kMaximizedKey = "window/maximized";

}  // namespace

MainHostWindow::MainHostWindow(QWidget* parent, QString geometryFile)
    : QMainWindow(parent), m_geometryFile(std::move(geometryFile)) {
  setObjectName(QStringLiteral("main_host_window"));
  setMinimumSize(kMinimumSize);
  restoreOrFitGeometry();
}

QString MainHostWindow::defaultGeometryFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kivo-ai/window.conf");
}

QRect MainHostWindow::initialGeometry(const QRect& available) {
  if (!available.isValid()) return QRect(QPoint(0, 0), kPreferredSize);
  // Room for the desktop around the window on a small screen, the preferred size on a big one.
  const QSize roomy = available.size() * 0.9;
  QSize size = kPreferredSize.boundedTo(roomy);
  size = size.expandedTo(kMinimumSize).boundedTo(available.size());
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter(available.center());
  return frame;
}

QRect MainHostWindow::fittedGeometry(const QRect& remembered, const QRect& available) {
  if (!available.isValid()) return remembered;
  QSize size = remembered.size().boundedTo(available.size()).expandedTo(kMinimumSize);
  size = size.boundedTo(available.size());
  QRect frame(remembered.topLeft(), size);
  // Slide it back inside the available area along each axis.
  frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - size.width() + 1));
  frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() - size.height() + 1));
  return frame;
}

void MainHostWindow::restoreOrFitGeometry() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  if (!m_geometryFile.isEmpty()) {
    QSettings settings(m_geometryFile, QSettings::IniFormat);
    const QRect remembered = settings.value(QLatin1String(kGeometryKey)).toRect();
    if (remembered.isValid()) {
      // The screen the window was on, if it is still there.
      if (QScreen* onScreen = QGuiApplication::screenAt(remembered.center())) {
        setGeometry(fittedGeometry(remembered, onScreen->availableGeometry()));
      } else {
        setGeometry(fittedGeometry(remembered, available));
      }
      if (settings.value(QLatin1String(kMaximizedKey)).toBool()) {
        setWindowState(windowState() | Qt::WindowMaximized);
      }
      return;
    }
  }
  setGeometry(initialGeometry(available));
}

void MainHostWindow::bringToFront(const QString& activationToken) {
  // Qt's Wayland integration hands the token to the compositor on the next activation and
  // then drops it from the environment.
  if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
  if (isMinimized()) {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  show();
  raise();
  activateWindow();
}

void MainHostWindow::setCloseGuard(std::function<bool()> isBusy,
                                   std::function<void()> onHiddenWhileBusy) {
  m_isBusy = std::move(isBusy);
  m_onHiddenWhileBusy = std::move(onHiddenWhileBusy);
}

void MainHostWindow::closeEvent(QCloseEvent* event) {
  if (m_isBusy && m_isBusy()) {
    // Closing must not end a recording: the window goes, the program (and the capture) stays
    // until the user comes back to stop it.
    event->ignore();
    rememberGeometry();
    hide();
    if (m_onHiddenWhileBusy) m_onHiddenWhileBusy();
    return;
  }
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) rememberGeometry();
}

void MainHostWindow::rememberGeometry() {
  if (m_geometryFile.isEmpty()) return;
  QSettings settings(m_geometryFile, QSettings::IniFormat);
  settings.setValue(QLatin1String(kMaximizedKey), isMaximized());
  // A maximised window remembers the frame it returns to.
  settings.setValue(QLatin1String(kGeometryKey), isMaximized() ? normalGeometry() : geometry());
  settings.sync();
}

}  // namespace kivo::host
