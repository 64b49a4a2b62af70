#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>

namespace kivo::host {

// The host's one window; the app library fills it. Closing it ends the program.
//
// Its first size fits the screen it opens on (never larger than the screen's available
// area); after that it opens where and as large as it was last closed, brought back inside
// the available area when the screens have changed since.
class MainHostWindow final : public QMainWindow {
  Q_OBJECT
public:
  static constexpr QSize kPreferredSize{1280, 800};
  static constexpr QSize kMinimumSize{480, 360};

  // Without a geometry file the window neither restores nor remembers its geometry (tests).
  explicit MainHostWindow(QWidget* parent = nullptr, QString geometryFile = {});

  // $XDG_CONFIG_HOME/kivo-ai/window.conf
  [[nodiscard]] static QString defaultGeometryFile();

  // The first size on a screen whose available area is `available`.
  [[nodiscard]] static QRect initialGeometry(const QRect& available);
  // A remembered frame brought inside `available`: never larger, never off-screen.
  [[nodiscard]] static QRect fittedGeometry(const QRect& remembered, const QRect& available);

  // Shows the window in front of the others (another start asked for it). With the
  // activation token of that start, a Wayland compositor lets the window take the focus.
  void bringToFront(const QString& activationToken = {});

  // While `isBusy` answers true (a recording runs), closing the window hides it instead and
  // the program goes on; `onHiddenWhileBusy` then tells the user so.
  void setCloseGuard(std::function<bool()> isBusy, std::function<void()> onHiddenWhileBusy);

  // What the desktop shows when the window closes over a running recording.
  static constexpr const char* kStillRecordingSummary = "Rekaman masih berjalan";
  static constexpr const char* kStillRecordingBody =
      "Kivo AI tetap merekam di latar belakang. Buka Kivo AI untuk menghentikan rekaman.";

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void restoreOrFitGeometry();

  void rememberGeometry();

  QString m_geometryFile;
  std::function<bool()> m_isBusy;
  std::function<void()> m_onHiddenWhileBusy;
};

}  // namespace kivo::host
