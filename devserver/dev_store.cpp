#include "dev_store.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "dev_clock.h"
#include "dev_sql.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('personal', 'office')),
  domain TEXT,
  can_use_pro INTEGER NOT NULL,
  can_use_byok INTEGER NOT NULL,
  allow_desktop_system_audio INTEGER NOT NULL,
  position INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS memberships (
  user_id TEXT NOT NULL REFERENCES users(id),
  workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  role TEXT NOT NULL,
  PRIMARY KEY (user_id, workspace_id)
);
CREATE TABLE IF NOT EXISTS pro_quota (
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  daily_pro_quota_mins INTEGER NOT NULL,
  used_pro_mins INTEGER NOT NULL DEFAULT 0,
  usage_date TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id),
  workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  access_hash TEXT NOT NULL UNIQUE,
  refresh_hash TEXT NOT NULL UNIQUE,
  access_expires_at_ms INTEGER NOT NULL,
  refresh_expires_at_ms INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL,
  revoked_at_ms INTEGER,
  replaced_by INTEGER REFERENCES sessions(id)
);
CREATE TABLE IF NOT EXISTS workspace_ai (
  workspace_id TEXT PRIMARY KEY REFERENCES workspaces(id),
  active_ai_mode TEXT NOT NULL CHECK (active_ai_mode IN ('pro', 'byok')),
  key_tier TEXT NOT NULL,
  -- SHA-256 of the key and its masked preview: the key itself is never kept.
  byok_key_hash TEXT,
  byok_masked_preview TEXT,
  byok_key_version INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS admin_audit_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  workspace_id TEXT NOT NULL,
  actor_user_id TEXT NOT NULL,
  action TEXT NOT NULL,
  target_user_id TEXT,
  target_resource_id TEXT,
  before_json TEXT,
  after_json TEXT,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS admin_audit_log_by_workspace ON admin_audit_log(workspace_id, seq);
CREATE TABLE IF NOT EXISTS key_tests (
  workspace_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS key_tests_by_workspace ON key_tests(workspace_id, at_ms);
CREATE TABLE IF NOT EXISTS live_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  note_id TEXT NOT NULL,
  token_version INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL
);
)sql";

// Columns later versions added to the first tables; a data folder of an older server gains
// them with these defaults.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"users", "email", "TEXT"},
    {"users", "created_at_ms", "INTEGER NOT NULL DEFAULT 0"},
    // The session generation: sessions carry the one they were issued under and stop working
    // once the member's moves on.
    {"memberships", "token_version", "INTEGER NOT NULL DEFAULT 1"},
    {"memberships", "pro_policy", "TEXT NOT NULL DEFAULT 'inherit'"},
    {"memberships", "byok_policy", "TEXT NOT NULL DEFAULT 'inherit'"},
    {"memberships", "created_at_ms", "INTEGER NOT NULL DEFAULT 0"},
    {"memberships", "updated_at_ms", "INTEGER NOT NULL DEFAULT 0"},
    {"sessions", "token_version", "INTEGER NOT NULL DEFAULT 1"},
};

}  // namespace

DevStore::DevStore(const std::string& dataDir) {
  db_ = openDevDatabase(dataDir);
  try {
    exec("PRAGMA journal_mode=WAL");
    // SQLite applies this setting per connection and ignores it inside a transaction, so it has to
    // run before seed() opens one.
    exec("PRAGMA foreign_keys=ON");
    migrate();
    seed();
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the connection must be closed
    // here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

DevStore::~DevStore() {
  sqlite3_close(db_);
}

void DevStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocates the message and may leave it null. It is copied first so that the buffer
    // can be freed before the throw.
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error(std::string("sqlite: ") + message);
  }
}

void DevStore::migrate() {
  exec(kSchema);
  addColumnsIfMissing();
  exec("CREATE UNIQUE INDEX IF NOT EXISTS users_by_email ON users(email)");
}

