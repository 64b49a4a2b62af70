#pragma once

#include "core/models/auth_session_response.h"
#include "core/models/pairing_models.h"
#include "core/providers/service_registry.h"
#include "features/pairing/pkce_pairing_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;
class TokenStorage;

// How an opener sets up the desktop pairing screen. Every opener uses the defaults; only the
// home screen passes a completion callback. The device name and platform the server sees
// are the create request's own constants ("Kivo AI Desktop/Web", "macos").
struct DesktopQrGeneratorConfig {
  using CompletionCallback = std::function<void(const AuthSessionResponse&)>;

  std::chrono::milliseconds pollInterval{2000};
  // One step of the countdown; tests shorten it instead of waiting whole seconds.
  std::chrono::milliseconds countdownInterval{1000};
  // Called once, when the session is claimed together with its tokens.
  CompletionCallback onCompleted;
  // Called after "Putuskan perangkat" forgot this device's session.
  std::function<void()> onSignedOut;
};

// What the desktop pairing screen knows and does, without any widget: the PKCE pair, the
// server's pairing session, the countdown and the status poll. The code verifier stays in
// this object; only its challenge ever leaves it (inside the pairing URI).
class DesktopQrGeneratorScreenState final : public QObject {
  Q_OBJECT
public:
  static constexpr int kDefaultSecondsLeft = 120;

  using ActiveWorkspace = ObservableValue<std::optional<QString>>;

  // `activeWorkspace` is the app-wide active workspace id, which a claimed session switches.
  // `tokens` is where the API client keeps the session (for "Putuskan perangkat").
  DesktopQrGeneratorScreenState(std::shared_ptr<KivoApiClient> api,
                                std::shared_ptr<TokenStorage> tokens,
                                ActiveWorkspace& activeWorkspace, DesktopQrGeneratorConfig config,
                                QObject* parent = nullptr);
  ~DesktopQrGeneratorScreenState() override;

  [[nodiscard]] const std::optional<QrPairingSessionResponse>& currentSession() const {
    return m_session;
  }
  [[nodiscard]] const std::optional<QString>& pairingUri() const { return m_pairingUri; }
  [[nodiscard]] int secondsLeft() const { return m_secondsLeft; }
  [[nodiscard]] QrPairingStatus status() const { return m_status; }
  [[nodiscard]] bool loading() const { return m_loading; }
  [[nodiscard]] bool polling() const { return m_polling; }
  [[nodiscard]] const std::optional<QString>& message() const { return m_message; }
  // The headline of the failure behind message() (empty without one).
  [[nodiscard]] const QString& failureTitle() const { return m_failureTitle; }
  // What the error banner offers to do about it: try the failed step again, or start over
  // with a new code; none when neither helps.
  enum class FailureAction { none, retry, regenerate };
  [[nodiscard]] FailureAction failureAction() const { return m_failureAction; }
  [[nodiscard]] const QString& failureActionLabel() const { return m_failureActionLabel; }
  // The error banner's button.
  void runFailureAction();
  [[nodiscard]] const std::optional<AuthSessionResponse>& authSession() const {
    return m_authSession;
  }
  [[nodiscard]] const DesktopQrGeneratorConfig& config() const { return m_config; }

  // "Periksa Status Sekarang": only for a pending session once it exists and no create runs.
  [[nodiscard]] bool canPollNow() const {
    return m_status == QrPairingStatus::pending && !m_loading && m_session.has_value();
  }
  // "Buat Ulang QR": whenever no create runs.
  [[nodiscard]] bool canRegenerate() const { return !m_loading; }

  // This device holds a session: "Putuskan perangkat" is offered.
  [[nodiscard]] bool hasStoredSession() const { return m_hasStoredSession; }
  [[nodiscard]] bool signingOut() const { return m_signingOut; }
  // False when the session is kept in memory only (no secret store answered), so it ends
  // with the app.
  [[nodiscard]] bool sessionPersistent() const;

  [[nodiscard]] bool countdownRunning() const { return m_countdownTimer.isActive(); }
  [[nodiscard]] bool pollTimerRunning() const { return m_pollTimer.isActive(); }

  // Creates a new pairing session with a fresh PKCE pair; runs when the screen opens and on
  // "Buat Ulang QR".
  QCoro::Task<void> _startPairingSession();
  void _startTimers();
  void _cancelTimers();
  // One second of the countdown: at 1 or less the session has run out locally.
  void _onCountdownTick();
  // Asks the server once; a tick or press while a poll runs does nothing.
  QCoro::Task<void> _pollStatus();

  // Looks whether a session is stored; runs when the screen opens.
  QCoro::Task<void> refreshStoredSession();
  // "Putuskan perangkat" (after the user confirmed): forgets the stored session, tells the
  // opener, and offers a fresh code when the one on screen is used up.
  QCoro::Task<void> signOut();

  void _handleClaimed(std::optional<AuthSessionResponse> authSession);
  void _handleConsumed();
  void _handleExpired();
  void _handleError(QString message);

private:
  enum class Step { create, poll, signOut };
  // A failure the user reads: `prefix` + the mapped message (the server's own message for
  // an API error without one), the mapped title, and what the banner's button should do.
  // The raw text goes to the log only.
  void _failed(Step step, const QString& prefix, const std::exception_ptr& failure);
  void _clearFailure();

public:
signals:
  void changed();
  // "Putuskan perangkat" finished: the session is gone.
  void signedOut();

private:
  std::shared_ptr<KivoApiClient> m_api;
  std::shared_ptr<TokenStorage> m_tokens;
  ActiveWorkspace& m_activeWorkspace;
  DesktopQrGeneratorConfig m_config;
  const PkcePairingService _pairingService{};

  // The pair whose challenge the current session was created with; replaced together with
  // the session, so a failed "Buat Ulang QR" keeps polling the code still on screen with
  // its own verifier.
  std::optional<PkcePairingPair> m_pair;
  std::optional<QrPairingSessionResponse> m_session;
  std::optional<QString> m_pairingUri;
  int m_secondsLeft = kDefaultSecondsLeft;
  QrPairingStatus m_status = QrPairingStatus::pending;
  QTimer m_countdownTimer;
  QTimer m_pollTimer;
  bool m_loading = false;
  bool m_polling = false;
  std::optional<QString> m_message;
  QString m_failureTitle;
  FailureAction m_failureAction = FailureAction::none;
  QString m_failureActionLabel;
  Step m_failedStep = Step::create;
  std::optional<AuthSessionResponse> m_authSession;
  bool m_hasStoredSession = false;
  bool m_signingOut = false;
  // Counts create attempts, so answers that belong to a replaced session are recognised.
  quint64 m_attempt = 0;
};

}  // namespace kivo
