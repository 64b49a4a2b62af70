#include "sync_road.h"

#include "headless_pairing.h"

#include "core/database/local_kivo_database.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/sync/note_sync_engine.h"
#include "core/sync/note_sync_providers.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/recorder/recorder_providers.h"
#include "features/recorder/silero_vad_service.h"

#include <QDir>

#include <cstdio>
#include <functional>

namespace kivo::cli {

namespace {

// The note the engine just wrote for this file: the newest local note holding its path.
QCoro::Task<nlohmann::ordered_json> localNoteFor(std::shared_ptr<LocalKivoDatabase> db,
                                                 QString audioPath, QString workspaceId) {
  const QList<LocalNoteEntity> notes = co_await db->listLocalNotes(workspaceId);
  for (const LocalNoteEntity& note : notes) {
    if (note.localAudioPath == audioPath) co_return note.toJson();
  }
  co_return nlohmann::ordered_json();
}

qint64 wholeSecondsUp(qint64 ms) { return ms <= 0 ? 0 : (ms + 999) / 1000; }

}  // namespace

QCoro::Task<void> pairWithPhone(std::shared_ptr<ServiceRegistry> registry) {
  std::function<void(const QString&)> announce = [](const QString& uri) {
    std::fprintf(stderr,
                 "Scan this pairing code with the Kivo AI mobile app (Pengaturan > Pairing "
                 "Desktop & Web):\n%s\nWaiting for the phone...\n",
                 uri.toUtf8().constData());
    std::fflush(stderr);
  };
  std::shared_ptr<KivoApiClient> api = registry->read(kivoApiClientProvider);
  const AuthSessionResponse session = co_await pairWithoutWindow(api, announce);
  std::fprintf(stderr, "Paired; session for workspace %s.\n",
               session.workspaceId.toUtf8().constData());
  std::fflush(stderr);
}

QCoro::Task<nlohmann::ordered_json> syncAndDescribe(std::shared_ptr<ServiceRegistry> registry,
                                                    SyncRequest request) {
  const std::shared_ptr<NoteSyncEngine> engine = registry->read(noteSyncEngineProvider);
  const std::optional<QString> noChecksumOverride;
  const NoteSyncResult result = co_await engine->syncRecordedAudio(
      request.audioPath, request.durationSec, request.originalDurationSec, request.title,
      request.offsetMapJson, request.workspaceId, request.gapsJson, noChecksumOverride,
      request.sourceType);

  nlohmann::ordered_json out;
  out["result"] = nlohmann::ordered_json{{"deduplicated", result.deduplicated}};
  std::shared_ptr<LocalKivoDatabase> db = registry->read(localDatabaseProvider);
  out["note"] = co_await localNoteFor(db, request.audioPath, request.workspaceId);
  co_return out;
}

QCoro::Task<nlohmann::ordered_json> processAndSync(std::shared_ptr<ServiceRegistry> registry,
                                                   RecordingSessionSummary summary,
                                                   QString workspaceId, NoteSourceType source) {
  auto vad = registry->read(sileroVadServiceProvider);
  auto remuxer = registry->read(nativeAudioRemuxerProvider);
  const QString trimmedPath =
      QDir::temp().absoluteFilePath(summary.sessionId + QStringLiteral("_trimmed.aac"));
  const SileroVadTrimResult trim = co_await vad->trimSilence(summary.chunkPaths, trimmedPath);
  const QStringList packInputs =
      trim.keptFrameCount > 0 ? QStringList{trim.outputPath} : summary.chunkPaths;
  const QString m4aPath = QDir::temp().absoluteFilePath(summary.sessionId + QStringLiteral(".m4a"));
  const AudioRemuxResult pack = co_await remuxer->remuxAacToM4a(packInputs, m4aPath);

  SyncRequest request;
  request.audioPath = pack.outputPath;
  request.title = summary.title;
  request.workspaceId = workspaceId;
  const qint64 originalSec = wholeSecondsUp(summary.totalDurationMs);
  request.durationSec = pack.durationSec > 0 ? qint64(pack.durationSec) : originalSec;
  request.originalDurationSec = originalSec;
  request.offsetMapJson = trim.offsetMap.toJsonString();
  request.gapsJson = summary.audioGapsJson();
  request.sourceType = source;
  nlohmann::ordered_json out = co_await syncAndDescribe(registry, request);
  out["m4a_path"] = pack.outputPath.toStdString();
  out["duration_sec"] = request.durationSec;
  out["original_duration_sec"] = request.originalDurationSec;
  co_return out;
}

}  // namespace kivo::cli
