#include "features/pairing/desktop_qr_generator_screen_state.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/auth/token_storage.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/kivo_api_client.h"

#include <QLoggingCategory>

#include <limits>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcDesktopPairing, "kivo.pairing.desktop")

bool isExpiry(const KivoApiException& e) {
  // Either error code is enough, and so is a plain HTTP 410 with some other code.
  return e.code() == ErrorCode::pairingExpired || e.code() == ErrorCode::qrSessionExpired ||
         e.status() == 410;
}

// Reads session_status from the error details, trimmed and in upper case, so "consumed" matches
// CONSUMED. Missing details, a missing key or a value that is not a string give an empty result,
// which _pollStatus then treats as expired.
QString sessionStatusOf(const KivoApiException& e) {
  const auto& details = e.details();
  if (!details || !details->is_object()) return {};
  const auto it = details->find("session_status");
  if (it == details->end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).trimmed().toUpper();
}

// A lifetime of 0 or less falls back to the default, and a large one is clamped before the cast:
// 90 stays 90, 3000000000 becomes 2147483647.
int countdownStart(qint64 ttlSec) {
  if (ttlSec <= 0) return DesktopQrGeneratorScreenState::kDefaultSecondsLeft;
  return static_cast<int>(std::min<qint64>(ttlSec, std::numeric_limits<int>::max()));
}

}  // namespace

DesktopQrGeneratorScreenState::DesktopQrGeneratorScreenState(std::shared_ptr<KivoApiClient> api,
                                                             std::shared_ptr<TokenStorage> tokens,
                                                             ActiveWorkspace& activeWorkspace,
                                                             DesktopQrGeneratorConfig config,
                                                             QObject* parent)
    : QObject(parent),
      m_api(std::move(api)),
      m_tokens(std::move(tokens)),
      m_activeWorkspace(activeWorkspace),
      m_config(std::move(config)) {
  m_countdownTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_countdownTimer, &QTimer::timeout, this,
          &DesktopQrGeneratorScreenState::_onCountdownTick);
  connect(&m_pollTimer, &QTimer::timeout, this, [this] { spawn(_pollStatus(), this); });
}

DesktopQrGeneratorScreenState::~DesktopQrGeneratorScreenState() {
  _cancelTimers();
}

QCoro::Task<void> DesktopQrGeneratorScreenState::_startPairingSession() {
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  const quint64 attempt = ++m_attempt;
  _cancelTimers();
  m_loading = true;
  _clearFailure();
  m_status = QrPairingStatus::pending;
  m_authSession.reset();
  m_secondsLeft = kDefaultSecondsLeft;
  emit changed();

  try {
    PkcePairingPair pair = _pairingService.generatePkcePair();
    QCoro::Task<QrPairingSessionResponse> request = api->createQrPairingSession(pair.codeChallenge);
    QrPairingSessionResponse session = co_await request;
    QString uri = session.buildQrUri(pair.codeChallenge);
    // A later "Buat Ulang QR" owns the screen now; this answer is stale.
    if (guard.isGone() || attempt != m_attempt) co_return;
    qCInfo(lcDesktopPairing) << "pairing session" << session.sessionId << "created";
    m_secondsLeft = countdownStart(session.ttlSec);
    m_pair = std::move(pair);
    m_session = std::move(session);
    m_pairingUri = std::move(uri);
    m_loading = false;
    _startTimers();
    emit changed();
  } catch (const KivoApiException&) {
    if (guard.isGone() || attempt != m_attempt) co_return;
    m_loading = false;
    _failed(Step::create, QString(), std::current_exception());
    emit changed();
  } catch (...) {
    if (guard.isGone() || attempt != m_attempt) co_return;
    m_loading = false;
    _failed(Step::create, QStringLiteral("Gagal membuat sesi pairing QR: "),
            std::current_exception());
    emit changed();
  }
}

