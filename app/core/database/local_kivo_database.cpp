#include "core/database/local_kivo_database.h"

#include "core/database/database_executor.h"
#include "core/database/local_database_schema.h"
#include "core/database/now_iso.h"
#include "core/errors/kivo_api_exception.h"
#include "core/paths/app_paths.h"
#include "core/paths/private_files.h"

#include <string>
#include <string_view>

namespace kivo {

namespace {

// COALESCE keeps the stored value where the new one is null. If a note has a summary and is
// upserted again with summary_text null, the summary stays, so this statement can't clear those
// columns. Only a clash on id turns into an update: a second id with the same workspace and
// checksum breaks the table's UNIQUE rule and fails. Null checksums never clash with each other.
constexpr std::string_view kUpsertNote = R"(INSERT INTO local_notes (
  id, workspace_id, folder_id, title, source_type, status, duration_sec,
  original_duration_sec, source_checksum, local_audio_path, r2_audio_key, r2_transcript_key,
  vad_offset_map_json, audio_gaps_json, summary_text, mindmap_json, sync_status, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)
ON CONFLICT(id) DO UPDATE SET
  workspace_id = excluded.workspace_id,
  folder_id = COALESCE(excluded.folder_id, local_notes.folder_id),
  title = excluded.title,
  source_type = excluded.source_type,
  status = excluded.status,
  duration_sec = excluded.duration_sec,
  original_duration_sec = excluded.original_duration_sec,
  source_checksum = COALESCE(excluded.source_checksum, local_notes.source_checksum),
  local_audio_path = COALESCE(excluded.local_audio_path, local_notes.local_audio_path),
  r2_audio_key = COALESCE(excluded.r2_audio_key, local_notes.r2_audio_key),
  r2_transcript_key = COALESCE(excluded.r2_transcript_key, local_notes.r2_transcript_key),
  vad_offset_map_json = COALESCE(excluded.vad_offset_map_json, local_notes.vad_offset_map_json),
  audio_gaps_json = COALESCE(excluded.audio_gaps_json, local_notes.audio_gaps_json),
  summary_text = COALESCE(excluded.summary_text, local_notes.summary_text),
  mindmap_json = COALESCE(excluded.mindmap_json, local_notes.mindmap_json),
  sync_status = excluded.sync_status,
  updated_at = excluded.updated_at)";

// Matching on the workspace as well as the id makes a note of another workspace look the same as a
// missing one.
constexpr std::string_view kGetNote =
    "SELECT * FROM local_notes WHERE workspace_id = ?1 AND id = ?2 LIMIT 1";

// Sets the folder directly, so null takes the note out of its folder, which the upsert's COALESCE
// can't do. updated_at stays as it was, so moving a note does not change its place in the list.
constexpr std::string_view kUpdateNoteFolder =
    "UPDATE local_notes SET folder_id = ?3 WHERE workspace_id = ?1 AND id = ?2";

// Timestamps are compared as text, so this is newest first only while they share one format that
// sorts by time.
constexpr std::string_view kListNotes =
    "SELECT * FROM local_notes WHERE workspace_id = ?1 ORDER BY updated_at DESC LIMIT ?2";
// With 130 notes in a workspace, the 30 least recently updated are left out of the list.
constexpr qint64 kNoteListLimit = 100;

// A plain insert: a session_id that already exists fails the call instead of overwriting the
// running record.
constexpr std::string_view kCreateSession = R"(INSERT INTO local_recording_sessions (
  session_id, workspace_id, title, source_type, status, directory_path, sample_rate,
  bitrate_kbps, total_recorded_ms, audio_gaps_json, created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12))";

constexpr std::string_view kGetSession =
    "SELECT * FROM local_recording_sessions WHERE workspace_id = ?1 AND session_id = ?2 LIMIT 1";

// Committing the same index of a session again replaces the file and its measurements but keeps
// the first row's id, workspace_id and created_at.
constexpr std::string_view kCommitChunk = R"(INSERT INTO local_recording_chunks (
  id, session_id, workspace_id, chunk_index, aac_path, duration_ms, byte_length, frame_count,
  is_committed, created_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
