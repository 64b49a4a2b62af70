// The "Selesai & Proses AI" road of the recorder sheet: stop the capture, seal the session,
// trim its silences, pack it as M4A and hand it to the sync engine, one stage after the other.
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"

#include "core/async/lifetime_guard.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/silero_vad_service.h"

#include <QLoggingCategory>

#include <exception>

namespace kivo {

Q_DECLARE_LOGGING_CATEGORY(lcRecorderSheet)

namespace {

qint64 wholeSecondsUp(qint64 ms) {
  return ms <= 0 ? 0 : (ms + 999) / 1000;
}

}  // namespace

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

    auto trimming = m_params.vadService->trimSilence(
        summary.chunkPaths, _processingPath(summary.sessionId + QStringLiteral("_trimmed.aac")));
    const SileroVadTrimResult trim = co_await trimming;
    if (guard.isGone()) co_return;

    _setStage(RecorderPipelineStage::remuxingM4a);
    // Trimming that kept nothing leaves an empty file; the chunks themselves are packed then.
    const QStringList packInputs =
        trim.keptFrameCount > 0 ? QStringList{trim.outputPath} : summary.chunkPaths;
    const QString m4aPath = _processingPath(summary.sessionId + QStringLiteral(".m4a"));
    qCInfo(lcRecorderSheet).noquote()
        << "Packing" << packInputs.join(QStringLiteral(", ")) << "into" << m4aPath;
    auto packing = m_params.remuxer->remuxAacToM4a(packInputs, m4aPath);
    const AudioRemuxResult pack = co_await packing;
    if (guard.isGone()) co_return;

    _setStage(RecorderPipelineStage::syncingCloud);
    const qint64 originalSec = wholeSecondsUp(summary.totalDurationMs);
    const qint64 uploadSec = pack.durationSec > 0 ? qint64(pack.durationSec) : originalSec;
    const std::optional<QString> noChecksumOverride;
    auto syncing = m_params.syncEngine->syncRecordedAudio(
        pack.outputPath, uploadSec, originalSec, summary.title, trim.offsetMap.toJsonString(),
        m_params.workspaceId, summary.audioGapsJson(), noChecksumOverride,
        desktopAudio ? NoteSourceType::desktopSys : NoteSourceType::mic);
    result = co_await syncing;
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
  if (stoppedSessionId) {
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
