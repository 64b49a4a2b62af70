#pragma once

#include "core/models/note_enums.h"
#include "core/models/note_models.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;
class LocalKivoDatabase;
struct LocalSyncQueueItem;

struct NoteSyncResult {
  // True when the server already held this audio for the workspace (same checksum).
  bool deduplicated = false;

  bool operator==(const NoteSyncResult&) const = default;
};

// Returns a new idempotency key on every call.
using IdempotencyKeyGenerator = std::function<QString()>;

// Turns a finished recording (an M4A on disk) into a server note and drives the server's
// processing stages for it: transcribe, summarize, embed, always in that order. Each stage
// has a row in the local sync queue that keeps its idempotency key for life, so a stage that
// completed is never sent again and a stage that failed is retried with the key of its first
// attempt. The note's server state is mirrored into local_notes and its transcript into the
// offline search index.
//
// There is no timer and no background loop: a sync runs when a caller asks for it. Every step
// runs on the calling (UI) thread's event loop; file reading and hashing run on the thread
// pool. The engine must outlive the calls it runs (the registry keeps it for the app's life).
class NoteSyncEngine final {
public:
  inline static const QString kTranscribe = QStringLiteral("transcribe");
  inline static const QString kSummarize = QStringLiteral("summarize");
  inline static const QString kEmbed = QStringLiteral("embed");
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

  // The steps below are public so tests can drive them one at a time; screens call
  // syncRecordedAudio only.

  // Inserts the missing queue items (pending, attempts 0, a fresh key, payload "{}");
  // existing items are left exactly as they are.
  QCoro::Task<void> _ensureStageQueueItems(QString noteId, QString workspaceId);
  // Marks every existing item completed without counting an attempt.
  QCoro::Task<void> _markAllStagesCompleted(QString noteId, QString workspaceId);
  // Runs, in order, every stage whose item is not completed, and stops at the first failure
  // (after recording it on the item). Returns the number of transcript segments indexed by
  // the transcribe stage, 0 when it did not run.
  QCoro::Task<int> _executePendingStagesForNote(QString noteId, QString workspaceId);
  // Fetches and indexes the transcript and marks the local note "transcribed". With a
  // transcript key, a 401/403/404 on the way to the transcript counts as 0 segments.
  QCoro::Task<int> _syncTranscriptAndDetail(QString noteId, QString workspaceId,
                                            std::optional<QString> r2TranscriptKey = std::nullopt);
  // Merges the server's note detail into the local row and marks it "synced".
  QCoro::Task<void> _persistNoteDetail(NoteDetailResponse detail);

  // "idem_" + microseconds since the Unix epoch (UTC) + "_" + a process-wide counter that
  // starts at 1, so two keys made in the same microsecond still differ.
  [[nodiscard]] static QString _defaultKeyGen();

private:
  // One stage's request and what follows from it; returns the segment count for transcribe.
  QCoro::Task<int> _runStage(LocalSyncQueueItem item);
  QCoro::Task<void> _writeItemOutcome(LocalSyncQueueItem item, QString status,
                                      std::optional<QString> errorCode, bool countAttempt);

  std::shared_ptr<LocalKivoDatabase> _database;
  std::shared_ptr<KivoApiClient> _api;
  IdempotencyKeyGenerator _keyGenerator;
};

}  // namespace kivo
