/*
 * Keeps notes and what processing adds to them in SQLite: transcript key, summary, action items,
 * search chunks and idempotency records. A note is created as uploading, and each processing step
 * then writes its result and lifts the status in one transaction through advanceStatusLocked.
 * Public methods take mutex_ once and use the shared connection under it; helpers whose names end
 * in Locked expect it to be held already, since the mutex is not recursive. An idempotency key is
 * claimed before a run, then either given its answer or released.
 */
#include "dev_note_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "dev_http.h"
#include "dev_object_store.h"
#include "dev_sql.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

// Can be applied again to an existing database, but CREATE TABLE IF NOT EXISTS leaves an existing
// table as it is, so a column added here does not reach an older file by this script alone. UNIQUE
// (workspace_id, source_checksum) is what makes a file one note per workspace; the same file in
// two workspaces makes two notes. No foreign keys tie chunks or action items to their note.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS notes (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  created_by TEXT NOT NULL,
  title TEXT NOT NULL,
  source_type TEXT NOT NULL,
  status TEXT NOT NULL,
  duration_sec INTEGER NOT NULL,
  original_duration_sec INTEGER NOT NULL,
  audio_key TEXT NOT NULL UNIQUE,
  transcript_key TEXT,
  source_checksum TEXT NOT NULL,
  audio_size_bytes INTEGER NOT NULL,
  content_type TEXT NOT NULL,
  vad_offset_map_json TEXT,
  audio_gaps_json TEXT,
  ai_key_source_used TEXT,
  audio_uploaded INTEGER NOT NULL DEFAULT 0,
  summary_text TEXT,
  mindmap_json TEXT,
  is_trashed INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  folder_id TEXT,
  tts_key TEXT,
  UNIQUE (workspace_id, source_checksum)
);
CREATE INDEX IF NOT EXISTS notes_by_workspace ON notes(workspace_id, created_at_ms);
CREATE TABLE IF NOT EXISTS action_items (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  title TEXT NOT NULL,
  is_completed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS action_items_by_note ON action_items(note_id, position);
CREATE TABLE IF NOT EXISTS note_chunks (
  note_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  vector BLOB NOT NULL,
  PRIMARY KEY (note_id, position)
);
CREATE TABLE IF NOT EXISTS idempotency_keys (
  workspace_id TEXT NOT NULL,
  key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'done')),
  status INTEGER,
  body TEXT,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, key)
);
CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  name TEXT NOT NULL,
  is_shared INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS folders_by_workspace ON folders(workspace_id, created_at_ms);
CREATE TABLE IF NOT EXISTS summary_templates (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  name TEXT NOT NULL,
  system_prompt TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS templates_by_workspace ON summary_templates(workspace_id, created_at_ms);
-- A run that was in flight when the server stopped will never finish: let its key retry.
DELETE FROM idempotency_keys WHERE state = 'running';
)sql";

// The order is a contract with readNote, which reads by position: id is 0 and tts_key is 23. Add
// new columns at the end and extend readNote with them.
constexpr const char* kColumns =
    "id, workspace_id, created_by, title, source_type, status, duration_sec, "
    "original_duration_sec, audio_key, transcript_key, source_checksum, audio_size_bytes, "
    "content_type, vad_offset_map_json, audio_gaps_json, ai_key_source_used, audio_uploaded, "
    "summary_text, mindmap_json, is_trashed, created_at_ms, updated_at_ms, folder_id, tts_key";

// Expects a statement that selects exactly kColumns and stands on a row. Columns that may be NULL
// go through optText, so NULL stays apart from an empty string.
NoteRow readNote(const Stmt& q) {
  NoteRow row;
  row.id = q.text(0);
  row.workspaceId = q.text(1);
  row.createdBy = q.text(2);
  row.title = q.text(3);
  row.sourceType = q.text(4);
  row.status = q.text(5);
  row.durationSec = q.integer(6);
  row.originalDurationSec = q.integer(7);
  row.audioKey = q.text(8);
  row.transcriptKey = q.optText(9);
  row.sourceChecksum = q.text(10);
  row.audioSizeBytes = q.integer(11);
  row.contentType = q.text(12);
  row.vadOffsetMapJson = q.optText(13);
  row.audioGapsJson = q.optText(14);
  row.aiKeySourceUsed = q.optText(15);
  row.audioUploaded = q.integer(16) != 0;
  row.summaryText = q.optText(17);
  row.mindmapJson = q.optText(18);
  row.isTrashed = q.integer(19) != 0;
  row.createdAtMs = q.integer(20);
  row.updatedAtMs = q.integer(21);
  row.folderId = q.optText(22);
  row.ttsKey = q.optText(23);
  return row;
}

