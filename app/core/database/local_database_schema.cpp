#include "core/database/local_database_schema.h"

#include "core/database/database_executor.h"
#include "core/database/sqlite_connection.h"
#include "core/errors/kivo_error.h"

#include <QLoggingCategory>

#include <string>

namespace kivo {

namespace {

// Info is the lowest level enabled by default, so the note about a failed column addition is
// logged without extra configuration.
Q_LOGGING_CATEGORY(lcDatabase, "kivo.database", QtInfoMsg)

constexpr const char* kCreateNotes = R"(CREATE TABLE IF NOT EXISTS local_notes (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  folder_id TEXT,
  title TEXT NOT NULL,
  source_type TEXT NOT NULL,
  status TEXT NOT NULL,
  duration_sec INTEGER NOT NULL DEFAULT 0,
  original_duration_sec INTEGER NOT NULL DEFAULT 0,
  source_checksum TEXT,
  local_audio_path TEXT,
  r2_audio_key TEXT,
  r2_transcript_key TEXT,
  vad_offset_map_json TEXT,
  audio_gaps_json TEXT,
  summary_text TEXT,
  mindmap_json TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  updated_at TEXT NOT NULL,
  UNIQUE (workspace_id, source_checksum)
))";

// No foreign key ties a segment to its note, so deleting a note row leaves its segments in place
// even with foreign keys switched on.
constexpr const char* kCreateSegments = R"(CREATE TABLE IF NOT EXISTS local_transcript_segments (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  segment_index INTEGER NOT NULL,
  speaker TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  confidence REAL,
  UNIQUE (workspace_id, note_id, segment_index)
))";

// This table keeps its own copy of the text and no trigger fills it, so a write to
// local_transcript_segments does not show up in searches by itself. UNINDEXED columns are stored
// and can be read back, but a MATCH only looks at speaker and text.
constexpr const char* kCreateFts =
    R"(CREATE VIRTUAL TABLE IF NOT EXISTS local_transcript_fts USING fts5(
  segment_id UNINDEXED,
  note_id UNINDEXED,
  workspace_id UNINDEXED,
  speaker,
  text,
  tokenize = 'unicode61'
))";

constexpr const char* kCreateSessions = R"(CREATE TABLE IF NOT EXISTS local_recording_sessions (
  session_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  title TEXT NOT NULL,
  source_type TEXT NOT NULL,
  status TEXT NOT NULL,
  directory_path TEXT NOT NULL,
  sample_rate INTEGER NOT NULL DEFAULT 24000,
  bitrate_kbps INTEGER NOT NULL DEFAULT 64,
  total_recorded_ms INTEGER NOT NULL DEFAULT 0,
  audio_gaps_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  handed_off_at TEXT,
  resume_attempts INTEGER NOT NULL DEFAULT 0
))";

// Files created before the column existed lack it; everywhere else this fails harmlessly.
constexpr const char* kAddTotalRecordedMs =
    "ALTER TABLE local_recording_sessions ADD COLUMN total_recorded_ms INTEGER NOT NULL DEFAULT 0";

// When the stopped recording's packed audio was handed to the sync engine (its owed upload
// recorded): a "completed" session without it was stopped but never became a note, and is
// finished at the next start.
constexpr const char* kAddHandedOffAt =
    "ALTER TABLE local_recording_sessions ADD COLUMN handed_off_at TEXT";
// Files from before the column: every session they call "completed" went to the sync engine
// or was offered again by the code of the time, so none is taken for stranded.
constexpr const char* kMarkOlderCompletedHandedOff =
    "UPDATE local_recording_sessions SET handed_off_at = updated_at "
    "WHERE status = 'completed' AND handed_off_at IS NULL";

// How often a start began packing the stopped session again: a session whose packing takes
// the process down every time is offered for recovery instead of being tried at every start.
constexpr const char* kAddResumeAttempts =
    "ALTER TABLE local_recording_sessions ADD COLUMN resume_attempts INTEGER NOT NULL DEFAULT 0";

// The (session_id, chunk_index) pair is the conflict target of the chunk upsert in
// LocalKivoDatabase. Without this constraint SQLite rejects that statement.
constexpr const char* kCreateChunks = R"(CREATE TABLE IF NOT EXISTS local_recording_chunks (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  chunk_index INTEGER NOT NULL,
  aac_path TEXT NOT NULL,
  duration_ms INTEGER NOT NULL,
  byte_length INTEGER NOT NULL,
  frame_count INTEGER NOT NULL,
  is_committed INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  UNIQUE (session_id, chunk_index)
))";

// One row per workspace, note and stage. The sync queue upsert names these three columns as its
// conflict target, so the two must change together.
constexpr const char* kCreateSyncQueue = R"(CREATE TABLE IF NOT EXISTS local_sync_queue (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  note_id TEXT NOT NULL,
  stage TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error_code TEXT,
  updated_at TEXT NOT NULL,
  UNIQUE (workspace_id, note_id, stage)
))";

