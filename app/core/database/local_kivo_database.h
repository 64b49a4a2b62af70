#pragma once

#include "core/database/sql_statement.h"
#include "core/models/local_entities.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace kivo {

class DatabaseExecutor;

// The local store: notes, recording sessions and chunks, the sync queue and the offline
// transcript index, all in one SQLite file. Every operation runs on the database worker
// and resumes the awaiting coroutine on its own thread. Every operation needs a workspace
// id and fails with tenantMismatch (before any SQL) without one; SQLite failures arrive as
// DatabaseException.
class LocalKivoDatabase final {
public:
  static constexpr int schemaVersion = 1;

  // zivera_local.sqlite in the application data directory. Nothing is opened until the
  // first operation runs.
  [[nodiscard]] static std::shared_ptr<LocalKivoDatabase> openPersistent();
  // The same over any file, for tests and tools.
  [[nodiscard]] static std::shared_ptr<LocalKivoDatabase> openAt(const QString& path);

  explicit LocalKivoDatabase(std::shared_ptr<DatabaseExecutor> executor);

  LocalKivoDatabase(const LocalKivoDatabase&) = delete;
  LocalKivoDatabase& operator=(const LocalKivoDatabase&) = delete;

  [[nodiscard]] const std::shared_ptr<DatabaseExecutor>& executor() const noexcept {
    return _executor;
  }
  [[nodiscard]] QString path() const;

  // Operations still queued finish first; later ones fail with StateError.
  QCoro::Task<void> close();
  // The same, blocking; for the registry's teardown.
  void closeNow();

  QCoro::Task<void> upsertLocalNote(LocalNoteEntity note);
  QCoro::Task<std::optional<LocalNoteEntity>> getLocalNote(QString noteId, QString workspaceId);
  // The 100 most recently updated notes of the workspace, newest first.
  QCoro::Task<QList<LocalNoteEntity>> listLocalNotes(QString workspaceId);
  // Files the note in a folder, or in the workspace root when there is none (NULL). The note
  // upsert keeps a stored folder for a NULL one, so a move to the root needs this. A note the
  // store does not hold is left alone.
  QCoro::Task<void> updateLocalNoteFolder(std::optional<QString> folderId, QString noteId,
                                          QString workspaceId);

  QCoro::Task<void> createRecordingSession(LocalRecordingSessionEntity session);
  QCoro::Task<void> updateRecordingSessionStatus(QString sessionId, QString status,
                                                 QString workspaceId,
                                                 std::optional<qint64> totalRecordedMs = {},
                                                 std::optional<QString> audioGapsJson = {});
  // The rate the session's audio really has (the recorder writes a nominal one at start).
  QCoro::Task<void> updateRecordingSessionSampleRate(QString sessionId, QString workspaceId,
                                                     qint64 sampleRate);
  QCoro::Task<std::optional<LocalRecordingSessionEntity>> getRecordingSession(QString sessionId,
                                                                              QString workspaceId);
  // Newest first; an empty status list gives an empty list without touching the file.
  QCoro::Task<QList<LocalRecordingSessionEntity>> listSessionsByStatuses(QStringList statuses,
                                                                         QString workspaceId);

  // A stopped session whose audio went somewhere that answers for it: the sync engine (an
  // owed upload of the session marks this by itself), or a file the user asked for. Marked
  // once; a later mark keeps the first time.
  QCoro::Task<void> markRecordingSessionHandedOff(QString sessionId, QString workspaceId);
  // Sessions stopped ("completed") whose audio was never handed off: a crash (or a kill) hit
  // the road between the stop and the owed upload. In every workspace or only in
  // `workspaceId`, oldest first.
  QCoro::Task<QList<LocalRecordingSessionEntity>> listStrandedSessions(
      std::optional<QString> workspaceId = std::nullopt);
  // Counts one more start that begins packing the stranded session again, on disk before
  // the packing starts, and answers how many there have been (this one included); 0 when no
  // such session exists.
  QCoro::Task<qint64> countRecordingResumeAttempt(QString sessionId, QString workspaceId);

  QCoro::Task<void> commitRecordingChunk(LocalRecordingChunkEntity chunk);
  QCoro::Task<QList<LocalRecordingChunkEntity>> getCommittedChunks(QString sessionId,
                                                                   QString workspaceId);