// Position in the note's life, from 0 for uploading to 4 for ready. Text that is not a known
// status gives -1, so it ranks below every real stage and any of them may replace it.
int statusRank(std::string_view status) {
  static constexpr std::array<std::string_view, 5> kOrder = {
      note_status::kUploading, note_status::kUploaded, note_status::kTranscribed,
      note_status::kSummarized, note_status::kReady};
  for (size_t i = 0; i < kOrder.size(); ++i) {
    if (kOrder[i] == status) return static_cast<int>(i);
  }
  return -1;
}

// None is stored as NULL, while an empty string stays an empty string.
void bindOptional(Stmt& q, int index, const std::optional<std::string>& value) {
  if (value) {
    q.bind(index, *value);
  } else {
    q.bindNull(index);
  }
}

}  // namespace

NoteStore::NoteStore(const std::string& dataDir) {
  db_ = openDevDatabase(dataDir, kSchema);
  // A constructor that throws never gets its destructor run, so the connection must be closed here
  // or it would leak.
  try {
    addColumnsIfMissing();
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

NoteStore::~NoteStore() {
  sqlite3_close(db_);
}

// The caller must hold mutex_. The condition is pasted into the SQL, so pass only fixed text with
// ?1 and ?2 in it and give the values as a and b. An empty b is not bound: that suits conditions
// with one parameter, and in a condition with two it leaves ?2 as NULL, which equals nothing, so
// looking up an empty note id finds no row.
std::optional<NoteRow> NoteStore::findWhereLocked(const char* where, const std::string& a,
                                                  const std::string& b) {
  const std::string sql = std::string("SELECT ") + kColumns + " FROM notes WHERE " + where;
  Stmt q(db_, sql.c_str());
  q.bind(1, a);
  if (!b.empty()) q.bind(2, b);
  if (!q.step()) return std::nullopt;
  return readNote(q);
}

// The lookup and the insert share one lock and one transaction, so no other create can slip
// between them. For an existing note the new title, durations and maps are ignored here;
// updatePendingUpload is the way to apply them.
NoteRow NoteStore::createOrFind(const NewNote& note, bool& created) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  if (auto existing = findWhereLocked("workspace_id = ?1 AND source_checksum = ?2",
                                      note.workspaceId, note.sourceChecksum)) {
    tx.commit();
    created = false;
    return *existing;
  }
  const std::int64_t now = nowMs();
  const std::string id = "note_" + newOpaqueToken().substr(0, 22);
  Stmt insert(db_,
              "INSERT INTO notes(id, workspace_id, created_by, title, source_type, status, "
              "duration_sec, original_duration_sec, audio_key, source_checksum, "
              "audio_size_bytes, content_type, vad_offset_map_json, audio_gaps_json, "
              "created_at_ms, updated_at_ms) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)");
  // The audio key is built from the new id, so it is fixed before any upload and stays the same
  // when the upload is retried. ?15 fills both timestamps, so a new note has equal created and
  // updated times.
  insert.bind(1, id)
      .bind(2, note.workspaceId)
      .bind(3, note.createdBy)
      .bind(4, note.title)
      .bind(5, note.sourceType)
      .bind(6, std::string(note_status::kUploading))
      .bind(7, note.durationSec)
      .bind(8, note.originalDurationSec)
      .bind(9, ObjectStore::audioKey(note.workspaceId, id))
      .bind(10, note.sourceChecksum)
      .bind(11, note.audioSizeBytes)
      .bind(12, note.contentType);
  bindOptional(insert, 13, note.vadOffsetMapJson);
  bindOptional(insert, 14, note.audioGapsJson);
  insert.bind(15, now);
  insert.step();
  // Reads the row back so that the caller also gets the defaults the table filled in.
  auto row = findWhereLocked("id = ?1", id, {});
  if (!row) throw std::runtime_error("note vanished after insert");
  tx.commit();
  created = true;
  return *row;
}

// The id, checksum and audio key stay as they were, so the retry writes to the same object. The
// audio_uploaded = 0 condition turns the call into a no-op once the audio has arrived, so a late
// retry cannot change the description of stored audio.
void NoteStore::updatePendingUpload(const std::string& noteId, const NewNote& note) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "UPDATE notes SET title = ?2, source_type = ?3, duration_sec = ?4, "
         "original_duration_sec = ?5, audio_size_bytes = ?6, content_type = ?7, "
         "vad_offset_map_json = ?8, audio_gaps_json = ?9, updated_at_ms = ?10 "
         "WHERE id = ?1 AND audio_uploaded = 0");
  q.bind(1, noteId)
      .bind(2, note.title)
      .bind(3, note.sourceType)
      .bind(4, note.durationSec)
      .bind(5, note.originalDurationSec)
      .bind(6, note.audioSizeBytes)
      .bind(7, note.contentType);
  bindOptional(q, 8, note.vadOffsetMapJson);
  bindOptional(q, 9, note.audioGapsJson);
  q.bind(10, nowMs());
  q.step();
}

