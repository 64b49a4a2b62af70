#include "features/settings/live_mode/gemini_live_mode_screen_state.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "core/network/kivo_api_client.h"
#include "features/settings/live_mode/live_fallback_recording.h"
#include "features/settings/live_mode/live_mode_logging.h"
#include "features/settings/live_mode/simulated_live_web_socket_session_handler.h"

#include <QDateTime>

#include <algorithm>
#include <exception>

namespace kivo {

GeminiLiveModeScreenState::GeminiLiveModeScreenState(std::shared_ptr<KivoApiClient> api,
                                                     std::shared_ptr<LocalKivoDatabase> database,
                                                     std::shared_ptr<BinaryMessenger> messenger,
                                                     RecordingFinishServices services,
                                                     GeminiLiveModeConfig config, QObject* parent)
    : QObject(parent),
      m_api(std::move(api)),
      m_database(std::move(database)),
      m_messenger(std::move(messenger)),
      m_services(std::move(services)),
      m_config(std::move(config)),
      m_handler(new SimulatedLiveWebSocketSessionHandler(this)) {}

GeminiLiveModeScreenState::~GeminiLiveModeScreenState() {
  m_handler->disconnect();
  // Leaving the screen ends what records without waiting; the recording keeps itself alive
  // until its microphone and session are stopped (a stop under way makes its note).
  if (m_fallback) spawn(LiveFallbackRecording::abandon(m_fallback), nullptr);
}

QString GeminiLiveModeScreenState::maskedToken(const QString& token) {
  const QString ellipsis = QString(QChar(0x2026));
  if (token.size() <= 4) return ellipsis;
  return ellipsis + token.right(4);
}

bool GeminiLiveModeScreenState::canStart() const {
  return (m_status == LiveStreamingStatus::idle || m_status == LiveStreamingStatus::failed) &&
         !m_awaitingConsent && !m_startingFallback && !m_stoppingFallback;
}

QString GeminiLiveModeScreenState::_nextIdempotencyKey() {
  // Two presses within one microsecond (or a clock stepped back) still send distinct keys.
  const qint64 now = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
  m_lastKeyMicros = std::max(now, m_lastKeyMicros + 1);
  m_lastKey = QStringLiteral("live_") + QString::number(m_lastKeyMicros);
  return m_lastKey;
}

void GeminiLiveModeScreenState::_setStatus(LiveStreamingStatus status,
                                           std::optional<QString> message) {
  m_status = status;
  m_statusMessage = std::move(message);
  emit changed();
}

QCoro::Task<void> GeminiLiveModeScreenState::_startLiveSession() {
  if (!canStart()) co_return;
  const LifetimeGuard guard(this);
  if (m_error) ++m_errorRevision;
  m_error.reset();
  _setStatus(LiveStreamingStatus::requestingToken, kRequestingMessage);

  const std::shared_ptr<KivoApiClient> api = m_api;
  std::exception_ptr failure;
  try {
    auto request = api->issueLiveToken(_nextIdempotencyKey(), m_config.noteId,
                                       m_config.workspaceId);
    LiveTokenResponse token = co_await request;
    if (guard.isGone()) co_return;
    m_handler->connect(token.wssUrl, token.ephemeralToken);
    const QString message = QStringLiteral("Token live diterima untuk ") + token.wssUrl +
                            QStringLiteral(" (model: ") + token.model + QStringLiteral(").");
    m_lastToken = std::move(token);
    _setStatus(LiveStreamingStatus::connectedStreaming, message);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Gone meanwhile: nobody is there to stop a recording, so none is started.
  if (guard.isGone()) co_return;

  qCInfo(lcLiveMode).noquote() << "Live token failed:" << errorText(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    m_error = e;
  } catch (...) {
    // The mapped words, not the transport's own text, reach the banner.
    m_error = KivoApiException(ErrorCode::aiUpstreamError, 502, describeFailure(failure).message,
                               kErrorRequestId, true);
  }
  ++m_errorRevision;
  if (!m_consentGiven) {
    // The microphone records whoever is in the room: the user confirms they were told first.
    m_awaitingConsent = true;
    m_statusMessage = kAwaitingConsentMessage;
    emit changed();
    co_return;
  }
  auto fallback = _triggerLocalAacFallback();
  co_await fallback;
}

void GeminiLiveModeScreenState::giveFallbackConsent() {
  if (!m_awaitingConsent) return;
  m_awaitingConsent = false;
  m_consentGiven = true;
  spawn(_triggerLocalAacFallback(), this);
}

void GeminiLiveModeScreenState::declineFallbackConsent() {
  if (!m_awaitingConsent) return;
  m_awaitingConsent = false;
  _setStatus(LiveStreamingStatus::failed, kConsentDeclinedMessage);
}

QCoro::Task<void> GeminiLiveModeScreenState::_triggerLocalAacFallback() {
  if (!m_consentGiven || m_fallback || m_startingFallback) co_return;
  const LifetimeGuard guard(this);
  m_startingFallback = true;
  emit changed();
  auto fallback = std::make_shared<LiveFallbackRecording>(
      m_database, m_messenger, m_services, m_config.workspaceId, m_config.recordingsDirectory);
  // Held here from the start, so leaving the screen while it starts stops it at once.
  m_fallback = fallback;
  std::exception_ptr failure;
  try {
    auto starting = LiveFallbackRecording::start(fallback);
    co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  m_startingFallback = false;
  if (failure) {
    qCWarning(lcLiveMode).noquote() << "Live fallback did not start:" << errorText(failure);
    m_fallback.reset();
    _setStatus(LiveStreamingStatus::failed,
               kFallbackFailedPrefix + describeFailure(failure).message);
    co_return;
  }
  _setStatus(LiveStreamingStatus::fallbackLocalAac,
             QStringLiteral("Perekaman fallback lokal aktif di ") + fallback->baseDirectory() +
                 QStringLiteral(". Data tersimpan crash-safe."));
}

void GeminiLiveModeScreenState::_stopLiveStreaming() {
  if (m_status != LiveStreamingStatus::connectedStreaming) return;
  m_handler->disconnect();
  _setStatus(LiveStreamingStatus::idle, kStoppedLiveMessage);
}

QCoro::Task<void> GeminiLiveModeScreenState::_stopFallbackRecording() {
  if (m_stoppingFallback || !m_fallback || m_status != LiveStreamingStatus::fallbackLocalAac) {
    co_return;
  }
  const LifetimeGuard guard(this);
  m_stoppingFallback = true;
  m_statusMessage = kFallbackProcessingMessage;
  emit changed();
  const std::shared_ptr<LiveFallbackRecording> fallback = m_fallback;
  const auto onNoteCreated = m_config.onNoteCreated;
  std::optional<FinishedRecording> finished;
  std::exception_ptr failure;
  try {
    auto stop = LiveFallbackRecording::stopAndFinish(fallback);
    finished = co_await stop;
  } catch (...) {
    failure = std::current_exception();
  }
  const bool nothingRecorded = !failure && !finished;
  if (finished && onNoteCreated) onNoteCreated(finished->sync);
  if (guard.isGone()) co_return;
  m_stoppingFallback = false;
  m_fallback.reset();
  if (nothingRecorded) {
    _setStatus(LiveStreamingStatus::idle, kFallbackEmptyMessage);
    co_return;
  }
  if (!failure) {
    _setStatus(LiveStreamingStatus::idle, kFallbackSavedMessage);
    co_return;
  }
  qCWarning(lcLiveMode).noquote() << "Live fallback recording:" << errorText(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const SyncDeferredError& deferred) {
    if (deferred.willRetry()) {
      _setStatus(LiveStreamingStatus::idle, kFallbackOwedMessage);
      co_return;
    }
  } catch (...) {
  }
  _setStatus(LiveStreamingStatus::failed,
             kFallbackProcessingFailedPrefix + describeFailure(failure).message);
}

}  // namespace kivo
