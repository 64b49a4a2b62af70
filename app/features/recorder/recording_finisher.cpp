#include "features/recorder/recording_finisher.h"

#include "core/providers/service_registry.h"
#include "core/sync/note_sync_providers.h"
#include "features/recorder/recorder_providers.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcFinisher, "kivo.recorder.finish")

namespace kivo {

namespace {

qint64 wholeSecondsUp(qint64 ms) {
  return ms <= 0 ? 0 : (ms + 999) / 1000;
}

void announce(const RecordingFinishRequest& request, RecordingFinishStage stage) {
  if (request.onStage) request.onStage(stage);
}

}  // namespace

RecordingFinishRequest RecordingFinishRequest::forSession(const RecordingSessionSummary& summary,
                                                          QString workspaceId, QString trimmedPath,
                                                          QString m4aPath) {
  RecordingFinishRequest request;
  request.chunkPaths = summary.chunkPaths;
  request.title = summary.title;
  request.workspaceId = std::move(workspaceId);
  request.sourceType = noteSourceTypeOfSession(summary.sourceType);
  request.recordedDurationMs = summary.totalDurationMs;
  request.gapsJson = summary.audioGapsJson();
  request.trimmedPath = std::move(trimmedPath);
  request.m4aPath = std::move(m4aPath);
  return request;
}

RecordingFinishServices RecordingFinishServices::fromRegistry(ServiceRegistry& registry) {
  return {registry.read(sileroVadServiceProvider), registry.read(nativeAudioRemuxerProvider),
          registry.read(noteSyncEngineProvider)};
}

NoteSourceType noteSourceTypeOfSession(const QString& sessionSourceType) {
  return sessionSourceType == QLatin1String("desktop_sys") ? NoteSourceType::desktopSys
                                                           : NoteSourceType::mic;
}

RecordingDurations sessionDurations(qint64 recordedDurationMs, qint64 packedSec) {
  const qint64 originalSec = wholeSecondsUp(recordedDurationMs);
  return {packedSec > 0 ? packedSec : originalSec, originalSec};
}

QCoro::Task<PackedRecording> packRecording(RecordingFinishServices services,
                                           RecordingFinishRequest request) {
  PackedRecording packed;
  announce(request, RecordingFinishStage::trimming);
  QCoro::Task<SileroVadTrimResult> trimming =
      services.vad->trimSilence(request.chunkPaths, request.trimmedPath);
  packed.trim = co_await trimming;

  announce(request, RecordingFinishStage::packing);
  // Trimming that kept nothing leaves an empty file; the chunks themselves are packed then.
  packed.packedPaths =
      packed.trim.keptFrameCount > 0 ? QStringList{packed.trim.outputPath} : request.chunkPaths;
  qCInfo(lcFinisher).noquote() << "Packing" << packed.packedPaths.join(QStringLiteral(", "))
                               << "into" << request.m4aPath;
  QCoro::Task<AudioRemuxResult> packing =
      services.remuxer->remuxAacToM4a(packed.packedPaths, request.m4aPath);
  packed.pack = co_await packing;

  packed.durations = request.durations
                         ? request.durations(packed.trim, packed.pack)
                         : sessionDurations(request.recordedDurationMs, packed.pack.durationSec);
  co_return packed;
}

QCoro::Task<NoteSyncResult> uploadRecording(std::shared_ptr<NoteSyncEngine> syncEngine,
                                            RecordingUpload upload) {
  QCoro::Task<NoteSyncResult> syncing = syncEngine->syncRecordedAudio(
      upload.audioPath, upload.durationSec, upload.originalDurationSec, upload.title,
      upload.offsetMapJson, upload.workspaceId, upload.gapsJson, upload.sourceChecksumOverride,
      upload.sourceType);
  co_return co_await syncing;
}

QCoro::Task<FinishedRecording> finishRecording(RecordingFinishServices services,
                                               RecordingFinishRequest request) {
  FinishedRecording finished;
  QCoro::Task<PackedRecording> packing = packRecording(services, request);
  finished.packed = co_await packing;

  announce(request, RecordingFinishStage::syncing);
  RecordingUpload upload;
  upload.audioPath = finished.packed.pack.outputPath;
  upload.title = request.title;
  upload.workspaceId = request.workspaceId;
  upload.durationSec = finished.packed.durations.uploadSec;
  upload.originalDurationSec = finished.packed.durations.originalSec;
  upload.offsetMapJson = finished.packed.trim.offsetMap.toJsonString();
  upload.gapsJson = request.gapsJson;
  upload.sourceType = request.sourceType;
  upload.sourceChecksumOverride = request.sourceChecksumOverride;
  QCoro::Task<NoteSyncResult> syncing = uploadRecording(services.syncEngine, std::move(upload));
  finished.sync = co_await syncing;
  co_return finished;
}

}  // namespace kivo