// Both the workspace and the id must match, which keeps a note id from one workspace useless in
// another.
std::optional<NoteRow> NoteStore::find(const std::string& workspaceId, const std::string& noteId) {
  std::lock_guard lock(mutex_);
  return findWhereLocked("workspace_id = ?1 AND id = ?2", workspaceId, noteId);
}

// Not limited to a workspace; audio_key is unique, so at most one note can match.
std::optional<NoteRow> NoteStore::findByAudioKey(const std::string& audioKey) {
  std::lock_guard lock(mutex_);
  return findWhereLocked("audio_key = ?1", audioKey, {});
}

// Newest first, with the id settling ties between notes created in the same millisecond, so the
// order stays stable between calls. Trashed notes are included and carry their flag. SQLite takes
// a negative limit as no limit, so the caller must check the range.
std::vector<NoteRow> NoteStore::list(const std::string& workspaceId, int limit) {
  std::lock_guard lock(mutex_);
  const std::string sql = std::string("SELECT ") + kColumns +
                          " FROM notes WHERE workspace_id = ?1 "
                          "ORDER BY created_at_ms DESC, id DESC LIMIT ?2";
  Stmt q(db_, sql.c_str());
  q.bind(1, workspaceId).bind(2, static_cast<std::int64_t>(limit));
  std::vector<NoteRow> rows;
  while (q.step()) rows.push_back(readNote(q));
  return rows;
}

// Does not check the workspace: pass an id that came from a lookup which did.
std::vector<ActionItemRow> NoteStore::actionItems(const std::string& noteId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT id, title, is_completed FROM action_items WHERE note_id = ?1 ORDER BY position");
  q.bind(1, noteId);
  std::vector<ActionItemRow> rows;
  while (q.step()) rows.push_back({q.text(0), q.text(1), q.integer(2) != 0});
  return rows;
}

// The caller must hold mutex_ and have a transaction open for its own write. The status moves only
// to a strictly later stage: summarized (3) on a transcribed note (2) is taken, on a ready note
// (4) it is ignored. The updated time is set in both cases, which is why the callers do not set it
// themselves.
void NoteStore::advanceStatusLocked(const std::string& noteId, const char* status) {
  auto row = findWhereLocked("id = ?1", noteId, {});
  if (!row) throw std::runtime_error("note vanished");
  const std::string next = statusRank(status) > statusRank(row->status) ? status : row->status;
  Stmt q(db_, "UPDATE notes SET status = ?2, updated_at_ms = ?3 WHERE id = ?1");
  q.bind(1, noteId).bind(2, next).bind(3, nowMs());
  q.step();
}

// The flag is kept apart from the status because they answer different questions: uploading again
// for a ready note leaves the status alone, and the flag alone tells createOrFind's caller whether
// a new upload URL is due.
void NoteStore::markUploaded(const std::string& noteId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt q(db_, "UPDATE notes SET audio_uploaded = 1 WHERE id = ?1");
  q.bind(1, noteId);
  q.step();
  advanceStatusLocked(noteId, note_status::kUploaded);
  tx.commit();
}