void DevStore::addColumnsIfMissing() {
  for (const AddedColumn& added : kAddedColumns) {
    const std::string info =
        std::string("SELECT 1 FROM pragma_table_info('") + added.table + "') WHERE name = ?1";
    Stmt q(db_, info.c_str());
    q.bind(1, std::string(added.column));
    if (q.step()) continue;
    const std::string alter = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " +
                              added.column + " " + added.definition;
    exec(alter.c_str());
  }
}

void DevStore::seed() {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt(db_, "INSERT OR IGNORE INTO users(id, display_name) VALUES (?1, ?2)")
      .bind(1, std::string(kDevUserId))
      .bind(2, std::string("Dev User"))
      .step();
  Stmt(db_, "UPDATE users SET email = ?2 WHERE id = ?1 AND email IS NULL")
      .bind(1, std::string(kDevUserId))
      .bind(2, std::string(kDevUserEmail))
      .step();
  struct Seed {
    const char* id;
    const char* slug;
    const char* name;
    const char* type;
    const char* domain;
    bool pro;
  };
  const Seed seeds[] = {
      {"ws_personal", "personal", "Personal Workspace", "personal", nullptr, false},
      {"ws_office", "palomir-id", "Palomir Office", "office", "palomir.co.id", true},
      {"ws_orvelle", "orvelle-id", "Orvelle Office", "office", "orvelle.co.id", true},
  };
  std::int64_t position = 0;
  for (const Seed& s : seeds) {
    Stmt insert(db_,
                "INSERT OR IGNORE INTO workspaces(id, slug, name, type, domain, can_use_pro, "
                "can_use_byok, allow_desktop_system_audio, position) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, ?7)");
    insert.bind(1, std::string(s.id)).bind(2, std::string(s.slug)).bind(3, std::string(s.name));
    insert.bind(4, std::string(s.type));
    if (s.domain) {
      insert.bind(5, std::string(s.domain));
    } else {
      insert.bindNull(5);
    }
    insert.bind(6, std::int64_t{s.pro ? 1 : 0}).bind(7, position++).step();
    Stmt(db_,
         "INSERT OR IGNORE INTO memberships(user_id, workspace_id, role) VALUES (?1, ?2, 'owner')")
        .bind(1, std::string(kDevUserId))
        .bind(2, std::string(s.id))
        .step();
    Stmt(db_,
         "INSERT OR IGNORE INTO workspace_ai(workspace_id, active_ai_mode, key_tier) "
         "VALUES (?1, ?2, 'unknown')")
        .bind(1, std::string(s.id))
        .bind(2, std::string(s.pro ? "pro" : "byok"))
        .step();
  }
  // Memberships from before they carried times join now.
  Stmt(db_, "UPDATE memberships SET created_at_ms = ?1, updated_at_ms = ?1 WHERE created_at_ms = 0")
      .bind(1, nowMs())
      .step();
  Stmt(db_,
       "INSERT OR IGNORE INTO pro_quota(user_id, daily_pro_quota_mins, used_pro_mins, usage_date) "
       "VALUES (?1, ?2, 0, ?3)")
      .bind(1, std::string(kDevUserId))
      .bind(2, kDailyProQuotaMins)
      .bind(3, utcDate(0))
      .step();
  tx.commit();
}

// Caller holds mutex_. Code already under the lock must use this rather than isMember, since
// std::mutex cannot be locked twice by one thread.
bool DevStore::isMemberLocked(const std::string& userId, const std::string& workspaceId) {
  Stmt q(db_, "SELECT 1 FROM memberships WHERE user_id = ?1 AND workspace_id = ?2");
  q.bind(1, userId).bind(2, workspaceId);
  return q.step();
}

bool DevStore::isMember(const std::string& userId, const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  return isMemberLocked(userId, workspaceId);
}

