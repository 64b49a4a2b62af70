#pragma once

#include "features/settings/live_mode/gemini_live_mode_screen_state.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kivo {

class ServiceRegistry;

// Live mode: an experimental rehearsal of live audio with a Gemini live model. It asks the
// server for a live token and shows the connection details, saying plainly that no audio is
// streamed; without a token it records the microphone locally instead (after the disclosure
// consent), and that recording becomes a note once stopped.
//
// Keys: live_mode_title_bar, live_mode_experimental_badge, live_ws_status_card,
// live_ws_status_dot, live_ws_status_text, live_ws_status_message, live_ws_token_box,
// live_ws_wss_text, live_ws_token_text, live_ws_connection_test_notice,
// live_fallback_aac_active_banner, live_ws_error_area (holding the error banner),
// btn_start_live_ws, live_ws_progress, btn_stop_live_ws, btn_stop_live_fallback,
// live_fallback_consent_card, checkbox_live_fallback_consent, btn_confirm_live_fallback,
// btn_cancel_live_fallback.
class GeminiLiveModeScreen final : public QWidget {
  Q_OBJECT
public:
  static inline const QString kTitle = QStringLiteral("Mode Live WebSocket");
  static constexpr int kMaxContentWidth = 640;

  // Reads the API client, the local store, the messenger and the finishing road's services
  // from the registry, which outlives every screen.
  GeminiLiveModeScreen(ServiceRegistry& registry, GeminiLiveModeConfig config,
                       QWidget* parent = nullptr);
  ~GeminiLiveModeScreen() override;

  [[nodiscard]] GeminiLiveModeScreenState& state() { return *m_state; }

private:
  void buildView();
  QWidget* buildStatusCard(QWidget* parent);
  QWidget* buildConsentCard(QWidget* parent);
  void render();

  GeminiLiveModeScreenState* m_state;
  QLabel* m_dot = nullptr;
  QLabel* m_statusText = nullptr;
  QLabel* m_message = nullptr;
  QWidget* m_tokenBox = nullptr;
  QLabel* m_wss = nullptr;
  QLabel* m_token = nullptr;
  QLabel* m_testNotice = nullptr;
  QWidget* m_fallbackBanner = nullptr;
  QWidget* m_errorArea = nullptr;
  QVBoxLayout* m_errorLayout = nullptr;
  // The error revision the banner shows, so a render without a new error keeps the banner.
  int m_shownErrorRevision = 0;
  QPushButton* m_start = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_stopLive = nullptr;
  QPushButton* m_stopFallback = nullptr;
  QWidget* m_consentCard = nullptr;
  QCheckBox* m_consent = nullptr;
  QPushButton* m_confirmConsent = nullptr;
};

}  // namespace kivo