// Overwrites an earlier transcript key, so transcribing again is allowed and does not lower the
// status.
void NoteStore::setTranscript(const std::string& noteId, const std::string& transcriptKey,
                              const std::string& aiKeySource) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt q(db_, "UPDATE notes SET transcript_key = ?2, ai_key_source_used = ?3 WHERE id = ?1");
  q.bind(1, noteId).bind(2, transcriptKey).bind(3, aiKeySource);
  q.step();
  advanceStatusLocked(noteId, note_status::kTranscribed);
  tx.commit();
}

// Replaces the summary, mind map and action items together, so a reader never sees a new text
// beside old items. In an UPDATE the right-hand sides see the old row, so the CASE compares the
// previous summary with the new one even though the same statement sets it.
void NoteStore::setSummary(const std::string& noteId, const std::string& summaryText,
                           const std::string& mindmapJson,
                           const std::vector<std::string>& actionItems,
                           const std::string& aiKeySource) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // A spoken summary of the old text no longer fits: the note forgets it when the text changes.
  Stmt q(db_,
         "UPDATE notes SET tts_key = CASE WHEN summary_text IS ?2 THEN tts_key END, "
         "summary_text = ?2, mindmap_json = ?3, ai_key_source_used = ?4 WHERE id = ?1");
  q.bind(1, noteId).bind(2, summaryText).bind(3, mindmapJson).bind(4, aiKeySource);
  q.step();
  // A new summary replaces the old one's action items; ticks on items of the same title stay.
  Stmt done(db_, "SELECT title FROM action_items WHERE note_id = ?1 AND is_completed = 1");
  done.bind(1, noteId);
  std::vector<std::string> completed;
  while (done.step()) completed.push_back(done.text(0));
  // Must come after the completed titles were collected, as the ticks are gone with these rows. An
  // empty list of new items simply leaves the note without any.
  Stmt clear(db_, "DELETE FROM action_items WHERE note_id = ?1");
  clear.bind(1, noteId);
  clear.step();
  std::int64_t position = 0;
  for (const std::string& title : actionItems) {
    Stmt insert(db_,
                "INSERT INTO action_items(id, note_id, position, title, is_completed) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
    // Titles must match exactly. With "Send report" ticked before and a new list of "Book room",
    // "Send report", the first gets position 0 and is open, the second gets position 1 and is
    // ticked. The rows have new ids, so ids from the earlier summary no longer resolve.
    const bool wasDone = std::find(completed.begin(), completed.end(), title) != completed.end();
    insert.bind(1, "ai_" + newOpaqueToken().substr(0, 22))
        .bind(2, noteId)
        .bind(3, position++)
        .bind(4, title)
        .bind(5, static_cast<std::int64_t>(wasDone ? 1 : 0));
    insert.step();
  }
  advanceStatusLocked(noteId, note_status::kSummarized);
  tx.commit();
}

// The comparison with summaryText sits in the UPDATE itself, so the summary cannot change between
// check and write. A note without a summary never matches, since NULL equals nothing.
bool NoteStore::setTtsKey(const std::string& noteId, const std::string& summaryText,
                          const std::string& ttsKey) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "UPDATE notes SET tts_key = ?3 WHERE id = ?1 AND summary_text = ?2");
  q.bind(1, noteId).bind(2, summaryText).bind(3, ttsKey);
  q.step();
  // Counts the rows of the latest change on this connection, so it must be read before mutex_ is
  // given up. Writing the same key again still counts as a match and gives true.
  return sqlite3_changes(db_) > 0;
}

