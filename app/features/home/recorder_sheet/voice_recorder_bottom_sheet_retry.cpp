// "Coba Lagi" in the recorder sheet's error stage: back to the form after a start that may
// pass now, or the finishing road taken up where it stopped.
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"

#include "core/async/lifetime_guard.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"

#include <QLoggingCategory>

namespace kivo {

Q_DECLARE_LOGGING_CATEGORY(lcRecorderSheet)

QCoro::Task<void> VoiceRecorderBottomSheetController::_retry() {
  if (!canRetry()) co_return;
  const LifetimeGuard guard(this);
  if (m_retryRoad == RetryRoad::start) {
    ActionScope scope(this, ActionScope::Kind::start);
    emit changed();
    auto back = _returnToStartForm();
    co_await back;
    co_return;
  }
  ActionScope scope(this, ActionScope::Kind::userAction);
  if (m_markedRecoverable && m_stoppedSessionId) {
    // Taken up again here: the home must not offer it for recovery while this road runs.
    try {
      auto update = m_params.database->updateRecordingSessionStatus(
          *m_stoppedSessionId, QStringLiteral("completed"), m_params.workspaceId);
      co_await update;
    } catch (...) {
      if (guard.isGone()) co_return;
      _fail(std::current_exception(), QString(), RetryRoad::processing);
      co_return;
    }
    if (guard.isGone()) co_return;
    m_markedRecoverable = false;
  }
  m_checklist.clearFailure();
  m_errorText.reset();
  m_failure.reset();
  m_retryRoad = RetryRoad::none;
  _setStage(m_owedUploadId ? RecorderPipelineStage::syncingCloud
                           : RecorderPipelineStage::trimmingVad);
  auto road = _runFinishingRoad();
  co_await road;
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_returnToStartForm() {
  const LifetimeGuard guard(this);
  // What the failed start opened goes first: the captures, then the session (offered for
  // recovery should it hold any audio; an empty one is dropped by the next scan).
  m_service->detachNativeFrames();
  auto release = _releaseCaptures();
  co_await release;
  if (guard.isGone()) co_return;
  if (m_recorder->isActive()) {
    const QString sessionId = m_recorder->activeSessionId();
    try {
      auto stop = m_recorder->stopSession();
      (void)co_await stop;
      if (guard.isGone()) co_return;
      auto mark = _markRecoverable(sessionId);
      co_await mark;
    } catch (...) {
      if (guard.isGone()) co_return;
      qCWarning(lcRecorderSheet) << "Closing the session of a failed start failed:"
                                 << kivo::errorText(std::current_exception());
    }
    if (guard.isGone()) co_return;
  }
  m_errorText.reset();
  m_failure.reset();
  m_retryRoad = RetryRoad::none;
  m_microphoneProblem.reset();
  m_deviceSwitchCount = 0;
  m_elapsedSeconds = 0;
  _setStage(RecorderPipelineStage::idle);
  // The application that went away may be back, or another one plays now.
  auto listing = _loadLoopbackTargets();
  co_await listing;
}

}  // namespace kivo
