#include "sync_road.h"

#include "headless_pairing.h"

#include "core/auth/token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/sync/note_sync_engine.h"
#include "core/sync/note_sync_providers.h"
#include "core/sync/note_sync_scheduler.h"

#include <cstdio>
#include <functional>

namespace kivo::cli {

namespace {

using Json = nlohmann::ordered_json;

// The local row of the note, or else the newest local note holding the file's path.
QCoro::Task<Json> localNoteFor(std::shared_ptr<LocalKivoDatabase> db, std::optional<QString> noteId,
                               QString audioPath, QString workspaceId) {
  if (noteId) {
    const std::optional<LocalNoteEntity> note = co_await db->getLocalNote(*noteId, workspaceId);
    if (note) co_return note->toJson();
  }
  const QList<LocalNoteEntity> notes = co_await db->listLocalNotes(workspaceId);
  for (const LocalNoteEntity& note : notes) {
    if (note.localAudioPath == audioPath) co_return note.toJson();
  }
  co_return Json();
}

// The sync's outcome and the local note the engine wrote for the file.
QCoro::Task<Json> describe(std::shared_ptr<ServiceRegistry> registry, bool deduplicated,
                           std::optional<QString> noteId, QString audioPath, QString workspaceId) {
  Json out;
  out["result"] = Json{{"deduplicated", deduplicated}};
  std::shared_ptr<LocalKivoDatabase> db = registry->read(localDatabaseProvider);
  out["note"] = co_await localNoteFor(db, std::move(noteId), std::move(audioPath), workspaceId);
  co_return out;
}

// What both the first attempt and carryOn report back. `noteId` can be empty after a deferred
// attempt, and describe then finds the note by its audio path.
struct SyncedNote {
  std::optional<QString> noteId;
  bool deduplicated = false;
};

// What the first attempt left owed, carried on as far as the options say: a retryable
// failure waits for the scheduler's back-off and goes again until the note is ready; a
// refusal is thrown as its own failure.
QCoro::Task<SyncedNote> carryOn(std::shared_ptr<ServiceRegistry> registry,
                                const SyncDeferredError& deferred, QString workspaceId,
                                SyncWaitOptions options) {
  // The deferral only wraps the real failure, so without a retry the caller gets the original
  // exception, type included.
  if (!deferred.willRetry()) std::rethrow_exception(deferred.cause());
  // The error text goes through a JSON value to be quoted and escaped; quotes or line breaks in it
  // would otherwise break this one-line event.
  std::fprintf(stderr, "{\"event\":\"sync_deferred\",\"error\":%s}\n",
               Json(deferred.toString().toStdString()).dump().c_str());
  std::fflush(stderr);
  // Without waiting, this is the whole answer: the id known so far, possibly none, and no
  // deduplication.
  SyncedNote synced{deferred.noteId(), false};
  if (!options.wait) co_return synced;
  std::shared_ptr<NoteSyncScheduler> scheduler = registry->read(noteSyncSchedulerProvider);
  // The failure may have come before a note existed. With a note id the scheduler settles that
  // note; without one, the upload id is the only handle on the work.
  QCoro::Task<NoteSyncOutcome> settling =
      deferred.noteId() ? scheduler->syncNoteUntilSettled(*deferred.noteId(), workspaceId)
                        : scheduler->syncUploadUntilSettled(deferred.uploadId(), workspaceId);
  const NoteSyncOutcome outcome = co_await settling;
  // Takes over the settled outcome's id, since the deferred error may have had none.
  synced.noteId = outcome.noteId;
  synced.deduplicated = outcome.deduplicated;
  co_return synced;
}

}  // namespace

QCoro::Task<bool> unpairDevice(std::shared_ptr<ServiceRegistry> registry) {
  std::shared_ptr<TokenStorage> tokens = registry->read(tokenStorageProvider);
  // Read before clearing, because afterwards there is no telling whether a session was stored.
  const std::optional<AuthCredentials> stored = co_await tokens->read();
  co_await tokens->clear();
  co_return stored.has_value();
}

StageProgressPrinter::StageProgressPrinter(std::shared_ptr<ServiceRegistry> registry)
    : m_engine(registry->read(noteSyncEngineProvider)) {
  // The listener captures nothing, so it does not depend on this object's lifetime. The returned
  // id is kept because the destructor needs it to remove this one listener.
  m_id = m_engine->addStageListener([](const SyncStageEvent& event) {
    Json line;
    line["event"] = "stage";
    line["workspace_id"] = event.workspaceId.toStdString();
    line["note_id"] = event.noteId.toStdString();
    line["stage"] = event.stage.toStdString();
    line["outcome"] = event.outcome.toStdString();
    line["attempts"] = event.attempts;
    // The key is present in every line, with null when the stage reported no error code.
    line["error_code"] = event.errorCode ? Json(event.errorCode->toStdString()) : Json(nullptr);
    std::fprintf(stderr, "%s\n", line.dump().c_str());
    std::fflush(stderr);
  });
}

StageProgressPrinter::~StageProgressPrinter() {
  m_engine->removeStageListener(m_id);
}

QCoro::Task<void> pairWithPhone(std::shared_ptr<ServiceRegistry> registry) {
  // A named local rather than a temporary, so it lives in the coroutine frame for as long as the
  // pairing is awaited.
  std::function<void(const QString&)> announce = [](const QString& uri) {
    std::fprintf(stderr,
                 "Scan this pairing code with the Kivo AI mobile app (Pengaturan > Pairing "
                 "Desktop & Web):\n%s\nWaiting for the phone...\n",
                 uri.toUtf8().constData());
    // Flushed before the wait begins, as the user has to see the code for the phone to answer.
    std::fflush(stderr);
  };
  std::shared_ptr<KivoApiClient> api = registry->read(kivoApiClientProvider);
  const AuthSessionResponse session = co_await pairWithoutWindow(api, announce);
  std::fprintf(stderr, "Paired; session for workspace %s.\n",
               session.workspaceId.toUtf8().constData());
  std::fflush(stderr);
}

QCoro::Task<Json> syncAndDescribe(std::shared_ptr<ServiceRegistry> registry, RecordingUpload upload,
                                  SyncWaitOptions options) {
  const StageProgressPrinter progress(registry);
  // Built first, so it sees the first attempt's failure and times the retry by it.
  if (options.wait) (void)registry->read(noteSyncSchedulerProvider);
  const QString audioPath = upload.audioPath;
  const QString workspaceId = upload.workspaceId;
  const RecordingFinishServices services = RecordingFinishServices::fromRegistry(*registry);
  // Owed from here on: should this command end before the server holds the audio,
  // `kivo-cli sync --resume` (or the app) finishes it.
  QCoro::Task<QString> owing =
      recordOwedUpload(services.syncEngine, std::move(upload), std::nullopt);
  const QString uploadId = co_await owing;
  SyncedNote synced;
  std::optional<SyncDeferredError> deferred;
  try {
    QCoro::Task<std::pair<QString, NoteSyncResult>> syncing =
        syncOwedUpload(services, uploadId, workspaceId, audioPath);
    const std::pair<QString, NoteSyncResult> done = co_await syncing;
    synced = SyncedNote{done.first, done.second.deduplicated};
  } catch (const SyncDeferredError& error) {
    deferred = error;
  }
  if (deferred) synced = co_await carryOn(registry, *deferred, workspaceId, options);
  co_return co_await describe(registry, synced.deduplicated, synced.noteId, audioPath, workspaceId);
}

QCoro::Task<Json> processAndSync(std::shared_ptr<ServiceRegistry> registry,
                                 RecordingSessionSummary summary, QString workspaceId,
                                 SyncWaitOptions options) {
  const StageProgressPrinter progress(registry);
  if (options.wait) (void)registry->read(noteSyncSchedulerProvider);
  const RecordingFinishServices services = RecordingFinishServices::fromRegistry(*registry);
  RecordingFinishRequest request = RecordingFinishRequest::forSession(summary, workspaceId);
  // The packed recording, as the road reports it (the error carries the path only).
  auto packedSeen = std::make_shared<std::optional<PackedRecording>>();
  SyncedNote synced;
  QString m4aPath;
  std::optional<SyncDeferredError> deferred;
  try {
    QCoro::Task<FinishedRecording> finishing = finishRecording(services, std::move(request));
    const FinishedRecording finished = co_await finishing;
    *packedSeen = finished.packed;
    m4aPath = finished.packed.pack.outputPath;
    synced = SyncedNote{finished.noteId, finished.sync.deduplicated};
  } catch (const SyncDeferredError& error) {
    deferred = error;
    // The deferred error supplies the packed file's path, which is needed to find the note and to
    // report "m4a_path".
    m4aPath = error.audioPath();
  }
  if (deferred) synced = co_await carryOn(registry, *deferred, workspaceId, options);
  Json out = co_await describe(registry, synced.deduplicated, synced.noteId, m4aPath, workspaceId);
  out["m4a_path"] = m4aPath.toStdString();
  if (*packedSeen) {
    out["duration_sec"] = (*packedSeen)->durations.uploadSec;
    out["original_duration_sec"] = (*packedSeen)->durations.originalSec;
  } else {
    // The owed upload (or, once it reached the server, the note) knows what was packed.
    qint64 uploadSec = 0;
    qint64 originalSec = 0;
    // Reached only after a deferral, since any other exception has already left the function, so
    // `deferred` is set here. The order is the owed row, then the note, then 0: a row holding 58
    // and 75 gives exactly those, even if a note exists as well.
    std::shared_ptr<LocalKivoDatabase> db = registry->read(localDatabaseProvider);
    const std::optional<LocalPendingUpload> owed =
        co_await db->getPendingUpload(deferred->uploadId(), workspaceId);
    if (owed) {
      uploadSec = owed->durationSec;
      originalSec = owed->originalDurationSec;
    } else if (out["note"].is_object()) {
      // A note row lacking the key counts as 0 seconds instead of raising an error.
      uploadSec = out["note"].value("duration_sec", qint64(0));
      originalSec = out["note"].value("original_duration_sec", qint64(0));
    }
    out["duration_sec"] = uploadSec;
    out["original_duration_sec"] = originalSec;
  }
  co_return out;
}

QCoro::Task<Json> resumeOwedSyncs(std::shared_ptr<ServiceRegistry> registry,
                                  std::optional<QString> workspaceId, SyncWaitOptions options) {
  const StageProgressPrinter progress(registry);
  std::shared_ptr<NoteSyncScheduler> scheduler = registry->read(noteSyncSchedulerProvider);
  // Recordings a killed run stopped but never handed off become owed uploads first, as at
  // the app's start.
  QCoro::Task<QStringList> resuming = scheduler->resumeStrandedRecordings(workspaceId);
  const QStringList resumed = co_await resuming;
  SyncPassReport report;
  if (options.wait) {
    report = co_await scheduler->runUntilSettled(workspaceId);
  } else {
    report = co_await scheduler->runPass(workspaceId);
  }
  Json out = report.toJson();
  Json sessions = Json::array();
  for (const QString& sessionId : resumed) sessions.push_back(sessionId.toStdString());
  out["resumed_recordings"] = std::move(sessions);
  co_return out;
}

}  // namespace kivo::cli