SessionTokens DevStore::insertSessionLocked(const std::string& userId,
                                            const std::string& workspaceId,
                                            std::int64_t accessTtlSec) {
  SessionTokens tokens{newOpaqueToken(), newOpaqueToken(), accessTtlSec, userId, workspaceId};
  const std::int64_t now = nowMs();
  // Issued under the member's current session generation.
  Stmt(db_,
       "INSERT INTO sessions(user_id, workspace_id, access_hash, refresh_hash, "
       "access_expires_at_ms, refresh_expires_at_ms, created_at_ms, token_version) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, (SELECT token_version FROM memberships "
       "WHERE user_id = ?1 AND workspace_id = ?2))")
      .bind(1, userId)
      .bind(2, workspaceId)
      .bind(3, sha256Hex(tokens.accessToken))
      .bind(4, sha256Hex(tokens.refreshToken))
      .bind(5, now + accessTtlSec * 1000)
      .bind(6, now + kRefreshTtlSec * 1000)
      .bind(7, now)
      .step();
  return tokens;
}

SessionTokens DevStore::mintSession(const std::string& userId, const std::string& workspaceId,
                                    std::int64_t accessTtlSec) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // Checked under the same lock and transaction as the insert, so no other thread can change the
  // membership in between.
  if (!isMemberLocked(userId, workspaceId)) {
    throw std::invalid_argument("user " + userId + " is no member of workspace " + workspaceId);
  }
  SessionTokens tokens = insertSessionLocked(userId, workspaceId, accessTtlSec);
  tx.commit();
  return tokens;
}

std::optional<SessionInfo> DevStore::authenticate(const std::string& accessToken) {
  if (accessToken.empty()) return std::nullopt;
  const std::string hash = sha256Hex(accessToken);
  std::lock_guard lock(mutex_);
  // Only while the user is still a member and the session belongs to the member's current
  // generation.
  Stmt q(db_,
         "SELECT s.id, s.user_id, s.workspace_id, s.access_hash FROM sessions s "
         "JOIN memberships m ON m.user_id = s.user_id AND m.workspace_id = s.workspace_id "
         "AND m.token_version = s.token_version "
         "WHERE s.access_hash = ?1 AND s.revoked_at_ms IS NULL AND s.access_expires_at_ms > ?2");
  q.bind(1, hash).bind(2, nowMs());
  if (!q.step() || !constantTimeEquals(q.text(3), hash)) return std::nullopt;
  return SessionInfo{q.integer(0), q.text(1), q.text(2)};
}

RotateResult DevStore::rotate(const std::string& refreshToken, const std::string& expectedWorkspace,
                              std::int64_t accessTtlSec) {
  if (refreshToken.empty()) return {};
  const std::string hash = sha256Hex(refreshToken);
  const std::int64_t now = nowMs();
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  std::int64_t oldId = 0;
  std::string userId;
  std::string workspaceId;
  {
    Stmt q(db_,
           "SELECT s.id, s.user_id, s.workspace_id, s.refresh_hash FROM sessions s "
           "JOIN memberships m ON m.user_id = s.user_id AND m.workspace_id = s.workspace_id "
           "AND m.token_version = s.token_version "
           "WHERE s.refresh_hash = ?1 AND s.revoked_at_ms IS NULL "
           "AND s.refresh_expires_at_ms > ?2");
    q.bind(1, hash).bind(2, now);
    if (!q.step() || !constantTimeEquals(q.text(3), hash)) {
      revokeDescendantsLocked(hash, now);
      tx.commit();
      return {};
    }
    oldId = q.integer(0);
    userId = q.text(1);
    workspaceId = q.text(2);
  }
  if (!expectedWorkspace.empty() && expectedWorkspace != workspaceId) {
    return {RotateResult::Outcome::wrongWorkspace, {}};
  }
  SessionTokens tokens = insertSessionLocked(userId, workspaceId, accessTtlSec);
  Stmt(db_,
       "UPDATE sessions SET revoked_at_ms = ?1, replaced_by = last_insert_rowid() WHERE id = ?2")
      .bind(1, now)
      .bind(2, oldId)
      .step();
  tx.commit();
  return {RotateResult::Outcome::rotated, std::move(tokens)};
}