ON CONFLICT(session_id, chunk_index) DO UPDATE SET
  aac_path = excluded.aac_path,
  duration_ms = excluded.duration_ms,
  byte_length = excluded.byte_length,
  frame_count = excluded.frame_count,
  is_committed = excluded.is_committed)";

// The order matters to a caller that joins the files. Gaps in the numbering are not checked:
// indexes 0, 1 and 3 come back as three rows.
constexpr std::string_view kCommittedChunks = R"(SELECT * FROM local_recording_chunks
WHERE workspace_id = ?1 AND session_id = ?2 AND is_committed = 1
ORDER BY chunk_index ASC)";

// On conflict the stored id and idempotency_key stay, so a repeated upsert of a stage keeps its
// first key even when the item carries a new one. The payload, status, attempt count, error and
// time are replaced.
constexpr std::string_view kUpsertSyncItem = R"(INSERT INTO local_sync_queue (
  id, workspace_id, note_id, stage, idempotency_key, payload_json, status, attempts,
  last_error_code, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
ON CONFLICT(workspace_id, note_id, stage) DO UPDATE SET
  payload_json = excluded.payload_json,
  status = excluded.status,
  attempts = excluded.attempts,
  last_error_code = excluded.last_error_code,
  updated_at = excluded.updated_at)";

constexpr std::string_view kGetSyncItem = R"(SELECT * FROM local_sync_queue
WHERE workspace_id = ?1 AND note_id = ?2 AND stage = ?3 LIMIT 1)";

// The CASE sorts by pipeline step, since by name embed would come before transcribe. A stage not
// named here ranks 3 and comes last, by name.
constexpr std::string_view kNoteSyncItems = R"(SELECT * FROM local_sync_queue
WHERE workspace_id = ?1 AND note_id = ?2
ORDER BY CASE stage WHEN 'transcribe' THEN 0 WHEN 'summarize' THEN 1 WHEN 'embed' THEN 2
  ELSE 3 END, stage)";

// Only the audio path and the progress columns change on conflict. Title, durations, gaps,
// checksum override and created_at keep the values of the first insert, whatever a later call
// passes.
constexpr std::string_view kUpsertPendingUpload = R"(INSERT INTO local_pending_uploads (
  id, workspace_id, session_id, audio_path, title, source_type, duration_sec,
  original_duration_sec, vad_offset_map_json, audio_gaps_json, source_checksum_override, status,
  attempts, last_error_code, created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)
ON CONFLICT(id) DO UPDATE SET
  audio_path = excluded.audio_path,
  status = excluded.status,
  attempts = excluded.attempts,
  last_error_code = excluded.last_error_code,
  updated_at = excluded.updated_at)";

// The owed upload of a recording session is its hand-off: from then on the sync engine
// answers for the audio.
constexpr std::string_view kMarkSessionHandedOff = R"(UPDATE local_recording_sessions
SET handed_off_at = COALESCE(handed_off_at, ?3)
WHERE workspace_id = ?1 AND session_id = ?2)";

constexpr std::string_view kGetPendingUpload =
    "SELECT * FROM local_pending_uploads WHERE workspace_id = ?1 AND id = ?2 LIMIT 1";

// Removes the row only; the file at audio_path is left to the caller.
constexpr std::string_view kDeletePendingUpload =
    "DELETE FROM local_pending_uploads WHERE workspace_id = ?1 AND id = ?2";

// Each job below is a named local before it is awaited: GCC 12 destroys a closure (or any
// aggregate) temporary created inside a co_await expression twice, which frees captured
// strings under the worker's feet.

// "?n" for the n-th parameter.
std::string placeholder(qsizetype number) {
  // Numbers start at 1, as SQLite's do. Callers append the value first and pass the new list size,
  // so the third value gives "?3".
  std::string text(1, '?');
  text.append(std::to_string(number));
  return text;
}

// Turns no rows into nullopt, so a missing record is a normal result and not an error.
template <typename Entity>
std::optional<Entity> firstEntity(const QList<SqlRow>& rows) {
  if (rows.isEmpty()) return std::nullopt;
  return Entity::fromRow(rows.first());
}

