#pragma once

#include "core/models/local_entities.h"
#include "core/models/note_enums.h"
#include "core/models/note_models.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {

class KivoApiClient;
class LocalKivoDatabase;
struct LocalSyncQueueItem;
struct LocalPendingUpload;

struct NoteSyncResult {
  // True when the server already held this audio for the workspace (same checksum).
  bool deduplicated = false;

  bool operator==(const NoteSyncResult&) const = default;
};

// What the upload half of a sync leaves behind: the server's note for the audio.
struct NoteUploadResult {
  QString noteId;
  QString workspaceId;
  bool deduplicated = false;
  NoteStatus status = NoteStatus::uploading;

  bool operator==(const NoteUploadResult&) const = default;
};

// One stage attempt as it ended: outcome is "completed", "retryable_error" or "failed";
// errorCode is the queue item's last error code. The upload of an owed recording reports as
// stage "upload" with its uploadId (and the note id once the server created the note).
struct SyncStageEvent {
  inline static const QString kUploadStage = QStringLiteral("upload");

  QString workspaceId;
  QString noteId;
  QString stage;
  QString outcome;
  std::optional<QString> errorCode;
  qint64 attempts = 0;
  std::optional<QString> uploadId;
};
using SyncStageListener = std::function<void(const SyncStageEvent&)>;

// How far the audio of one upload has gone out to the object store, reported as bytes move.
// uploadId is set for the upload of an owed recording; bytesTotal is the audio's size.
struct SyncUploadProgress {
  QString workspaceId;
  QString noteId;
  std::optional<QString> uploadId;
  qint64 bytesSent = 0;
  qint64 bytesTotal = 0;
};
using SyncUploadProgressListener = std::function<void(const SyncUploadProgress&)>;

// Packs the recording of an owed upload again (its M4A vanished: a reboot, a cleaner) and
// returns the new file's path. Only uploads with a recording session can be repacked.
using PendingAudioRepacker = std::function<QCoro::Task<QString>(LocalPendingUpload)>;

// Takes up a recording that was stopped but never handed to the sync engine (a crash between
// the stop and the owed upload): packs it again from its committed chunks and records its
// owed upload, which marks the session handed off. Throws when it cannot be packed.
using StrandedRecordingFinisher = std::function<QCoro::Task<void>(LocalRecordingSessionEntity)>;

// Returns a new idempotency key on every call.
using IdempotencyKeyGenerator = std::function<QString()>;

// Turns a finished recording (an M4A on disk) into a server note and drives the server's
// processing stages for it: transcribe, summarize, embed, always in that order. Each stage
// has a row in the local sync queue that keeps its idempotency key for life, so a stage that
// completed is never sent again and a stage that failed is retried with the key of its first
// attempt. The note's server state is mirrored into local_notes and its transcript into the
// offline search index.
//
// The engine itself has no timer: a sync runs when a caller asks for it (the recorder sheet,
// the home, the watch ingest, kivo-cli and the NoteSyncScheduler, which resumes whatever is
// owed). Every step runs on the calling (UI) thread's event loop; file reading and hashing
// run on the thread pool. The engine must outlive the calls it runs (the registry keeps it
// for the app's life).
//
// Single flight: the work on one note (its stages and the detail that follows) and the
// upload of one recording run one caller at a time. A second caller for the same note or
// recording waits for the first and then finds its work done (completed stages are skipped,
// a finished upload gives the first caller's note), so no stage request is ever sent twice
// at once. Work on different notes runs concurrently.
//
// Owed uploads: a recording packed by the finishing road is recorded in
// local_pending_uploads before its upload starts (recordPendingUpload) and the row is
// deleted once the server holds the audio, so a failure at any point leaves something the
// scheduler resumes.
class NoteSyncEngine final {
public:
  inline static const QString kTranscribe = QStringLiteral("transcribe");
  inline static const QString kSummarize = QStringLiteral("summarize");
  inline static const QString kEmbed = QStringLiteral("embed");
  // Not a stage: the queue item that records a refused note detail (a detail for another
  // note or workspace). It exists only once a detail was refused and never runs by itself.
  inline static const QString kDetail = QStringLiteral("detail");
  // The status and request id of the KivoApiException for a refused detail: the server's
  // answer was unusable, and the refusal is our own.
  static constexpr int kRefusedDetailStatus = 502;
  inline static const QString kRefusedDetailRequestId = QStringLiteral("req_local_detail");
  // Queue item statuses.
  inline static const QString kPending = QStringLiteral("pending");
  inline static const QString kCompleted = QStringLiteral("completed");
  inline static const QString kRetryableError = QStringLiteral("retryable_error");
  inline static const QString kFailed = QStringLiteral("failed");
  // Error code recorded for failures that are not KivoApiException.
  inline static const QString kNetworkErrorCode = QStringLiteral("NETWORK_ERROR");
  // Local note sync states.
  inline static const QString kQueued = QStringLiteral("queued");
  inline static const QString kSyncing = QStringLiteral("syncing");
  inline static const QString kSynced = QStringLiteral("synced");
  // Local note sync state after a stage was refused (not retried automatically).
  inline static const QString kSyncFailed = QStringLiteral("failed");
  // Pending upload statuses.
  inline static const QString kUploadPending = QStringLiteral("pending");
  inline static const QString kUploadFailed = QStringLiteral("failed");
  // Error code of an owed upload whose audio is gone and cannot be packed again.
  inline static const QString kAudioMissingCode = QStringLiteral("AUDIO_MISSING");

