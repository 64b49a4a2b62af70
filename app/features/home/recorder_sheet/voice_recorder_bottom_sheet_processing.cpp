// The "Selesai & Proses AI" road of the recorder sheet: stop the capture, seal the session,
// trim its silences, pack it as M4A and hand it to the sync engine, one stage after the other.
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"

#include "core/async/lifetime_guard.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "features/recorder/recording_finisher.h"

#include <QPointer>

#include <exception>

namespace kivo {

QCoro::Task<void> VoiceRecorderBottomSheetController::_stopAndProcessRecording() {
  if (m_busy || m_closed ||
      (m_stage != RecorderPipelineStage::recording &&
       m_stage != RecorderPipelineStage::pausedByInterrupt)) {
    co_return;
  }
  const LifetimeGuard guard(this);
  ActionScope scope(this, ActionScope::Kind::userAction);
  emit changed();

  const bool desktopAudio = systemAudioSwitch() || m_service->isSystemAudioActive();
  // Known once the recorder has sealed the session and marked it "completed".
  std::optional<QString> stoppedSessionId;
  std::exception_ptr failure;
  std::optional<NoteSyncResult> result;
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
    stoppedSessionId = summary.sessionId;

    // Without a processing directory of its own the road writes to the app data directory.
    RecordingFinishRequest request = RecordingFinishRequest::forSession(
        summary, m_params.workspaceId,
        _processingPath(summary.sessionId + QStringLiteral("_trimmed.aac")),
        _processingPath(summary.sessionId + QStringLiteral(".m4a")));
    request.sourceType = desktopAudio ? NoteSourceType::desktopSys : NoteSourceType::mic;
    request.onStage =
        [self = QPointer<VoiceRecorderBottomSheetController>(this)](RecordingFinishStage stage) {
          if (!self) return;
          if (stage == RecordingFinishStage::packing) {
            self->_setStage(RecorderPipelineStage::remuxingM4a);
          } else if (stage == RecordingFinishStage::syncing) {
            self->_setStage(RecorderPipelineStage::syncingCloud);
          }
        };
    const RecordingFinishServices services{m_params.vadService, m_params.remuxer,
                                           m_params.syncEngine};
    auto finishing = finishRecording(services, std::move(request));
    const FinishedRecording finished = co_await finishing;
    if (guard.isGone()) co_return;
    result = finished.sync;
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  if (!failure) {
    // Closed meanwhile: the note is on the server, but nobody is left to show it to.
    if (m_closed) co_return;
    _setStage(RecorderPipelineStage::completed);
    if (m_params.onCompleted) m_params.onCompleted(*result);
    co_return;
  }

  QString text = kivo::errorText(failure);
  bool owed = false;
  try {
    std::rethrow_exception(failure);
  } catch (const SyncDeferredError&) {
    // Packed and owed to the server: the sync scheduler finishes it (or the note shows the
    // refusal). Offering the session for recovery as well would send it twice. The error's
    // text says the note will sync by itself, followed by the cause's own text.
    owed = true;
  } catch (...) {
  }
  if (stoppedSessionId && !owed) {
    // The recorder already called the session "completed", which recovery never offers:
    // without this the audio would sit on disk with no way back to it.
    try {
      auto mark = _markRecoverable(*stoppedSessionId);
      co_await mark;
    } catch (...) {
      text += QLatin1Char('\n') + kivo::errorText(std::current_exception());
    }
    if (guard.isGone()) co_return;
  }
  m_errorText = text;
  _setStage(RecorderPipelineStage::error);
}

}  // namespace kivo