void DesktopQrGeneratorScreenState::_failed(Step step, const QString& prefix,
                                            const std::exception_ptr& failure) {
  qCInfo(lcDesktopPairing).noquote() << "pairing step failed:" << errorText(failure);
  const ErrorUxDescriptor ux = describeFailure(failure);
  m_message = prefix + ux.message;
  m_failureTitle = ux.title;
  m_failedStep = step;
  m_failureActionLabel = ux.actionLabel;
  if (isWorthRetrying(failure)) {
    m_failureAction = FailureAction::retry;
  } else if (step != Step::signOut &&
             (ux.code == ErrorCode::qrSecretMismatch || ux.code == ErrorCode::pkceVerifyFailed ||
              ux.code == ErrorCode::qrSessionExpired || ux.code == ErrorCode::pairingExpired)) {
    // This code cannot pair any more; a new one can.
    m_failureAction = FailureAction::regenerate;
  } else {
    m_failureAction = FailureAction::none;
    m_failureActionLabel.clear();
  }
}

void DesktopQrGeneratorScreenState::_clearFailure() {
  m_message.reset();
  m_failureTitle.clear();
  m_failureAction = FailureAction::none;
  m_failureActionLabel.clear();
}

void DesktopQrGeneratorScreenState::runFailureAction() {
  switch (m_failureAction) {
    case FailureAction::none:
      return;
    case FailureAction::regenerate:
      spawn(_startPairingSession(), this);
      return;
    case FailureAction::retry:
      break;
  }
  switch (m_failedStep) {
    case Step::create:
      spawn(_startPairingSession(), this);
      return;
    case Step::poll:
      // The banner stays until the next answer: a pending one keeps it, as the manual
      // check does.
      spawn(_pollStatus(), this);
      return;
    case Step::signOut:
      spawn(signOut(), this);
      return;
  }
}

void DesktopQrGeneratorScreenState::_startTimers() {
  m_countdownTimer.start(m_config.countdownInterval);
  m_pollTimer.start(m_config.pollInterval);
}

void DesktopQrGeneratorScreenState::_cancelTimers() {
  m_countdownTimer.stop();
  m_pollTimer.stop();
}

void DesktopQrGeneratorScreenState::_onCountdownTick() {
  // Expires on the tick that reaches 0, not one later: from 3 the ticks give 2, 1, then 0 and
  // expiry.
  if (m_secondsLeft <= 1) {
    m_secondsLeft = 0;
    _handleExpired();
    return;
  }
  --m_secondsLeft;
  emit changed();
}

QCoro::Task<void> DesktopQrGeneratorScreenState::_pollStatus() {
  if (m_polling || m_loading || m_status != QrPairingStatus::pending || !m_session || !m_pair) {
    co_return;
  }
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  const quint64 attempt = m_attempt;
  const QString sessionId = m_session->sessionId;
  m_polling = true;
  emit changed();

  // An answer about a session the user has already replaced says nothing about the code
  // now on screen; only the flag is released.
  const auto stale = [&] { return attempt != m_attempt; };
  try {
    QCoro::Task<QrPairingPollResponse> request =
        api->pollQrPairingSession(m_pair->codeVerifier, sessionId);
    QrPairingPollResponse answer = co_await request;
    if (guard.isGone()) co_return;
    m_polling = false;
    if (stale()) {
      emit changed();
      co_return;
    }
    switch (answer.status) {
      case QrPairingStatus::claimed:
        _handleClaimed(std::move(answer.authSession));
        break;
      case QrPairingStatus::consumed:
        _handleConsumed();
        break;
      case QrPairingStatus::expired:
        _handleExpired();
        break;
      case QrPairingStatus::pending:
        emit changed();
        break;
    }
  } catch (const KivoApiException& e) {
    if (guard.isGone()) co_return;
    m_polling = false;
    if (stale()) {
      emit changed();
    } else if (isExpiry(e)) {
      if (sessionStatusOf(e) == QLatin1String("CONSUMED")) {
        _handleConsumed();
      } else {
        _handleExpired();
      }
    } else {
      _failed(Step::poll, QString(), std::current_exception());
      _handleError(*m_message);
    }
  } catch (...) {
    if (guard.isGone()) co_return;
    m_polling = false;
    if (stale()) {
      emit changed();
    } else {
      _failed(Step::poll, QStringLiteral("Terjadi kesalahan saat memeriksa status: "),
              std::current_exception());
      _handleError(*m_message);
    }
  }
}