// Keeps the order of the rows, so the sort order of the SQL is the order the caller sees.
template <typename Entity>
QList<Entity> entities(const QList<SqlRow>& rows) {
  QList<Entity> mapped;
  mapped.reserve(rows.size());
  for (const SqlRow& row : rows) mapped.append(Entity::fromRow(row));
  return mapped;
}

// `column IN (?n, …)` over the statement's next parameters.
void appendInList(SqlStatement& statement, const char* column, const QStringList& values) {
  // With one value already bound and two given, this writes "status IN (?2, ?3)". Values go in as
  // parameters, never as text; the column name goes in as it is and must be a constant from the
  // code.
  statement.sql += column;
  statement.sql += " IN (";
  // A flag, not the size of the value list, decides on the comma, because that list may already
  // hold the workspace id.
  bool first = true;
  for (const QString& value : values) {
    if (!first) statement.sql += ", ";
    first = false;
    // Appending before numbering makes the new size equal to this value's parameter number.
    statement.values.append(value);
    statement.sql += placeholder(statement.values.size());
  }
  statement.sql += ")";
}

}  // namespace

// The directory is created first and the rights are narrowed before an executor exists, so no
// connection is open while the files are adjusted. The result of the narrowing is discarded, so it
// doesn't stop the open.
std::shared_ptr<LocalKivoDatabase> LocalKivoDatabase::openPersistent() {
  const QString path = paths::ensureAppDataDir() + QStringLiteral("/zivera_local.sqlite");
  // SQLite gives its journal and WAL files the rights of the database file, which the
  // connection creates private; files an older version made under the umask are narrowed.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    (void)paths::tightenPrivateFile(path + QLatin1String(suffix));
  }
  return openAt(path);
}

// Starts the worker but does not open the file. A failure to open it arrives with the first query
// or write.
std::shared_ptr<LocalKivoDatabase> LocalKivoDatabase::openAt(const QString& path) {
  return std::make_shared<LocalKivoDatabase>(createPersistentExecutor(path));
}

LocalKivoDatabase::LocalKivoDatabase(std::shared_ptr<DatabaseExecutor> executor)
    : _executor(std::move(executor)) {}

QString LocalKivoDatabase::path() const {
  return _executor->path();
}

// The local copy of the pointer keeps the executor alive while this coroutine is suspended, even
// if the database object is destroyed in the meantime.
QCoro::Task<void> LocalKivoDatabase::close() {
  auto executor = _executor;
  co_await executor->close();
}

// Blocks the calling thread until the jobs already queued have run and the worker has stopped.
void LocalKivoDatabase::closeNow() {
  _executor->closeNow();
}

// Stamps session status updates; the other writes store the timestamps the caller put in the
// entity.
QString LocalKivoDatabase::_nowIso() {
  return nowIso();
}

// Blank ids, such as a run of spaces, are refused before anything is queued. Trimming is only for
// the test: the id goes to SQL as given. In the coroutine methods the exception reaches the caller
// when the task is awaited.
void LocalKivoDatabase::_requireWorkspaceId(const QString& workspaceId) {
  if (workspaceId.trimmed().isEmpty()) {
    throw KivoApiException(
        ErrorCode::tenantMismatch, 403,
        QStringLiteral("Parameter workspace_id wajib disertakan untuk isolasi tenant."),
        QStringLiteral("local_db"), false);
  }
}

