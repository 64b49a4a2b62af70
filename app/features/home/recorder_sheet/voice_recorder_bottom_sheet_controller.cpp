#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/auth/token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/audio_capture_unavailable_exception.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"

#include <QDir>
#include <QLoggingCategory>

#include <algorithm>

namespace kivo {

Q_LOGGING_CATEGORY(lcRecorderSheet, "kivo.home.recorder")

namespace {

// _startRecording names one of these two as the session's source: kSourceDesktop when application
// audio is captured, with or without a working microphone, otherwise kSourceMic.
const QString kSourceDesktop = QStringLiteral("desktop_sys");
const QString kSourceMic = QStringLiteral("mic");
const QString kRecoverable = QStringLiteral("recoverable");

}  // namespace

// m_busy and m_starting are plain flags, not counts, so two user actions must not overlap; each
// action checks m_busy before it opens its scope. Background scopes leave both flags alone, which
// lets _checkSession run inside a start without making the sheet look free again.
VoiceRecorderBottomSheetController::ActionScope::ActionScope(
    VoiceRecorderBottomSheetController* owner, Kind kind)
    : m_owner(owner), m_ownerGuard(owner), m_kind(kind) {
  ++m_owner->m_inFlight;
  if (m_kind != Kind::background) m_owner->m_busy = true;
  if (m_kind == Kind::start) m_owner->m_starting = true;
}

// The flags are cleared before changed() goes out, so a listener asking canStart() or isBusy()
// gets the new answer. _actionFinished comes last, because it may begin the closing that waited
// for this scope.
VoiceRecorderBottomSheetController::ActionScope::~ActionScope() {
  if (m_ownerGuard.isGone()) return;
  --m_owner->m_inFlight;
  if (m_kind != Kind::background) m_owner->m_busy = false;
  if (m_kind == Kind::start) m_owner->m_starting = false;
  if (m_kind != Kind::background) emit m_owner->changed();
  m_owner->_actionFinished();
}

VoiceRecorderBottomSheetController::VoiceRecorderBottomSheetController(
    VoiceRecorderSheetParams params, QObject* parent)
    : QObject(parent),
      m_params(std::move(params)),
      m_recorder(std::make_unique<CrashSafeAacRecorder>(
          m_params.database, m_params.recorderBaseDirectory.isEmpty()
                                 ? CrashSafeAacRecorder::defaultBaseDirectory()
                                 : m_params.recorderBaseDirectory)),
      m_service(new DesktopAudioLoopbackService(m_params.messenger.get(), this)),
      m_targetHints(AudioCaptureTargetProcess::builtInTargets()) {
  const QString initial = m_params.initialTitle.value_or(QString()).trimmed();
  m_title = initial.isEmpty() ? kDefaultTitle : initial;

  m_clock.setInterval(kClockIntervalMs);
  connect(&m_clock, &QTimer::timeout, this, &VoiceRecorderBottomSheetController::_onClockTick);

  connect(m_service, &DesktopAudioLoopbackService::stateChanged, this,
          &VoiceRecorderBottomSheetController::changed);
  connect(m_service, &DesktopAudioLoopbackService::blockIngested, this,
          [this](int, int micPeak, int systemPeak) {
            const bool hadError = m_ingestError.has_value();
            m_ingestError.reset();
            emit levelsReported(micPeak, systemPeak);
            if (hadError) emit changed();
          });
  connect(m_service, &DesktopAudioLoopbackService::blockLost, this,
          [this](int durationMs, const QString&) { m_lostAudioMs += durationMs; });
  connect(m_service, &DesktopAudioLoopbackService::blockFailed, this,
          [this](const std::exception_ptr& failure) {
            m_ingestError = VoiceRecorderFailureNotice::of(failure).message;
          });
  // The service logs the lost block's raw text itself.
  connect(m_service, &DesktopAudioLoopbackService::ingestFailed, this, [this](const QString&) {
    if (!m_ingestError) m_ingestError = VoiceRecorderFailureNotice::of({}).message;
    emit changed();
  });
}

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// CrashSafeAacRecorder, which the header only forward-declares.
VoiceRecorderBottomSheetController::~VoiceRecorderBottomSheetController() = default;

// 3725 seconds give 62 minutes and 5 seconds, so "62:05"; hours are not split off.
QString VoiceRecorderBottomSheetController::_formatTime(qint64 seconds) {
  const qint64 minutes = seconds / 60;
  const qint64 rest = seconds % 60;
  return QStringLiteral("%1:%2")
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(rest, 2, 10, QLatin1Char('0'));
}

QString VoiceRecorderBottomSheetController::_buildGapsBadge(qsizetype gapCount) {
  return QString::fromUtf8("\u26A0\uFE0F") + QLatin1Char(' ') + QString::number(gapCount) +
         QStringLiteral(" Interupsi / Jeda Terdeteksi");
}

bool VoiceRecorderBottomSheetController::canStart() const {
  if (m_busy || m_closed || m_stage != RecorderPipelineStage::idle) return false;
  if (m_params.tokens && m_session != SessionCheck::present) return false;
  return !systemAudioSwitch() || (m_consent && hasSelectedTarget());
}

bool VoiceRecorderBottomSheetController::canRetry() const {
  return !m_busy && !m_closed && m_stage == RecorderPipelineStage::error &&
         m_retryRoad != RetryRoad::none;
}

QString VoiceRecorderBottomSheetController::targetHintText(const AudioCaptureTargetProcess& hint) {
  return label(hint.category) + QStringLiteral(" (tidak sedang berjalan)");
}

QString VoiceRecorderBottomSheetController::startButtonText() const {
  return systemAudioSwitch() ? QStringLiteral("Mulai Rekam Rapat (Per-Process)")
                             : QStringLiteral("Mulai Rekam");
}

bool VoiceRecorderBottomSheetController::isCapturingSystemAudio() const {
  return m_service->isSystemAudioActive();
}

bool VoiceRecorderBottomSheetController::isSystemAudioStreamEnded() const {
  return m_service->isSystemAudioStreamEnded();
}

std::optional<QString> VoiceRecorderBottomSheetController::microphoneProblemLine() const {
  if (!m_microphoneProblem) return std::nullopt;
  return QStringLiteral("Mikrofon tidak ikut direkam, hanya audio aplikasi rapat: ") +
         *m_microphoneProblem;
}

// An unknown or unnamed target is shown as "Rapat". The ended stream is tested first, since the
// service can still hold its target then, and the wording depends on whether the microphone goes
// on recording.
QString VoiceRecorderBottomSheetController::systemAudioIndicatorText() const {
  const auto target = m_service->activeTarget();
  const QString name =
      target && !target->displayName.isEmpty() ? target->displayName : QStringLiteral("Rapat");
  if (m_service->isSystemAudioStreamEnded()) {
    return QString::fromUtf8("AUDIO APLIKASI BERHENTI \u2022 ") + name +
           (m_service->isMicrophoneActive()
                ? QStringLiteral(" tidak memutar suara; mikrofon tetap direkam")
                : QStringLiteral(" tidak memutar suara; menunggu suaranya kembali"));
  }
  return QString::fromUtf8("SEDANG MEREKAM AUDIO SISTEM \u2022 ") + name +
         QString::fromUtf8(" (48\u219444.1 kHz)");
}

qsizetype VoiceRecorderBottomSheetController::gapCount() const {
  return m_recorder->audioGaps().size();
}

// The text is that of the latest failure, the figure the total of the recording: after losses of
// 200 ms and 300 ms the line ends in "(500 ms audio hilang)".
std::optional<QString> VoiceRecorderBottomSheetController::ingestErrorLine() const {
  if (!m_ingestError) return std::nullopt;
  return *m_ingestError + QStringLiteral(" (") + QString::number(m_lostAudioMs) +
         QStringLiteral(" ms audio hilang)");
}

void VoiceRecorderBottomSheetController::setTitle(const QString& title) {
  m_title = title;
}

// Since switching off drops the consent, switching on again requires a fresh tick. Once the stage
// has left idle the form is frozen, so the shown choice matches what was started.
void VoiceRecorderBottomSheetController::setSystemAudioSwitch(bool on) {
  if (!m_params.allowDesktopSystemAudio || m_stage != RecorderPipelineStage::idle) return;
  m_systemAudioSwitch = on;
  if (!on) m_consent = false;
  emit changed();
}

void VoiceRecorderBottomSheetController::setConsent(bool checked) {
  if (m_stage != RecorderPipelineStage::idle) return;
  m_consent = checked;
  emit changed();
}

// An index outside the list, such as the -1 of a combo box without a selection, leaves the
// previous choice in place.
void VoiceRecorderBottomSheetController::selectTarget(int index) {
  if (index < 0 || index >= m_targets.size()) return;
  m_selectedTarget = index;
  emit changed();
}

// Setting the current stage again emits nothing. The member changes before the signals, so slots
// that read stage() see the new value.
void VoiceRecorderBottomSheetController::_setStage(RecorderPipelineStage stage) {
  if (m_stage == stage) return;
  m_stage = stage;
  emit stageChanged(stage);
  emit changed();
}

void VoiceRecorderBottomSheetController::_fail(const std::exception_ptr& failure,
                                               const QString& prefix, RetryRoad retry) {
  // The raw text is for whoever reads the log; the sheet shows the mapped words.
  qCWarning(lcRecorderSheet).noquote() << prefix + kivo::errorText(failure);
  VoiceRecorderFailureNotice notice = VoiceRecorderFailureNotice::of(failure, prefix);
  notice.retryable = notice.retryable && retry != RetryRoad::none;
  m_retryRoad = notice.retryable ? retry : RetryRoad::none;
  m_errorText = notice.message;
  m_failure = std::move(notice);
  _setStage(RecorderPipelineStage::error);
}

// A start or resume may complete after close() has stopped the clock; the check keeps it from
// running again.
void VoiceRecorderBottomSheetController::_startClock() {
  if (m_closed) return;
  m_clock.start();
}

void VoiceRecorderBottomSheetController::_stopClock() {
  m_clock.stop();
}

// Counts timer ticks, not wall time. Stopping the timer discards the part of a second already
// begun, and the count is also the position that pause and resume hand to the recorder.
void VoiceRecorderBottomSheetController::_onClockTick() {
  ++m_elapsedSeconds;
  emit changed();
}

QString VoiceRecorderBottomSheetController::_processingPath(const QString& fileName) const {
  if (m_params.processingDirectory.isEmpty()) return QString();
  return QDir(m_params.processingDirectory).absoluteFilePath(fileName);
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_loadLoopbackTargets() {
  if (m_loadingTargets || m_closed) co_return;
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::background);
  m_loadingTargets = true;
  emit changed();
  QList<AudioCaptureTargetProcess> running;
  try {
    auto listing = m_service->listRunningTargetProcesses();
    running = co_await listing;
  } catch (...) {
    qCWarning(lcRecorderSheet) << "Listing capture targets failed:"
                               << kivo::errorText(std::current_exception());
  }
  if (guard.isGone()) co_return;
  m_loadingTargets = false;
  const std::optional<AudioCaptureTargetProcess> previous =
      hasSelectedTarget() ? std::optional(m_targets[m_selectedTarget]) : std::nullopt;
  m_targets = running;
  m_selectedTarget = m_targets.isEmpty() ? -1 : 0;
  if (previous) {
    for (int i = 0; i < m_targets.size(); ++i) {
      if (m_targets[i] == *previous) m_selectedTarget = i;
    }
  }
  // A meeting application the host does not list plays nothing and cannot be captured; its
  // name only tells the user what to open.
  m_targetHints.clear();
  for (const AudioCaptureTargetProcess& builtIn : AudioCaptureTargetProcess::builtInTargets()) {
    const bool running = std::any_of(
        m_targets.cbegin(), m_targets.cend(),
        [&](const AudioCaptureTargetProcess& t) { return t.category == builtIn.category; });
    if (!running) m_targetHints.append(builtIn);
  }
  emit changed();
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_checkSession() {
  if (!m_params.tokens) co_return;
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::background);
  // The local copy keeps the storage alive through the await even if the controller, and m_params
  // with it, is destroyed meanwhile.
  const std::shared_ptr<TokenStorage> tokens = m_params.tokens;
  bool present = false;
  try {
    const std::optional<AuthCredentials> stored = co_await tokens->read();
    present = stored && !stored->accessToken.isEmpty();
  } catch (...) {
    qCWarning(lcRecorderSheet) << "Reading the session failed:"
                               << kivo::errorText(std::current_exception());
  }
  // A read that failed and an empty access token both end as missing, so a doubtful session leads
  // to pairing and not to a recording.
  if (guard.isGone()) co_return;
  m_session = present ? SessionCheck::present : SessionCheck::missing;
  emit changed();
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_startRecording() {
  if (m_busy || m_closed || m_stage != RecorderPipelineStage::idle) co_return;
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::start);
  emit changed();
  if (m_params.tokens) {
    // The session may have gone since the sheet opened (signed out, refresh refused).
    co_await _checkSession();
    if (guard.isGone() || m_session != SessionCheck::present) co_return;
  }
  const bool allowed = m_params.allowDesktopSystemAudio;
  const bool systemAudio = m_systemAudioSwitch && allowed;
  std::optional<QString> refusal;
  if (m_systemAudioSwitch && !allowed) {
    refusal = QStringLiteral("System Audio Loopback dinonaktifkan oleh admin workspace.");
  } else if (systemAudio && !m_consent) {
    refusal =
        QStringLiteral("Persetujuan UU PDP wajib dicentang sebelum menangkap audio sistem rapat.");
  } else if (systemAudio && !hasSelectedTarget()) {
    refusal = QStringLiteral(
        "Tidak ada aplikasi rapat yang sedang memutar audio. Buka rapat Anda, lalu muat ulang "
        "daftar aplikasi.");
  }
  if (refusal) {
    // The sheet's own preconditions, worded for the user already; nothing was opened yet.
    m_errorText = QStringLiteral("Gagal memulai rekaman: ") + *refusal;
    m_failure = VoiceRecorderFailureNotice{QStringLiteral("Rekaman Belum Dapat Dimulai"),
                                           *m_errorText, true, false};
    m_retryRoad = RetryRoad::start;
    _setStage(RecorderPipelineStage::error);
    co_return;
  }
  try {
    const QString trimmed = m_title.trimmed();
    const QString title = trimmed.isEmpty() ? kDefaultTitle : trimmed;

    auto startSession = m_recorder->startSession(systemAudio ? kSourceDesktop : kSourceMic, title,
                                                 m_params.workspaceId);
    co_await startSession;
    if (guard.isGone()) co_return;

    if (systemAudio) {
      const AudioCaptureTargetProcess target = m_targets[m_selectedTarget];
      auto startCapture =
          m_service->startPerProcessCapture(allowed, m_recorder.get(), target, m_consent);
      co_await startCapture;
      if (guard.isGone()) co_return;
      const auto requireFrames = [this] {
        if (m_service->framesAttached()) return;
        const QString problem = m_service->lastFrameStreamProblem();
        throw AudioCaptureUnavailableException(
            problem.isEmpty()
                ? QStringLiteral("Aliran audio sistem native tidak tersedia pada platform ini.")
                : problem);
      };
      requireFrames();
      auto startMicrophone = _startMeetingMicrophone();
      co_await startMicrophone;
      if (guard.isGone()) co_return;
      // A microphone may fail for want of frames; then the application's audio has none either.
      requireFrames();
    } else {
      auto startMicrophone = m_service->startMicrophoneCapture(m_recorder.get());
      co_await startMicrophone;
      if (guard.isGone()) co_return;
    }

    m_elapsedSeconds = 0;
    m_errorText.reset();
    m_failure.reset();
    m_retryRoad = RetryRoad::none;
    m_ingestError.reset();
    m_lostAudioMs = 0;
    _setStage(RecorderPipelineStage::recording);
    _startClock();
  } catch (...) {
    if (guard.isGone()) co_return;
    // A session already started stays open until the sheet closes (which stops it and
    // offers it for recovery) or a retry takes the user back to the form.
    _fail(std::current_exception(), QStringLiteral("Gagal memulai rekaman: "), RetryRoad::start);
  }
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_startMeetingMicrophone() {
  const LifetimeGuard guard(this);
  m_microphoneProblem.reset();
  try {
    auto startMicrophone = m_service->startMicrophoneCapture(m_recorder.get());
    co_await startMicrophone;
  } catch (...) {
    if (guard.isGone()) co_return;
    // Failing the start here would lose the meeting's audio the user asked for; recording it
    // without the microphone, and saying so all along, loses only what cannot be had.
    qCWarning(lcRecorderSheet) << "Meeting recording goes on without the microphone:"
                               << kivo::errorText(std::current_exception());
    m_microphoneProblem = VoiceRecorderFailureNotice::of(std::current_exception()).message;
  }
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_stopCaptures() {
  const LifetimeGuard guard(this);
  // The microphone first, in either mode: the host sends its last block ahead of its answer,
  // and only then are the frames let go (by this stop alone, or by stopping system audio).
  // Letting them go first would cut the last moments of every microphone recording.
  const bool systemAudio = m_service->isSystemAudioActive();
  if (m_service->isMicrophoneActive()) {
    auto stopMicrophone = m_service->stopMicrophoneCapture();
    co_await stopMicrophone;
    if (guard.isGone() || !systemAudio) co_return;
  }
  auto stopCapture = m_service->stopPerProcessCapture();
  co_await stopCapture;
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_pauseRecording() {
  if (m_busy || m_closed || m_stage != RecorderPipelineStage::recording ||
      !m_recorder->isActive() || m_recorder->isInterrupted()) {
    co_return;
  }
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::userAction);
  emit changed();
  _stopClock();
  try {
    auto began = m_recorder->onAudioInterruptionBegan(m_elapsedSeconds * 1000,
                                                      QStringLiteral("os_interruption_simulated"));
    co_await began;
    if (guard.isGone()) co_return;
    _setStage(RecorderPipelineStage::pausedByInterrupt);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(std::current_exception(), QStringLiteral("Gagal menjeda rekaman: "), RetryRoad::none);
  }
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_resumeRecording() {
  if (m_busy || m_closed || m_stage != RecorderPipelineStage::pausedByInterrupt ||
      !m_recorder->isActive() || !m_recorder->isInterrupted()) {
    co_return;
  }
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::userAction);
  emit changed();
  try {
    auto ended = m_recorder->onAudioInterruptionEnded(m_elapsedSeconds * 1000);
    co_await ended;
    if (guard.isGone()) co_return;
    _setStage(RecorderPipelineStage::recording);
    _startClock();
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(std::current_exception(), QStringLiteral("Gagal melanjutkan rekaman: "), RetryRoad::none);
  }
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_handleAudioDeviceSwitch() {
  // Not while paused: the switch ends its own interruption in the recorder, which would end
  // the pause there while the sheet still shows it paused.
  if (m_busy || m_closed || m_stage != RecorderPipelineStage::recording ||
      !m_recorder->isActive() || !m_service->isSystemAudioActive()) {
    co_return;
  }
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::userAction);
  ++m_deviceSwitchCount;
  emit changed();
  try {
    auto handled = m_service->handleAudioDeviceSwitch(
        QStringLiteral("Headset Rapat #") + QString::number(m_deviceSwitchCount), m_recorder.get());
    co_await handled;
  } catch (...) {
    if (guard.isGone()) co_return;
    const QString prefix = QStringLiteral("Gagal memulihkan perpindahan perangkat audio: ");
    qCWarning(lcRecorderSheet).noquote() << prefix + kivo::errorText(std::current_exception());
    m_errorText = VoiceRecorderFailureNotice::of(std::current_exception(), prefix).message;
  }
}

// m_closed is set first, which makes new user actions return at once and lets _actionFinished act.
// The direct call at the end is needed for the case that nothing is running, when no scope would
// end to trigger it.
void VoiceRecorderBottomSheetController::close() {
  if (m_closed) return;
  m_closed = true;
  _stopClock();
  m_service->detachNativeFrames();
  emit changed();
  _actionFinished();
}

// Called by close() and at the end of every scope, and does at most one step per call. Closing an
// idle sheet spawns _releaseCaptures; its own scope ends and calls here again, now with m_inFlight
// at 0, which spawns _finishClosing. With a pause still running, that second step waits until its
// scope has ended as well.
void VoiceRecorderBottomSheetController::_actionFinished() {
  if (!m_closed || m_finishing) return;
  // A start still on its way may yet switch a capture on: release the captures after it.
  if (!m_capturesReleased && !m_starting) {
    // The flag is set before the spawn and the function returns after it, because a QCoro task
    // runs at once up to its first suspension. The release may thus already have re-entered here
    // and begun the finish, which must happen only once.
    m_capturesReleased = true;
    spawn(_releaseCaptures(), this);
    return;
  }
  if (m_inFlight == 0) {
    m_finishing = true;
    spawn(_finishClosing(), this);
  }
}

// Each capture has its own try block, so a failing system audio stop does not leave the microphone
// running. The background scope holds back _finishClosing until both stops are through.
QCoro::Task<void> VoiceRecorderBottomSheetController::_releaseCaptures() {
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::background);
  if (m_service->isSystemAudioActive()) {
    try {
      auto stop = m_service->stopPerProcessCapture();
      co_await stop;
    } catch (...) {
      qCWarning(lcRecorderSheet) << "Stopping system audio on close failed:"
                                 << kivo::errorText(std::current_exception());
    }
    if (guard.isGone()) co_return;
  }
  if (m_service->isMicrophoneActive()) {
    try {
      auto stop = m_service->stopMicrophoneCapture();
      co_await stop;
    } catch (...) {
      qCWarning(lcRecorderSheet) << "Stopping the microphone on close failed:"
                                 << kivo::errorText(std::current_exception());
    }
  }
}

// Holds no ActionScope: it runs only when no scope is left, and m_finishing bars a second run.
// Failures are logged and passed over, so that released() and the deletion still follow.
QCoro::Task<void> VoiceRecorderBottomSheetController::_finishClosing() {
  const LifetimeGuard guard(this);
  try {
    // Blocks already accepted belong to the session; write them before it is sealed.
    auto idle = m_service->waitUntilIdle();
    co_await idle;
  } catch (...) {
    qCWarning(lcRecorderSheet) << "Waiting for the capture queue failed:"
                               << kivo::errorText(std::current_exception());
  }
  if (guard.isGone()) co_return;
  if (m_recorder->isActive()) {
    // Taken before the stop, while the session is still the active one; the status update below
    // needs the id even if stopping fails.
    const QString sessionId = m_recorder->activeSessionId();
    try {
      auto stop = m_recorder->stopSession();
      (void)co_await stop;
    } catch (...) {
      qCWarning(lcRecorderSheet) << "Stopping session" << sessionId
                                 << "on close failed:" << kivo::errorText(std::current_exception());
    }
    if (guard.isGone()) co_return;
    // Closed without "Selesai & Proses AI": the audio is kept and offered again at the next
    // load instead of sitting "completed" where nothing would ever pick it up.
    try {
      auto mark = _markRecoverable(sessionId);
      co_await mark;
    } catch (...) {
      // The sheet is gone, so the log (written by _markRecoverable) is all that can tell.
    }
    if (guard.isGone()) co_return;
  }
  emit released();
  // Deferred to the event loop, because this coroutine and the slots of released() are still using
  // the object.
  deleteLater();
}

// The id is taken by value so that it lives in the coroutine frame across the await; a reference
// could outlast the caller's string. The failure is logged with the id and rethrown, leaving the
// caller to decide what follows.
QCoro::Task<void> VoiceRecorderBottomSheetController::_markRecoverable(QString sessionId) {
  try {
    auto update = m_params.database->updateRecordingSessionStatus(sessionId, kRecoverable,
                                                                  m_params.workspaceId);
    co_await update;
  } catch (...) {
    qCWarning(lcRecorderSheet) << "Could not mark session" << sessionId
                               << "recoverable:" << kivo::errorText(std::current_exception());
    throw;
  }
}

}  // namespace kivo
