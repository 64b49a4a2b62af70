#include "sync_road.h"

#include "headless_pairing.h"

#include "core/auth/token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/sync/note_sync_engine.h"
#include "core/sync/note_sync_providers.h"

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

// The sync's outcome and the local note the engine wrote for the file.
QCoro::Task<nlohmann::ordered_json> describe(std::shared_ptr<ServiceRegistry> registry,
                                             NoteSyncResult result, QString audioPath,
                                             QString workspaceId) {
  nlohmann::ordered_json out;
  out["result"] = nlohmann::ordered_json{{"deduplicated", result.deduplicated}};
  std::shared_ptr<LocalKivoDatabase> db = registry->read(localDatabaseProvider);
  out["note"] = co_await localNoteFor(db, audioPath, workspaceId);
  co_return out;
}

}  // namespace

QCoro::Task<bool> unpairDevice(std::shared_ptr<ServiceRegistry> registry) {
  std::shared_ptr<TokenStorage> tokens = registry->read(tokenStorageProvider);
  const std::optional<AuthCredentials> stored = co_await tokens->read();
  co_await tokens->clear();
  co_return stored.has_value();
}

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
                                                    RecordingUpload upload) {
  const QString audioPath = upload.audioPath;
  const QString workspaceId = upload.workspaceId;
  const NoteSyncResult result =
      co_await uploadRecording(registry->read(noteSyncEngineProvider), std::move(upload));
  co_return co_await describe(registry, result, audioPath, workspaceId);
}

QCoro::Task<nlohmann::ordered_json> processAndSync(std::shared_ptr<ServiceRegistry> registry,
                                                   RecordingSessionSummary summary,
                                                   QString workspaceId) {
  const RecordingFinishServices services = RecordingFinishServices::fromRegistry(*registry);
  RecordingFinishRequest request = RecordingFinishRequest::forSession(
      summary, workspaceId,
      QDir::temp().absoluteFilePath(summary.sessionId + QStringLiteral("_trimmed.aac")),
      QDir::temp().absoluteFilePath(summary.sessionId + QStringLiteral(".m4a")));
  const FinishedRecording finished = co_await finishRecording(services, std::move(request));
  const PackedRecording& packed = finished.packed;
  nlohmann::ordered_json out =
      co_await describe(registry, finished.sync, packed.pack.outputPath, workspaceId);
  out["m4a_path"] = packed.pack.outputPath.toStdString();
  out["duration_sec"] = packed.durations.uploadSec;
  out["original_duration_sec"] = packed.durations.originalSec;
  co_return out;
}

}  // namespace kivo::cli
