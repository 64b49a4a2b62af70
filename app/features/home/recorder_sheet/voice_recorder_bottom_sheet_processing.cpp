// The "Selesai & Proses AI" road of the recorder sheet: stop the capture, seal the session,
// trim its silences, pack it as M4A and hand it to the sync engine, one stage after the other,
// with every step ticked off as it ends; and the same road taken up again after a failure.
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"

#include "core/async/lifetime_guard.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "features/recorder/recording_finisher.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

namespace kivo {

Q_DECLARE_LOGGING_CATEGORY(lcRecorderSheet)

QCoro::Task<void> VoiceRecorderBottomSheetController::_stopAndProcessRecording() {
  if (m_busy || m_closed || !isRecording()) co_return;
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::userAction);
  emit changed();

  const bool desktopAudio = systemAudioSwitch() || m_service->isSystemAudioActive();
  m_checklist = VoiceRecorderProcessingChecklist();
  std::exception_ptr failure;
  try {
    _stopClock();
    auto stopCapture = _stopCaptures();
    co_await stopCapture;
    if (guard.isGone()) co_return;
    // Blocks accepted before the stop still belong to the recording.
    auto drained = m_service->waitUntilIdle();
    co_await drained;
    if (guard.isGone()) co_return;

    _setStage(RecorderPipelineStage::trimmingVad);
    auto stopSession = m_recorder->stopSession();
    const RecordingSessionSummary summary = co_await stopSession;
    if (guard.isGone()) co_return;
    m_stoppedSessionId = summary.sessionId;

    // Without a processing directory of its own the road writes to the app data directory.
    RecordingFinishRequest request = RecordingFinishRequest::forSession(
        summary, m_params.workspaceId,
        _processingPath(summary.sessionId + QStringLiteral("_trimmed.aac")),
        _processingPath(summary.sessionId + QStringLiteral(".m4a")));
    request.sourceType = desktopAudio ? NoteSourceType::desktopSys : NoteSourceType::mic;
    m_finishRequest = std::move(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  if (failure) {
    // Nothing was sealed to take up again; closing the sheet stops what is left.
    _fail(failure, QString(), RetryRoad::none);
    co_return;
  }
  auto road = _runFinishingRoad();
  co_await road;
}

QCoro::Task<void> VoiceRecorderBottomSheetController::_runFinishingRoad() {
  const LifetimeGuard guard(this);
  const QPointer<VoiceRecorderBottomSheetController> self(this);
  RecordingSyncObserver observer;
  observer.onUploadProgress = [self](qint64 sent, qint64 total) {
    if (self && self->m_checklist.applyUploadProgress(sent, total)) emit self->changed();
  };
  observer.onStage = [self](const SyncStageEvent& event) {
    if (self && self->m_checklist.applyStageEvent(event)) emit self->changed();
  };
  const RecordingFinishServices services{m_params.vadService, m_params.remuxer,
                                         m_params.syncEngine};

  std::exception_ptr failure;
  std::optional<NoteSyncResult> result;
  try {
    if (m_owedUploadId) {
      // Packed already and owed to the server: only the upload and the stages are left.
      auto syncing = syncOwedUpload(services, *m_owedUploadId, m_params.workspaceId,
                                    m_owedAudioPath, std::move(observer));
      result = (co_await syncing).second;
    } else {
      RecordingFinishRequest request = *m_finishRequest;
      request.observer = std::move(observer);
      request.onStage = [self](RecordingFinishStage stage) {
        if (!self) return;
        if (stage == RecordingFinishStage::packing) {
          self->m_checklist.markDone(RecorderProcessingStep::trimming);
          self->_setStage(RecorderPipelineStage::remuxingM4a);
        } else if (stage == RecordingFinishStage::syncing) {
          self->m_checklist.markDone(RecorderProcessingStep::packing);
          self->_setStage(RecorderPipelineStage::syncingCloud);
        }
        emit self->changed();
      };
      auto finishing = finishRecording(services, std::move(request));
      result = (co_await finishing).sync;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  if (!failure) {
    // Closed meanwhile: the note is on the server, but nobody is left to show it to.
    if (m_closed) co_return;
    // A note the server already held has no stages left to report.
    m_checklist.markAllDone();
    _setStage(RecorderPipelineStage::completed);
    if (m_params.onCompleted) m_params.onCompleted(*result);
    co_return;
  }

  bool owed = false;
  try {
    std::rethrow_exception(failure);
  } catch (const SyncDeferredError& deferred) {
    // Packed and owed to the server: the sync scheduler finishes it (or the note shows the
    // refusal), and a retry here takes it up where it stopped. Offering the session for
    // recovery as well would send it twice.
    owed = true;
    m_owedUploadId = deferred.uploadId();
    m_owedAudioPath = deferred.audioPath();
  } catch (...) {
  }
  if (m_stoppedSessionId && !owed && !m_markedRecoverable) {
    // The recorder already called the session "completed", which recovery never offers:
    // without this the audio would sit on disk with no way back to it.
    try {
      auto mark = _markRecoverable(*m_stoppedSessionId);
      co_await mark;
      if (guard.isGone()) co_return;
      m_markedRecoverable = true;
    } catch (...) {
      if (guard.isGone()) co_return;
      // Logged by _markRecoverable; the road's own failure is what the user can act on.
    }
  }
  _fail(failure, QString(), RetryRoad::processing);
}

}  // namespace kivo
