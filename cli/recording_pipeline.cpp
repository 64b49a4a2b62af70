#include "recording_pipeline.h"

#include "host_plugins.h"

#include "core/database/local_kivo_database.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/recorder_providers.h"
#include "features/recorder/recording_finisher.h"
#include "features/recorder/recording_recovery_service.h"
#include "features/recorder/silero_vad_service.h"

namespace kivo::cli {

nlohmann::ordered_json summaryJson(const RecordingSessionSummary& summary) {
  nlohmann::ordered_json out;
  out["session_id"] = summary.sessionId.toStdString();
  out["title"] = summary.title.toStdString();
  // Created as an explicit array so that a session without chunks gives [] rather than null.
  auto paths = nlohmann::ordered_json::array();
  for (const auto& p : summary.chunkPaths) paths.push_back(p.toStdString());
  out["chunk_paths"] = paths;
  out["total_duration_ms"] = summary.totalDurationMs;
  // The gaps stay JSON text inside a string value, so a reader has to parse this field a second
  // time.
  out["audio_gaps_json"] = summary.audioGapsJson().toStdString();
  return out;
}

QCoro::Task<nlohmann::ordered_json> finalizeAndPack(QString sessionId, QString workspaceId,
                                                    QString outputM4a) {
  // Its teardown closes the database it opened, whichever way this ends.
  ServiceRegistry registry;
  useHostPlugins(registry);
  auto recovery = registry.read(recordingRecoveryServiceProvider);
  auto vad = registry.read(sileroVadServiceProvider);
  auto remuxer = registry.read(nativeAudioRemuxerProvider);
  // Packing only: the sync engine is not needed here.
  const RecordingFinishServices services{vad, remuxer, nullptr};

  const RecordingSessionSummary summary =
      co_await recovery->finalizeRecoveredSession(sessionId, workspaceId);
  // The trimmed intermediate goes to the private audio folder and is removed once packed.
  const RecordingFinishRequest request =
      RecordingFinishRequest::forSession(summary, workspaceId, QString(), outputM4a);
  const PackedRecording packed = co_await packRecording(services, request);
  const SileroVadTrimResult& trim = packed.trim;
  const AudioRemuxResult& pack = packed.pack;
  const QString sha256 = co_await NativeAudioRemuxer::computeFileSha256Hex(pack.outputPath);

  nlohmann::ordered_json out = summaryJson(summary);
  out["trimmed_path"] = trim.outputPath.toStdString();
  out["kept_frames"] = trim.keptFrameCount;
  out["vad_offset_map"] = trim.offsetMap.toJson();
  out["output"] = pack.outputPath.toStdString();
  out["duration_sec"] = pack.durationSec;
  out["sha256"] = sha256.toStdString();
  // The M4A is the caller's now: the recording is not finished again behind their back.
  co_await registry.read(localDatabaseProvider)
      ->markRecordingSessionHandedOff(summary.sessionId, workspaceId);
  co_return out;
}

}  // namespace kivo::cli