  // The stages in the order they run.
  [[nodiscard]] static const QStringList& stages();
  // "sq_" + note id + "_" + stage.
  [[nodiscard]] static QString queueItemId(const QString& noteId, const QString& stage);

  NoteSyncEngine(std::shared_ptr<LocalKivoDatabase> database,
                 std::shared_ptr<KivoApiClient> apiClient,
                 IdempotencyKeyGenerator keyGenerator = &NoteSyncEngine::_defaultKeyGen);

  NoteSyncEngine(const NoteSyncEngine&) = delete;
  NoteSyncEngine& operator=(const NoteSyncEngine&) = delete;

  // Creates the server note for the audio at `audioFilePath`, uploads it unless the server
  // already has it, and runs every stage not yet completed. `sourceChecksumOverride`, when
  // given and not empty, replaces the file's own digest (the watch sends the checksum of its
  // original recording) and must be 64 lower-case hex digits: anything else is an
  // ArgumentError before the file is read or the server asked. Otherwise the first failure of
  // any step reaches the caller unchanged (FileSystemException for an unreadable file).
  QCoro::Task<NoteSyncResult> syncRecordedAudio(
      QString audioFilePath, qint64 durationSec, qint64 originalDurationSec, QString title,
      std::optional<QString> vadOffsetMapJson, QString workspaceId,
      std::optional<QString> audioGapsJson = std::nullopt,
      std::optional<QString> sourceChecksumOverride = std::nullopt,
      NoteSourceType sourceType = NoteSourceType::mic);

  // The upload half of syncRecordedAudio (checksum, note creation, local row, upload, queue
  // items), under the recording's single-flight gate. Same arguments and errors.
  QCoro::Task<NoteUploadResult> uploadRecordedAudio(
      QString audioFilePath, qint64 durationSec, qint64 originalDurationSec, QString title,
      std::optional<QString> vadOffsetMapJson, QString workspaceId,
      std::optional<QString> audioGapsJson = std::nullopt,
      std::optional<QString> sourceChecksumOverride = std::nullopt,
      NoteSourceType sourceType = NoteSourceType::mic);

  // The stages half: for a deduplicated note the server reports ready, marks every stage
  // completed and mirrors transcript and detail; otherwise runs every stage not completed and
  // stores the detail. Under the note's single-flight gate.
  QCoro::Task<NoteSyncResult> processNoteStages(NoteUploadResult upload);

  // Resumes a note whose queue has unfinished stages: the same as processNoteStages for a
  // note that was not deduplicated.
  QCoro::Task<NoteSyncResult> resumeNote(QString noteId, QString workspaceId);

  // ---- Owed uploads ----------------------------------------------------------------------

  // Records a packed recording as owed to the server before its upload starts. Fills the id
  // ("up_" + microseconds + counter) when empty, status "pending", no attempts, time stamps.
  // A malformed checksum override is an ArgumentError before anything is written.
  QCoro::Task<LocalPendingUpload> recordPendingUpload(LocalPendingUpload upload);

  // Uploads an owed recording, under its single-flight gate: creates the note, uploads the
  // audio and creates the queue items (the upload half), then deletes the row. Returns none
  // when nothing is owed any more (another caller finished it, and its result is no longer
  // known). When the M4A is missing it is packed again through `repack` if the row names a
  // recording session; otherwise the row is marked "failed" (AUDIO_MISSING) and a StateError
  // thrown. A failure that may pass later (or a 401: signing in again makes it pass) leaves
  // the row "pending" with one more attempt and its error code; a refusal marks it "failed".
  // The failure reaches the caller either way. Once the server holds the audio, the M4A stays
  // as the note's local copy; when the note already keeps an earlier copy (the server
  // deduplicated it), the new file is removed if it lies in the app's audio folder. Every
  // attempt is reported to the stage listeners as stage "upload".
  QCoro::Task<std::optional<NoteUploadResult>> uploadPendingAudio(QString uploadId,
                                                                  QString workspaceId,
                                                                  PendingAudioRepacker repack = {});

  // uploadPendingAudio, then processNoteStages for the note. StateError when nothing is owed
  // under this id and no earlier caller's note is known.
  QCoro::Task<NoteSyncResult> syncPendingUpload(QString uploadId, QString workspaceId,
                                                PendingAudioRepacker repack = {});

  // Whether a failure of a stage or an upload may pass on a later attempt: everything but a
  // KivoApiException the server marks not retryable (a database write limit and a key still
  // being processed always pass later) and a StateError.
  [[nodiscard]] static bool isRetryableFailure(const std::exception_ptr& failure);
  // Whether the failure is the server saying the stage is still running under its key.
  [[nodiscard]] static bool isStillRunningOnServer(const std::exception_ptr& failure);