// Recordings packed and owed to the server: kept until the server holds the audio.
constexpr const char* kCreatePendingUploads = R"(CREATE TABLE IF NOT EXISTS local_pending_uploads (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  session_id TEXT,
  audio_path TEXT NOT NULL,
  title TEXT NOT NULL,
  source_type TEXT NOT NULL,
  duration_sec INTEGER NOT NULL DEFAULT 0,
  original_duration_sec INTEGER NOT NULL DEFAULT 0,
  vad_offset_map_json TEXT,
  audio_gaps_json TEXT,
  source_checksum_override TEXT,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error_code TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))";

// These start with workspace_id because the queries filter on it first; the columns after it
// narrow the match further or supply the sort order.
constexpr const char* kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_local_notes_ws ON local_notes (workspace_id, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_local_seg_ws_note "
    "ON local_transcript_segments (workspace_id, note_id, segment_index)",
    "CREATE INDEX IF NOT EXISTS idx_local_rec_ws_status "
    "ON local_recording_sessions (workspace_id, status, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_local_chunks_sess "
    "ON local_recording_chunks (workspace_id, session_id, chunk_index)",
    "CREATE INDEX IF NOT EXISTS idx_local_sync_ws_status "
    "ON local_sync_queue (workspace_id, status, updated_at)",
};

bool hasColumn(SqliteConnection& connection, const char* table, const char* column) {
  const auto rows = connection.query("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2",
                                     {QString::fromLatin1(table), QString::fromLatin1(column)});
  return !rows.isEmpty();
}

// The column and the marking of the older rows land together (a savepoint nests inside the
// first open's transaction), so a crash between them cannot make old recordings look stranded.
void addHandedOffAt(SqliteConnection& connection) {
  if (hasColumn(connection, "local_recording_sessions", "handed_off_at")) return;
  connection.exec("SAVEPOINT add_handed_off_at");
  try {
    connection.exec(kAddHandedOffAt);
    connection.exec(kMarkOlderCompletedHandedOff);
    connection.exec("RELEASE add_handed_off_at");
  } catch (...) {
    connection.exec("ROLLBACK TO add_handed_off_at");
    connection.exec("RELEASE add_handed_off_at");
    throw;
  }
}

}  // namespace

namespace local_schema {

void createSchema(SqliteConnection& connection) {
  connection.exec(kCreateNotes);
  connection.exec(kCreateSegments);
  connection.exec(kCreateFts);
  connection.exec(kCreateSessions);
  try {
    connection.exec(kAddTotalRecordedMs);
  } catch (const DatabaseException& error) {
    // Normally "duplicate column name". Any other cause is ignored too: the open must not
    // fail on it, and a table that is really broken fails its first query instead.
    if (!error.message().startsWith(QStringLiteral("duplicate column name"))) {
      qCInfo(lcDatabase) << "total_recorded_ms not added:" << error.message();
    }
  }
  addHandedOffAt(connection);
  if (!hasColumn(connection, "local_recording_sessions", "resume_attempts")) {
    connection.exec(kAddResumeAttempts);
  }
  connection.exec(kCreateChunks);
  connection.exec(kCreateSyncQueue);
  connection.exec(kCreatePendingUploads);
  for (const char* createIndex : kCreateIndexes) connection.exec(createIndex);
}

// An exception here reaches the caller of the job that triggered the open. The executor drops the
// half-prepared connection, and the next job opens and prepares a new one.
void prepareConnection(SqliteConnection& connection) {
  // SQLite keeps this setting per connection and ignores changes to it inside a transaction, so it
  // must be repeated on each open and come before the transaction below.
  connection.exec("PRAGMA foreign_keys = ON");
  // A file that never had a version set reports 0, which is how a new file is recognised.
  const auto version = connection.queryOne("PRAGMA user_version")->requireInteger(u"user_version");
  if (version == 0) {
    // The version is stored in the same transaction as the tables. If creation is interrupted,
    // both roll back, the file still reads 0 and the next open starts over.
    connection.transaction([&] {
      createSchema(connection);
      connection.exec(("PRAGMA user_version = " + std::to_string(kVersion)).c_str());
    });
  }
  // Runs whatever the version was, so a file already stamped 1 still gains tables, indexes or the
  // column it lacks.
  createSchema(connection);
}

}  // namespace local_schema

// Returns before the file is opened. A bad path therefore shows up as a failure of the first
// submitted job, not here.
std::shared_ptr<DatabaseExecutor> createPersistentExecutor(const QString& path) {
  return std::make_shared<DatabaseExecutor>(path, &local_schema::prepareConnection);
}

}  // namespace kivo