// Swaps the note's whole set of chunks, numbering them from 0 in the order given. The noteId and
// noteTitle inside each chunk are not used for writing; the parameter decides the note. An empty
// list removes the old chunks and still lifts the note to ready.
void NoteStore::setChunks(const std::string& noteId, const std::vector<StoredChunk>& chunks,
                          const std::string& aiKeySource) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt clear(db_, "DELETE FROM note_chunks WHERE note_id = ?1");
  clear.bind(1, noteId);
  clear.step();
  std::int64_t position = 0;
  for (const StoredChunk& chunk : chunks) {
    Stmt insert(db_,
                "INSERT INTO note_chunks(note_id, position, text, start_ms, end_ms, vector) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, noteId)
        .bind(2, position++)
        .bind(3, chunk.text)
        .bind(4, chunk.startMs)
        .bind(5, chunk.endMs)
        .bindBlob(6, chunk.vectorBlob);
    insert.step();
  }
  Stmt source(db_, "UPDATE notes SET ai_key_source_used = ?2 WHERE id = ?1");
  source.bind(1, noteId).bind(2, aiKeySource);
  source.step();
  advanceStatusLocked(noteId, note_status::kReady);
  tx.commit();
}

// The title comes from the notes table at read time, not from the chunk. Sorting by note id after
// the creation time keeps the chunks of one note together even if two notes share a millisecond.
// All vectors are loaded into memory at once.
std::vector<StoredChunk> NoteStore::searchableChunks(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT c.note_id, n.title, c.text, c.start_ms, c.end_ms, c.vector "
         "FROM note_chunks c JOIN notes n ON n.id = c.note_id "
         "WHERE n.workspace_id = ?1 AND n.is_trashed = 0 "
         "ORDER BY n.created_at_ms DESC, c.note_id, c.position");
  q.bind(1, workspaceId);
  std::vector<StoredChunk> chunks;
  while (q.step()) {
    // The columns are selected in the member order of StoredChunk; changing either one means
    // changing both.
    chunks.push_back({q.text(0), q.text(1), q.text(2), q.integer(3), q.integer(4), q.blob(5)});
  }
  return chunks;
}

// After a fresh outcome the caller must finish with storeIdempotentAnswer or
// releaseIdempotencyKey. Otherwise the key stays running and repeats of the request get inFlight
// until the next start clears it.
IdempotencyClaim NoteStore::claimIdempotencyKey(const std::string& workspaceId,
                                                const std::string& key,
                                                const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt q(db_,
         "SELECT fingerprint, state, status, body FROM idempotency_keys "
         "WHERE workspace_id = ?1 AND key = ?2");
  q.bind(1, workspaceId).bind(2, key);
  IdempotencyClaim claim;
  if (q.step()) {
    // Compared before the state, so a different request under a used key is a mismatch even while
    // the first one is still running.
    if (q.text(0) != fingerprint) {
      claim.outcome = IdempotencyClaim::Outcome::mismatch;
    } else if (q.text(1) == "running") {
      claim.outcome = IdempotencyClaim::Outcome::inFlight;
    } else {
      claim.outcome = IdempotencyClaim::Outcome::replay;
      claim.status = static_cast<int>(q.integer(2));
      claim.body = q.text(3);
    }
    tx.commit();
    return claim;
  }
  // The running row is written under the same lock as the lookup, so of two equal requests at once
  // one gets fresh and the other inFlight. The claim returned keeps its default outcome, fresh.
  Stmt insert(db_,
              "INSERT INTO idempotency_keys(workspace_id, key, fingerprint, state, created_at_ms) "
              "VALUES (?1, ?2, ?3, 'running', ?4)");
  insert.bind(1, workspaceId).bind(2, key).bind(3, fingerprint).bind(4, nowMs());
  insert.step();
  tx.commit();
  return claim;
}

// Updates an existing claim only; without one nothing is stored. From here on the same request
// gets this status and body as a replay.
void NoteStore::storeIdempotentAnswer(const std::string& workspaceId, const std::string& key,
                                      int status, const std::string& body) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "UPDATE idempotency_keys SET state = 'done', status = ?3, body = ?4 "
         "WHERE workspace_id = ?1 AND key = ?2");
  q.bind(1, workspaceId).bind(2, key).bind(3, static_cast<std::int64_t>(status)).bind(4, body);
  q.step();
}

// Limited to running claims, so a late release cannot throw away an answer that was already
// stored.
void NoteStore::releaseIdempotencyKey(const std::string& workspaceId, const std::string& key) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "DELETE FROM idempotency_keys WHERE workspace_id = ?1 AND key = ?2 AND state = 'running'");
  q.bind(1, workspaceId).bind(2, key);
  q.step();
}

}  // namespace kivo::devserver
