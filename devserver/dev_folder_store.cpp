// The note store's folders and summary templates, and the note's place in a folder.
#include <sqlite3.h>

#include <stdexcept>

#include "dev_http.h"
#include "dev_note_store.h"
#include "dev_sql.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

// Columns are read by position, so the SELECT in folders() must keep this order, with the note
// count last.
FolderRow readFolder(const Stmt& q) {
  FolderRow row;
  row.id = q.text(0);
  row.workspaceId = q.text(1);
  row.name = q.text(2);
  row.isShared = q.integer(3) != 0;
  row.createdBy = q.text(4);
  row.createdAtMs = q.integer(5);
  row.notesCount = q.integer(6);
  return row;
}

// The positions are those of kTemplateColumns.
TemplateRow readTemplate(const Stmt& q) {
  TemplateRow row;
  row.id = q.text(0);
  row.workspaceId = q.text(1);
  row.name = q.text(2);
  row.systemPrompt = q.text(3);
  row.createdBy = q.text(4);
  row.createdAtMs = q.integer(5);
  return row;
}

// Both template queries select this list and readTemplate() indexes into it, so reordering it
// means changing the reader as well.
constexpr const char* kTemplateColumns =
    "id, workspace_id, name, system_prompt, created_by, created_at_ms";

}  // namespace

// Data folders made before notes had folders or spoken summaries get the columns on first
// open.
void NoteStore::addColumnsIfMissing() {
  std::lock_guard lock(mutex_);
  for (const char* column : {"folder_id", "tts_key", "ai_mode_used"}) {
    Stmt info(db_, "SELECT 1 FROM pragma_table_info('notes') WHERE name = ?1");
    info.bind(1, std::string(column));
    if (info.step()) continue;
    const std::string sql = std::string("ALTER TABLE notes ADD COLUMN ") + column + " TEXT";
    Stmt alter(db_, sql.c_str());
    alter.step();
  }
}

std::vector<FolderRow> NoteStore::folders(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  // The count is a subquery rather than a join, so a folder without notes is still listed, with 0.
  // Trashed notes are not counted. The newest folder comes first, and rowid settles the order of
  // folders created in the same millisecond.
  Stmt q(db_,
         "SELECT f.id, f.workspace_id, f.name, f.is_shared, f.created_by, f.created_at_ms, "
         "(SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id AND n.workspace_id = "
         "f.workspace_id AND n.is_trashed = 0) "
         "FROM folders f WHERE f.workspace_id = ?1 ORDER BY f.created_at_ms DESC, f.rowid DESC");
  q.bind(1, workspaceId);
  std::vector<FolderRow> rows;
  while (q.step()) rows.push_back(readFolder(q));
  return rows;
}