bool DesktopQrGeneratorScreenState::sessionPersistent() const {
  return m_tokens && m_tokens->isPersistent();
}

QCoro::Task<void> DesktopQrGeneratorScreenState::refreshStoredSession() {
  if (!m_tokens) co_return;
  const LifetimeGuard guard(this);
  const std::shared_ptr<TokenStorage> tokens = m_tokens;
  try {
    const std::optional<AuthCredentials> stored = co_await tokens->read();
    if (guard.isGone()) co_return;
    const bool has = stored && !stored->accessToken.isEmpty();
    if (has == m_hasStoredSession) co_return;
    m_hasStoredSession = has;
    emit changed();
  } catch (...) {
    qCWarning(lcDesktopPairing) << "stored session not read:"
                                << errorText(std::current_exception());
  }
}

QCoro::Task<void> DesktopQrGeneratorScreenState::signOut() {
  if (!m_tokens || m_signingOut) co_return;
  const LifetimeGuard guard(this);
  const std::shared_ptr<TokenStorage> tokens = m_tokens;
  // Copied first: signing out must reach the opener even when the screen closes meanwhile.
  const std::function<void()> onSignedOut = m_config.onSignedOut;
  m_signingOut = true;
  _clearFailure();
  emit changed();
  std::exception_ptr failure;
  try {
    co_await tokens->clear();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (guard.isGone()) co_return;
    m_signingOut = false;
    _failed(Step::signOut, QStringLiteral("Gagal memutuskan perangkat: "), failure);
    emit changed();
    co_return;
  }
  qCInfo(lcDesktopPairing) << "device signed out";
  if (guard.isAlive()) {
    m_signingOut = false;
    m_hasStoredSession = false;
    m_authSession.reset();
    emit changed();
    emit signedOut();
  }
  if (onSignedOut) onSignedOut();
  // A code already used up (claimed, expired, consumed) cannot pair again: offer a new one.
  if (guard.isAlive() && m_status != QrPairingStatus::pending) spawn(_startPairingSession(), this);
}

void DesktopQrGeneratorScreenState::_handleClaimed(std::optional<AuthSessionResponse> authSession) {
  _cancelTimers();
  m_status = QrPairingStatus::claimed;
  m_authSession = std::move(authSession);
  _clearFailure();
  // The poll stored the session's tokens before it answered.
  if (m_authSession) m_hasStoredSession = true;
  const std::optional<AuthSessionResponse> claimed = m_authSession;
  // Copied first: the opener may close the screen (and this object) from inside the callback.
  const DesktopQrGeneratorConfig::CompletionCallback onCompleted = m_config.onCompleted;
  ActiveWorkspace& activeWorkspace = m_activeWorkspace;
  emit changed();
  if (!claimed) return;
  const AuthSessionResponse& session = *claimed;
  qCInfo(lcDesktopPairing) << "pairing claimed for workspace" << session.workspaceId;
  if (!session.workspaceId.isEmpty()) activeWorkspace.set(session.workspaceId);
  if (onCompleted) onCompleted(session);
}

void DesktopQrGeneratorScreenState::_handleConsumed() {
  _cancelTimers();
  m_status = QrPairingStatus::consumed;
  m_secondsLeft = 0;
  emit changed();
}

// Reached from the last countdown tick as well as from a poll. After a tick, a poll still open
// keeps its attempt number, so its answer can yet turn the status into claimed.
void DesktopQrGeneratorScreenState::_handleExpired() {
  _cancelTimers();
  m_status = QrPairingStatus::expired;
  m_secondsLeft = 0;
  emit changed();
}

// Leaves the status and the session as they are, so a pending session can still be polled by hand.
void DesktopQrGeneratorScreenState::_handleError(QString message) {
  _cancelTimers();
  m_message = std::move(message);
  emit changed();
}

}  // namespace kivo
