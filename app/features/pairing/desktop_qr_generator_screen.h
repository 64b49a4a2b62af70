#pragma once

#include "features/pairing/desktop_qr_generator_screen_state.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace kivo {

class DesktopQrStatusBanner;
class PairingQrImage;
class ServiceRegistry;

// The desktop's side of device pairing: creates a pairing session as it opens, shows the
// pairing URI as a QR code and as selectable text, counts the session's lifetime down and
// polls until a signed-in phone has claimed it. Controls carry their keys as object names.
class DesktopQrGeneratorScreen final : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kTitle = "Pairing Perangkat Kivo AI";
  static constexpr QRgb kCountdownBlue = 0xFF1E429F;
  static constexpr QRgb kCountdownRed = 0xFFE02424;
  // Below this many seconds the countdown turns red.
  static constexpr int kCountdownWarningSeconds = 20;
  static constexpr int kMaxContentWidth = 520;

  // Reads the API client and the active workspace id from the registry, which outlives
  // every screen. The first pairing session is requested at once.
  explicit DesktopQrGeneratorScreen(ServiceRegistry& registry, DesktopQrGeneratorConfig config = {},
                                    QWidget* parent = nullptr);
  ~DesktopQrGeneratorScreen() override;

  [[nodiscard]] DesktopQrGeneratorScreenState& state() { return *m_state; }

  // "Putuskan perangkat": asks for confirmation (dialog "dialog_confirm_unpair" with the
  // buttons "btn_confirm_unpair" and "btn_cancel_unpair"), then signs this device out.
  void confirmUnpair();

signals:
  // The app bar's back button; the opener closes the page.
  void backRequested();

private:
  QWidget* buildSessionCard(QWidget* parent);
  void buildView();
  QWidget* buildAppBar();
  QWidget* buildMainCard(QWidget* parent);
  void render();

  DesktopQrGeneratorScreenState* m_state;

  DesktopQrStatusBanner* m_claimedBanner = nullptr;
  DesktopQrStatusBanner* m_expiredBanner = nullptr;
  DesktopQrStatusBanner* m_consumedBanner = nullptr;
  DesktopQrStatusBanner* m_errorBanner = nullptr;
  QStackedWidget* m_codeArea = nullptr;
  QWidget* m_progress = nullptr;
  QLabel* m_noCodeLabel = nullptr;
  QWidget* m_qrFrame = nullptr;
  PairingQrImage* m_qrImage = nullptr;
  QLabel* m_countdown = nullptr;
  QTextEdit* m_payload = nullptr;
  QPushButton* m_pollNow = nullptr;
  QPushButton* m_regenerate = nullptr;
  QWidget* m_sessionCard = nullptr;
  QLabel* m_sessionText = nullptr;
  QLabel* m_memoryOnlyNote = nullptr;
  QPushButton* m_unpair = nullptr;
};

}  // namespace kivo