  // On an existing (workspace, note, stage) the stored id and idempotency key stay.
  QCoro::Task<void> upsertSyncQueueItem(LocalSyncQueueItem item);
  QCoro::Task<std::optional<LocalSyncQueueItem>> getSyncQueueItem(QString noteId, QString stage,
                                                                  QString workspaceId);

  // Queue items with one of these statuses, in every workspace or only in `workspaceId`,
  // oldest update first. An empty status list gives an empty list. This and the pending-upload
  // listing below are the only reads across workspaces: the sync scheduler resumes whatever
  // any workspace is owed.
  QCoro::Task<QList<LocalSyncQueueItem>> listSyncQueueItemsByStatuses(
      QStringList statuses, std::optional<QString> workspaceId = std::nullopt);
  // Notes whose every stage completed but whose last step, storing the server's detail, did
  // not (their sync state is still "queued" or "syncing"): (workspace id, note id) pairs, in
  // every workspace or only in `workspaceId`.
  QCoro::Task<QList<std::pair<QString, QString>>> listNotesAwaitingDetail(
      std::optional<QString> workspaceId = std::nullopt);
  // The note's items, in stage order (transcribe, summarize, embed, then any other).
  QCoro::Task<QList<LocalSyncQueueItem>> listSyncQueueItemsForNote(QString noteId,
                                                                   QString workspaceId);

  // Recordings owed to the server (see LocalPendingUpload). Insert or replace by id.
  // An upload of a recording session also marks the session handed off (one transaction).
  QCoro::Task<void> upsertPendingUpload(LocalPendingUpload upload);
  QCoro::Task<std::optional<LocalPendingUpload>> getPendingUpload(QString uploadId,
                                                                  QString workspaceId);
  // Oldest first; every workspace when none is given; an empty status list lists all.
  QCoro::Task<QList<LocalPendingUpload>> listPendingUploads(
      QStringList statuses = {}, std::optional<QString> workspaceId = std::nullopt);
  QCoro::Task<void> deletePendingUpload(QString uploadId, QString workspaceId);

  // A transcript line longer than this is skipped (no spoken segment comes near it).
  static constexpr qint64 kMaxTranscriptLineBytes = 1024 * 1024;

  // Replaces the note's transcript index atomically; returns the number of segments. The
  // segments are parsed and written one by one on the database worker, inside one
  // transaction, so memory does not grow with the number of segments.
  QCoro::Task<int> indexTranscriptJsonl(QString jsonl, QString noteId, QString workspaceId);
  // The same for a transcript in a file, read on the worker in pieces: memory stays bounded
  // whatever the file's size. Lines longer than kMaxTranscriptLineBytes and lines that are
  // not UTF-8 are skipped like any other unreadable line. Only a regular file is opened
  // (no symlink, FIFO or device); FileSystemException when it cannot be read.
  QCoro::Task<int> indexTranscriptJsonlFile(QString path, QString noteId, QString workspaceId);
  // At most 25 hits, most relevant first. Throws ftsSyntaxInvalid for a query without words.
  QCoro::Task<QList<LocalTranscriptSearchHit>> searchTranscriptOffline(QString query,
                                                                       QString workspaceId);
  // Matches ranked in full below this many (or a twentieth of the segments, if more): any
  // query with a word in under 5 % of the segments is answered exactly.
  static constexpr qint64 kRankedMatchFloor = 50000;
  // The same search, saying whether the query matched so many segments that only the newest
  // of them were ranked (see kRankedMatchFloor); the hits are then the best of those.
  QCoro::Task<OfflineSearchResult> searchTranscriptOfflineRanked(
      QString query, QString workspaceId, qint64 rankedMatchFloor = kRankedMatchFloor);

  // The time stamp written into rows; see nowIso().
  [[nodiscard]] static QString _nowIso();

  // The UPDATE behind updateRecordingSessionStatus. Parameters are numbered as the SET list
  // grows: status ?1, then total_recorded_ms and audio_gaps_json only when given, then
  // updated_at, then workspace_id and session_id in the WHERE clause.
  [[nodiscard]] static SqlStatement sessionStatusUpdateStatement(
      const QString& sessionId, const QString& status, const QString& workspaceId,
      const std::optional<qint64>& totalRecordedMs, const std::optional<QString>& audioGapsJson,
      const QString& updatedAt);

private:
  static void _requireWorkspaceId(const QString& workspaceId);

  std::shared_ptr<DatabaseExecutor> _executor;
};

}  // namespace kivo