FolderRow NoteStore::createFolder(const std::string& workspaceId, const std::string& name,
                                  bool isShared, const std::string& createdBy) {
  std::lock_guard lock(mutex_);
  FolderRow row;
  // Prefix plus at most 22 token characters, so an id is no longer than 26 characters.
  row.id = "fld_" + newOpaqueToken().substr(0, 22);
  row.workspaceId = workspaceId;
  row.name = name;
  row.isShared = isShared;
  row.createdBy = createdBy;
  row.createdAtMs = nowMs();
  // The caller gets the row built above, not one read back from the table, so the bound values and
  // the returned fields have to stay the same.
  Stmt insert(db_,
              "INSERT INTO folders(id, workspace_id, name, is_shared, created_by, created_at_ms) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind(1, row.id)
      .bind(2, row.workspaceId)
      .bind(3, row.name)
      .bind(4, static_cast<std::int64_t>(row.isShared ? 1 : 0))
      .bind(5, row.createdBy)
      .bind(6, row.createdAtMs);
  insert.step();
  return row;
}

// Checks and update share one lock and one transaction, so the folder that was found is still
// there when the note is pointed at it. The note is checked first: if both are unknown, the answer
// is noNote.
NoteStore::MoveOutcome NoteStore::moveToFolder(const std::string& workspaceId,
                                               const std::string& noteId,
                                               const std::optional<std::string>& folderId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt note(db_, "SELECT 1 FROM notes WHERE workspace_id = ?1 AND id = ?2");
  note.bind(1, workspaceId).bind(2, noteId);
  if (!note.step()) return MoveOutcome::noNote;
  if (folderId) {
    // The workspace is part of the lookup, so a folder of another workspace gives the same
    // noFolder as an id that does not exist.
    Stmt folder(db_, "SELECT 1 FROM folders WHERE workspace_id = ?1 AND id = ?2");
    folder.bind(1, workspaceId).bind(2, *folderId);
    if (!folder.step()) return MoveOutcome::noFolder;
  }
  Stmt update(db_,
              "UPDATE notes SET folder_id = ?3, updated_at_ms = ?4 "
              "WHERE workspace_id = ?1 AND id = ?2");
  update.bind(1, workspaceId).bind(2, noteId);
  // No folder means SQL NULL. It equals no folder id, so the note drops out of the counts in
  // folders().
  if (folderId) {
    update.bind(3, *folderId);
  } else {
    update.bindNull(3);
  }
  update.bind(4, nowMs());
  update.step();
  // The early returns above leave without a commit, but they have only read, so there is no change
  // to lose.
  tx.commit();
  return MoveOutcome::moved;
}

std::vector<TemplateRow> NoteStore::templates(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  // The joined text lives in a named string because c_str() points into it while the statement is
  // built.
  const std::string sql = std::string("SELECT ") + kTemplateColumns +
                          " FROM summary_templates WHERE workspace_id = ?1 "
                          "ORDER BY created_at_ms DESC, rowid DESC";
  Stmt q(db_, sql.c_str());
  q.bind(1, workspaceId);
  std::vector<TemplateRow> rows;
  while (q.step()) rows.push_back(readTemplate(q));
  return rows;
}

std::optional<TemplateRow> NoteStore::findTemplate(const std::string& workspaceId,
                                                   const std::string& templateId) {
  std::lock_guard lock(mutex_);
  const std::string sql = std::string("SELECT ") + kTemplateColumns +
                          " FROM summary_templates WHERE workspace_id = ?1 AND id = ?2";
  Stmt q(db_, sql.c_str());
  q.bind(1, workspaceId).bind(2, templateId);
  // A template held by another workspace is reported just like an unknown id, so a caller cannot
  // tell the two apart.
  if (!q.step()) return std::nullopt;
  return readTemplate(q);
}

TemplateRow NoteStore::createTemplate(const std::string& workspaceId, const std::string& name,
                                      const std::string& systemPrompt,
                                      const std::string& createdBy) {
  std::lock_guard lock(mutex_);
  TemplateRow row;
  row.id = "tpl_" + newOpaqueToken().substr(0, 22);
  row.workspaceId = workspaceId;
  row.name = name;
  row.systemPrompt = systemPrompt;
  row.createdBy = createdBy;
  row.createdAtMs = nowMs();
  // As in createFolder(), the returned row is the one bound here, including the id and the
  // creation time chosen above.
  Stmt insert(db_,
              "INSERT INTO summary_templates(id, workspace_id, name, system_prompt, created_by, "
              "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind(1, row.id)
      .bind(2, row.workspaceId)
      .bind(3, row.name)
      .bind(4, row.systemPrompt)
      .bind(5, row.createdBy)
      .bind(6, row.createdAtMs);
  insert.step();
  return row;
}

void NoteStore::setAiModeUsed(const std::string& noteId, const std::string& mode) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE notes SET ai_mode_used = ?2 WHERE id = ?1").bind(1, noteId).bind(2, mode).step();
}

NoteMetrics NoteStore::metrics(const std::string& workspaceId, std::int64_t sinceMs) {
  std::lock_guard lock(mutex_);
  NoteMetrics m;
  Stmt notes(db_,
             "SELECT COUNT(*), COALESCE(SUM(status = 'ready'), 0), "
             "COALESCE(SUM(tts_key IS NOT NULL), 0), COALESCE(SUM(ai_mode_used = 'pro'), 0), "
             "COALESCE(SUM(ai_mode_used = 'byok'), 0), "
             "COALESCE(SUM(CASE WHEN ai_mode_used = 'pro' AND updated_at_ms >= ?2 "
             "THEN duration_sec END), 0), COALESCE(SUM(updated_at_ms >= ?2), 0) "
             "FROM notes WHERE workspace_id = ?1 AND is_trashed = 0");
  notes.bind(1, workspaceId).bind(2, sinceMs);
  if (notes.step()) {
    m.notesTotal = notes.integer(0);
    m.notesReady = notes.integer(1);
    m.ttsCached = notes.integer(2);
    m.proNotes = notes.integer(3);
    m.byokNotes = notes.integer(4);
    m.proMinutesSince = (notes.integer(5) + 59) / 60;
    m.writesSince = notes.integer(6);
  }
  Stmt others(db_,
              "SELECT (SELECT COUNT(*) FROM summary_templates WHERE workspace_id = ?1), "
              "(SELECT COUNT(*) FROM folders WHERE workspace_id = ?1 AND is_shared = 1), "
              "(SELECT COUNT(*) FROM summary_templates WHERE workspace_id = ?1 AND "
              "created_at_ms >= ?2) + (SELECT COUNT(*) FROM folders WHERE workspace_id = ?1 AND "
              "created_at_ms >= ?2)");
  others.bind(1, workspaceId).bind(2, sinceMs);
  if (others.step()) {
    m.customTemplates = others.integer(0);
    m.sharedFolders = others.integer(1);
    m.writesSince += others.integer(2);
  }
  return m;
}

}  // namespace kivo::devserver