// Caller holds mutex_ and commits. With sessions 1 -> 2 -> 3, replaying the token of 1 starts at
// 2, revokes 2 and 3, then stops at the missing successor. Successors always have higher ids, so
// the walk cannot loop. The parameter hides the free function nowMs() in here.
void DevStore::revokeDescendantsLocked(const std::string& refreshHash, std::int64_t nowMs) {
  // A refresh token that was already traded in is being replayed: one of the two holders is
  // not the client, and nobody can tell which, so every session descended from it ends.
  std::int64_t next = 0;
  {
    Stmt q(db_, "SELECT replaced_by FROM sessions WHERE refresh_hash = ?1");
    q.bind(1, refreshHash);
    if (!q.step()) return;
    next = q.integer(0);
  }
  while (next != 0) {
    // Rows revoked earlier keep their first revocation time.
    Stmt(db_, "UPDATE sessions SET revoked_at_ms = ?1 WHERE id = ?2 AND revoked_at_ms IS NULL")
        .bind(1, nowMs)
        .bind(2, next)
        .step();
    Stmt q(db_, "SELECT replaced_by FROM sessions WHERE id = ?1");
    q.bind(1, next);
    next = q.step() ? q.integer(0) : 0;
  }
}

std::vector<WorkspaceRow> DevStore::workspacesOf(const std::string& userId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT w.id, w.slug, w.name, w.type, w.domain, m.role, w.can_use_pro, w.can_use_byok, "
         "w.allow_desktop_system_audio FROM workspaces w "
         "JOIN memberships m ON m.workspace_id = w.id WHERE m.user_id = ?1 ORDER BY w.position");
  q.bind(1, userId);
  std::vector<WorkspaceRow> rows;
  while (q.step()) {
    // The column order of the SELECT has to follow the field order of WorkspaceRow. Only domain
    // may be NULL, as for the personal workspace.
    rows.push_back(WorkspaceRow{q.text(0), q.text(1), q.text(2), q.text(3), q.optText(4), q.text(5),
                                q.integer(6) != 0, q.integer(7) != 0, q.integer(8) != 0});
  }
  return rows;
}

std::optional<AiSettingsRow> DevStore::aiSettings(const std::string& userId,
                                                  const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::string today = utcDate(0);
  // The quota is daily: the first look on a new UTC day starts it afresh.
  Stmt(db_,
       "UPDATE pro_quota SET used_pro_mins = 0, usage_date = ?2 "
       "WHERE user_id = ?1 AND usage_date <> ?2")
      .bind(1, userId)
      .bind(2, today)
      .step();
  // Mode, key and tier are the workspace's; what the member may use follows the member's
  // policies.
  Stmt q(db_,
         "SELECT w.can_use_pro, w.can_use_byok, a.active_ai_mode, a.byok_masked_preview, "
         "a.key_tier, w.type, COALESCE(p.daily_pro_quota_mins, ?3), COALESCE(p.used_pro_mins, 0), "
         "m.pro_policy, m.byok_policy "
         "FROM memberships m JOIN workspaces w ON w.id = m.workspace_id "
         "JOIN workspace_ai a ON a.workspace_id = m.workspace_id "
         "LEFT JOIN pro_quota p ON p.user_id = m.user_id "
         "WHERE m.user_id = ?1 AND m.workspace_id = ?2");
  q.bind(1, userId).bind(2, workspaceId).bind(3, kDailyProQuotaMins);
  if (!q.step()) return std::nullopt;
  AiSettingsRow row;
  row.canUsePro = effectivePermission(q.integer(0) != 0, q.text(8));
  row.canUseByok = effectivePermission(q.integer(1) != 0, q.text(9));
  row.activeAiMode = q.text(2);
  row.byokMaskedPreview = q.optText(3);
  row.hasByokKey = row.byokMaskedPreview.has_value();
  row.keyTier = q.text(4);
  row.workspaceType = q.text(5);
  row.dailyProQuotaMins = row.canUsePro ? q.integer(6) : 0;
  row.usedProMinsToday = row.canUsePro ? q.integer(7) : 0;
  row.quotaResetDate = utcDate(1);
  row.r2SoftLimitBytes = kR2SoftLimitBytes;
  row.r2HardLimitBytes = kR2HardLimitBytes;
  tx.commit();
  return row;
}

}  // namespace kivo::devserver