  // Every stage attempt's outcome, as it is recorded. Returns an id for removeStageListener.
  int addStageListener(SyncStageListener listener);
  void removeStageListener(int id);
  // The progress of every audio upload. Returns an id for removeUploadProgressListener.
  int addUploadProgressListener(SyncUploadProgressListener listener);
  void removeUploadProgressListener(int id);

  [[nodiscard]] const std::shared_ptr<LocalKivoDatabase>& database() const noexcept {
    return _database;
  }
  [[nodiscard]] const std::shared_ptr<KivoApiClient>& apiClient() const noexcept { return _api; }

  // The steps below are public so tests can drive them one at a time; screens call
  // syncRecordedAudio only.

  // Inserts the missing queue items (pending, attempts 0, a fresh key, payload "{}");
  // existing items are left exactly as they are.
  QCoro::Task<void> _ensureStageQueueItems(QString noteId, QString workspaceId);
  // Marks every existing item completed without counting an attempt.
  QCoro::Task<void> _markAllStagesCompleted(QString noteId, QString workspaceId);
  // Runs, in order, every stage whose item is not completed, and stops at the first failure
  // (after recording it on the item; a refused stage also marks the local note's sync
  // status "failed"). Returns the number of transcript segments indexed by
  // the transcribe stage, 0 when it did not run.
  QCoro::Task<int> _executePendingStagesForNote(QString noteId, QString workspaceId);
  // Fetches and indexes the transcript and marks the local note "transcribed". With a
  // transcript key, a 401/403/404 on the way to the transcript counts as 0 segments.
  QCoro::Task<int> _syncTranscriptAndDetail(QString noteId, QString workspaceId,
                                            std::optional<QString> r2TranscriptKey = std::nullopt);
  // Merges the server's note detail into the local row and marks it "synced".
  QCoro::Task<void> _persistNoteDetail(NoteDetailResponse detail);
  // Fetches the note's detail and stores it. A detail whose note id or workspace differs
  // from the ones asked for is refused: nothing of it is stored, the refusal is recorded on
  // the note's "detail" queue item ("failed", TENANT_MISMATCH for another workspace, UNKNOWN
  // for another note) and the local note's sync status becomes "failed"; the
  // KivoApiException (not retryable) reaches the caller. A later sound detail marks that item
  // completed.
  QCoro::Task<void> _fetchAndPersistDetail(QString noteId, QString workspaceId);

  // "idem_" + microseconds since the Unix epoch (UTC) + "_" + a process-wide counter that
  // starts at 1, so two keys made in the same microsecond still differ.
  [[nodiscard]] static QString _defaultKeyGen();

  // One key's turn at a time: a caller enters, waits for the callers before it with the same
  // key, and holds the turn until its ticket is destroyed.
  class Ticket final {
  public:
    Ticket() = default;
    Ticket(NoteSyncEngine* engine, QString key, quint64 serial,
           std::shared_ptr<void> promise) noexcept;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

  private:
    void release() noexcept;
    NoteSyncEngine* m_engine = nullptr;
    QString m_key;
    quint64 m_serial = 0;
    std::shared_ptr<void> m_promise;
  };

private:
  struct GateTail {
    QFuture<void> done;
    quint64 serial = 0;
  };

  QCoro::Task<Ticket> _enterGate(QString key);
  void _leaveGate(const QString& key, quint64 serial);

  QCoro::Task<NoteUploadResult> _uploadAudio(
      QString audioFilePath, qint64 durationSec, qint64 originalDurationSec, QString title,
      std::optional<QString> vadOffsetMapJson, QString workspaceId,
      std::optional<QString> audioGapsJson, std::optional<QString> sourceChecksumOverride,
      NoteSourceType sourceType, std::optional<QString> uploadId);
  QCoro::Task<NoteSyncResult> _processStagesUngated(NoteUploadResult upload);
  void _emitStage(const LocalSyncQueueItem& item);
  void _emitEvent(const SyncStageEvent& event);
  void _emitUploadProgress(const SyncUploadProgress& progress);
  QCoro::Task<void> _markNoteSyncFailed(QString noteId, QString workspaceId);

  // One stage's request and what follows from it; returns the segment count for transcribe.
  QCoro::Task<int> _runStage(LocalSyncQueueItem item);
  QCoro::Task<void> _writeItemOutcome(LocalSyncQueueItem item, QString status,
                                      std::optional<QString> errorCode, bool countAttempt);

  std::shared_ptr<LocalKivoDatabase> _database;
  std::shared_ptr<KivoApiClient> _api;
  IdempotencyKeyGenerator _keyGenerator;
  std::map<QString, GateTail> _gates;
  quint64 _gateSerial = 0;
  std::vector<std::pair<int, SyncStageListener>> _stageListeners;
  std::vector<std::pair<int, SyncUploadProgressListener>> _uploadProgressListeners;
  int _nextListenerId = 0;
  // Owed uploads finished in this process, so a caller that waited on the gate learns the
  // note the first caller made.
  QHash<QString, NoteUploadResult> _finishedUploads;
};

}  // namespace kivo