// Takes the note by value, as the job outlives the caller's arguments.
QCoro::Task<void> LocalKivoDatabase::upsertLocalNote(LocalNoteEntity note) {
  _requireWorkspaceId(note.workspaceId);
  // The check above must come first: once the note is moved into the job, its workspaceId can no
  // longer be relied on.
  auto job = [note = std::move(note)](SqliteConnection& db) {
    // Values bind by position, so this list must follow ?1 to ?18 of kUpsertNote exactly. Most are
    // text, and two swapped fields would be stored without an error.
    db.execute(
        kUpsertNote,
        {note.id, note.workspaceId, sqlText(note.folderId), note.title, note.sourceType,
         note.status, note.durationSec, note.originalDurationSec, sqlText(note.sourceChecksum),
         sqlText(note.localAudioPath), sqlText(note.r2AudioKey), sqlText(note.r2TranscriptKey),
         sqlText(note.vadOffsetMapJson), sqlText(note.audioGapsJson), sqlText(note.summaryText),
         sqlText(note.mindmapJson), note.syncStatus, note.updatedAt});
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<std::optional<LocalNoteEntity>> LocalKivoDatabase::getLocalNote(QString noteId,
                                                                            QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  // The SQL wants the workspace first, the reverse of this method's parameters. Both are strings,
  // so a swap would compile and simply find nothing.
  auto job = [noteId, workspaceId](SqliteConnection& db) {
    return firstEntity<LocalNoteEntity>(db.query(kGetNote, {workspaceId, noteId}));
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<QList<LocalNoteEntity>> LocalKivoDatabase::listLocalNotes(QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [workspaceId](SqliteConnection& db) {
    return entities<LocalNoteEntity>(db.query(kListNotes, {workspaceId, kNoteListLimit}));
  };
  co_return co_await _executor->submit(std::move(job));
}

// nullopt takes the note out of its folder. An unknown note, or one of another workspace, matches
// no row and the call still succeeds.
QCoro::Task<void> LocalKivoDatabase::updateLocalNoteFolder(std::optional<QString> folderId,
                                                           QString noteId, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [folderId, noteId, workspaceId](SqliteConnection& db) {
    db.execute(kUpdateNoteFolder, {workspaceId, noteId, sqlText(folderId)});
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<void> LocalKivoDatabase::createRecordingSession(LocalRecordingSessionEntity session) {
  _requireWorkspaceId(session.workspaceId);
  auto job = [session = std::move(session)](SqliteConnection& db) {
    db.execute(kCreateSession, {session.sessionId, session.workspaceId, session.title,
                                session.sourceType, session.status, session.directoryPath,
                                session.sampleRate, session.bitrateKbps, session.totalRecordedMs,
                                session.audioGapsJson, session.createdAt, session.updatedAt});
  };
  co_await _executor->submit(std::move(job));
}

// Builds the UPDATE from the fields that were given, numbering parameters as it goes. With no
// optional field it reads status ?1, updated_at ?2, workspace_id ?3, session_id ?4; giving
// totalRecordedMs puts it at ?2 and moves the last three to ?3, ?4 and ?5.
SqlStatement LocalKivoDatabase::sessionStatusUpdateStatement(
    const QString& sessionId, const QString& status, const QString& workspaceId,
    const std::optional<qint64>& totalRecordedMs, const std::optional<QString>& audioGapsJson,
    const QString& updatedAt) {
  SqlStatement statement{"UPDATE local_recording_sessions SET ", {}};
  // Use it once per statement. Two calls in one expression could run in either order, and the
  // values would then no longer line up with the columns in a predictable way.
  auto bind = [&statement](SqlValue value) {
    statement.values.append(std::move(value));
    return placeholder(statement.values.size());
  };
  statement.sql += "status = " + bind(status);
  // Tests whether a value is present, not whether it is nonzero, so a total of 0 is written while
  // nullopt leaves the column alone.
  if (totalRecordedMs) statement.sql += ", total_recorded_ms = " + bind(*totalRecordedMs);
  if (audioGapsJson) statement.sql += ", audio_gaps_json = " + bind(*audioGapsJson);
  statement.sql += ", updated_at = " + bind(updatedAt);
  statement.sql += " WHERE workspace_id = " + bind(workspaceId);
  statement.sql += " AND session_id = " + bind(sessionId);
  return statement;
}

QCoro::Task<void> LocalKivoDatabase::updateRecordingSessionStatus(
    QString sessionId, QString status, QString workspaceId, std::optional<qint64> totalRecordedMs,
    std::optional<QString> audioGapsJson) {
  _requireWorkspaceId(workspaceId);
  // The time is taken when the method is called, so updated_at doesn't include any wait behind
  // earlier jobs.
  SqlStatement update = sessionStatusUpdateStatement(sessionId, status, workspaceId,
                                                     totalRecordedMs, audioGapsJson, _nowIso());
  auto job = [update = std::move(update)](SqliteConnection& db) {
    db.execute(update.sql, update.values);
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<std::optional<LocalRecordingSessionEntity>> LocalKivoDatabase::getRecordingSession(
    QString sessionId, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [sessionId, workspaceId](SqliteConnection& db) {
    return firstEntity<LocalRecordingSessionEntity>(
        db.query(kGetSession, {workspaceId, sessionId}));
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<QList<LocalRecordingSessionEntity>> LocalKivoDatabase::listSessionsByStatuses(
    QStringList statuses, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  // No statuses means no sessions, answered without going to the worker.
  if (statuses.isEmpty()) co_return {};
  SqlStatement select{
      "SELECT * FROM local_recording_sessions WHERE workspace_id = ?1 AND status IN (",
      {workspaceId}};
  for (const QString& status : statuses) {
    // The workspace id already fills slot 1, so a size above 1 means a status came before. Two
    // statuses give "IN (?2, ?3)".
    if (select.values.size() > 1) select.sql += ", ";
    select.values.append(status);
    select.sql += placeholder(select.values.size());
  }
  select.sql += ") ORDER BY updated_at DESC";
  auto job = [select = std::move(select)](SqliteConnection& db) {
    return entities<LocalRecordingSessionEntity>(db.query(select.sql, select.values));
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<void> LocalKivoDatabase::updateRecordingSessionSampleRate(QString sessionId,
                                                                      QString workspaceId,
                                                                      qint64 sampleRate) {
  _requireWorkspaceId(workspaceId);
  const QString now = _nowIso();
  auto job = [sessionId, workspaceId, sampleRate, now](SqliteConnection& db) {
    db.execute(
        "UPDATE local_recording_sessions SET sample_rate = ?3, updated_at = ?4 "
        "WHERE workspace_id = ?1 AND session_id = ?2",
        {workspaceId, sessionId, sampleRate, now});
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<void> LocalKivoDatabase::markRecordingSessionHandedOff(QString sessionId,
                                                                   QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  const QString now = _nowIso();
  auto job = [sessionId, workspaceId, now](SqliteConnection& db) {
    db.execute(kMarkSessionHandedOff, {workspaceId, sessionId, now});
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<QList<LocalRecordingSessionEntity>> LocalKivoDatabase::listStrandedSessions(
    std::optional<QString> workspaceId) {
  if (workspaceId) _requireWorkspaceId(*workspaceId);
  SqlStatement select{
      "SELECT * FROM local_recording_sessions WHERE status = 'completed' AND "
      "handed_off_at IS NULL",
      {}};
  if (workspaceId) {
    select.values.append(*workspaceId);
    select.sql += " AND workspace_id = ?1";
  }
  select.sql += " ORDER BY updated_at ASC, session_id ASC";
  auto job = [select = std::move(select)](SqliteConnection& db) {
    return entities<LocalRecordingSessionEntity>(db.query(select.sql, select.values));
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<qint64> LocalKivoDatabase::countRecordingResumeAttempt(QString sessionId,
                                                                   QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [sessionId, workspaceId](SqliteConnection& db) -> qint64 {
    const auto rows = db.query(
        "UPDATE local_recording_sessions SET resume_attempts = resume_attempts + 1 "
        "WHERE workspace_id = ?1 AND session_id = ?2 RETURNING resume_attempts",
        {workspaceId, sessionId});
    return rows.isEmpty() ? 0 : rows.first().requireInteger(u"resume_attempts");
  };
  co_return co_await _executor->submit(std::move(job));
}

// Can be repeated for the same session and index: the later call replaces the stored file details,
// so retrying a commit adds no second row.
QCoro::Task<void> LocalKivoDatabase::commitRecordingChunk(LocalRecordingChunkEntity chunk) {
  _requireWorkspaceId(chunk.workspaceId);
  auto job = [chunk = std::move(chunk)](SqliteConnection& db) {
    // The flag is stored as the integer 1 or 0, and getCommittedChunks selects on exactly 1.
    db.execute(kCommitChunk, {chunk.id, chunk.sessionId, chunk.workspaceId, chunk.chunkIndex,
                              chunk.aacPath, chunk.durationMs, chunk.byteLength, chunk.frameCount,
                              qint64{chunk.isCommitted ? 1 : 0}, chunk.createdAt});
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<QList<LocalRecordingChunkEntity>> LocalKivoDatabase::getCommittedChunks(
    QString sessionId, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [sessionId, workspaceId](SqliteConnection& db) {
    return entities<LocalRecordingChunkEntity>(
        db.query(kCommittedChunks, {workspaceId, sessionId}));
  };
  co_return co_await _executor->submit(std::move(job));
}

// An item is identified by workspace, note and stage. If that row exists its id is kept, so
// item.id may differ from what a later read returns.
QCoro::Task<void> LocalKivoDatabase::upsertSyncQueueItem(LocalSyncQueueItem item) {
  _requireWorkspaceId(item.workspaceId);
  auto job = [item = std::move(item)](SqliteConnection& db) {
    db.execute(kUpsertSyncItem, {item.id, item.workspaceId, item.noteId, item.stage,
                                 item.idempotencyKey, item.payloadJson, item.status, item.attempts,
                                 sqlText(item.lastErrorCode), item.updatedAt});
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<std::optional<LocalSyncQueueItem>> LocalKivoDatabase::getSyncQueueItem(
    QString noteId, QString stage, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [noteId, stage, workspaceId](SqliteConnection& db) {
    return firstEntity<LocalSyncQueueItem>(db.query(kGetSyncItem, {workspaceId, noteId, stage}));
  };
  co_return co_await _executor->submit(std::move(job));
}

// Without a workspace this covers the queue of every workspace. A blank id is still refused, so an
// empty string can't widen the search by accident.
QCoro::Task<QList<LocalSyncQueueItem>> LocalKivoDatabase::listSyncQueueItemsByStatuses(
    QStringList statuses, std::optional<QString> workspaceId) {
  if (workspaceId) _requireWorkspaceId(*workspaceId);
  if (statuses.isEmpty()) co_return {};
  SqlStatement select{"SELECT * FROM local_sync_queue WHERE ", {}};
  // The workspace must be bound before the list is added, because the text fixes it at ?1. The
  // statuses then start at ?2, or at ?1 when there is no workspace.
  if (workspaceId) {
    select.values.append(*workspaceId);
    select.sql += "workspace_id = ?1 AND ";
  }
  appendInList(select, "status", statuses);
  // Longest untouched first, with the id breaking ties so that equal timestamps come back in a
  // stable order.
  select.sql += " ORDER BY updated_at ASC, id ASC";
  auto job = [select = std::move(select)](SqliteConnection& db) {
    return entities<LocalSyncQueueItem>(db.query(select.sql, select.values));
  };
  co_return co_await _executor->submit(std::move(job));
}

// Finds notes still marked queued or syncing although their queue work is done: at least one queue
// row, and none with a status other than completed.
QCoro::Task<QList<std::pair<QString, QString>>> LocalKivoDatabase::listNotesAwaitingDetail(
    std::optional<QString> workspaceId) {
  if (workspaceId) _requireWorkspaceId(*workspaceId);
  // Both subqueries are needed. A note with no queue rows passes NOT EXISTS, as nothing
  // contradicts it, and only EXISTS keeps it out. A note with two completed rows is returned; one
  // completed and one failed row excludes it.
  SqlStatement select{
      "SELECT n.workspace_id, n.id FROM local_notes n "
      "WHERE n.sync_status IN ('queued', 'syncing') "
      "AND EXISTS (SELECT 1 FROM local_sync_queue q "
      "WHERE q.workspace_id = n.workspace_id AND q.note_id = n.id) "
      "AND NOT EXISTS (SELECT 1 FROM local_sync_queue q WHERE q.workspace_id = n.workspace_id "
      "AND q.note_id = n.id AND q.status <> 'completed')",
      {}};
  if (workspaceId) {
    select.values.append(*workspaceId);
    select.sql += " AND n.workspace_id = ?1";
  }
  select.sql += " ORDER BY n.updated_at ASC, n.id ASC";
  auto job = [select = std::move(select)](SqliteConnection& db) {
    QList<std::pair<QString, QString>> notes;
    // Columns are read by name, so the two names must stay in step with the SELECT list above.
    for (const SqlRow& row : db.query(select.sql, select.values)) {
      notes.append({row.requireText(u"workspace_id"), row.requireText(u"id")});
    }
    return notes;
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<QList<LocalSyncQueueItem>> LocalKivoDatabase::listSyncQueueItemsForNote(
    QString noteId, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [noteId, workspaceId](SqliteConnection& db) {
    return entities<LocalSyncQueueItem>(db.query(kNoteSyncItems, {workspaceId, noteId}));
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<void> LocalKivoDatabase::upsertPendingUpload(LocalPendingUpload upload) {
  _requireWorkspaceId(upload.workspaceId);
  auto job = [upload = std::move(upload)](SqliteConnection& db) {
    // One transaction: a crash cannot leave the session looking stranded while its upload is
    // owed, nor handed off without an upload.
    db.transaction([&] {
      db.execute(kUpsertPendingUpload,
                 {upload.id, upload.workspaceId, sqlText(upload.sessionId), upload.audioPath,
                  upload.title, upload.sourceType, upload.durationSec, upload.originalDurationSec,
                  sqlText(upload.vadOffsetMapJson), sqlText(upload.audioGapsJson),
                  sqlText(upload.sourceChecksumOverride), upload.status, upload.attempts,
                  sqlText(upload.lastErrorCode), upload.createdAt, upload.updatedAt});
      if (upload.sessionId && !upload.sessionId->isEmpty()) {
        db.execute(kMarkSessionHandedOff,
                   {upload.workspaceId, *upload.sessionId, upload.updatedAt});
      }
    });
  };
  co_await _executor->submit(std::move(job));
}

QCoro::Task<std::optional<LocalPendingUpload>> LocalKivoDatabase::getPendingUpload(
    QString uploadId, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [uploadId, workspaceId](SqliteConnection& db) {
    return firstEntity<LocalPendingUpload>(db.query(kGetPendingUpload, {workspaceId, uploadId}));
  };
  co_return co_await _executor->submit(std::move(job));
}

// An empty status list means no filter here and returns uploads of any status, unlike the session
// and sync queue listings, where it returns nothing.
QCoro::Task<QList<LocalPendingUpload>> LocalKivoDatabase::listPendingUploads(
    QStringList statuses, std::optional<QString> workspaceId) {
  if (workspaceId) _requireWorkspaceId(*workspaceId);
  // The constant condition lets either filter start with AND, whether or not the other is present.
  // With a workspace and two statuses the text ends in "1 = 1 AND workspace_id = ?1 AND status IN
  // (?2, ?3)".
  SqlStatement select{"SELECT * FROM local_pending_uploads WHERE 1 = 1", {}};
  if (workspaceId) {
    select.values.append(*workspaceId);
    select.sql += " AND workspace_id = ?1";
  }
  if (!statuses.isEmpty()) {
    select.sql += " AND ";
    appendInList(select, "status", statuses);
  }
  // Sorted by creation time, which the upsert never changes, so a retried upload keeps its place
  // in the queue.
  select.sql += " ORDER BY created_at ASC, id ASC";
  auto job = [select = std::move(select)](SqliteConnection& db) {
    return entities<LocalPendingUpload>(db.query(select.sql, select.values));
  };
  co_return co_await _executor->submit(std::move(job));
}

// Deleting an upload that is already gone matches no row and succeeds, so the call can be
// repeated.
QCoro::Task<void> LocalKivoDatabase::deletePendingUpload(QString uploadId, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [uploadId, workspaceId](SqliteConnection& db) {
    db.execute(kDeletePendingUpload, {workspaceId, uploadId});
  };
  co_await _executor->submit(std::move(job));
}

}  // namespace kivo
