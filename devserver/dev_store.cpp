#include "dev_store.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "dev_sql.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

// Wall-clock time, because the stamps are stored and compared after a restart or by another
// process, where a steady clock would have no common origin.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// UTC calendar date of a moment, offset by whole days.
std::string utcDate(std::int64_t dayOffset) {
  // Whole days are 86400 seconds here because UTC has no daylight saving shifts: offset 1 is the
  // same time tomorrow.
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(dayOffset * 86400);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, whereas gmtime would share one static buffer between
  // threads.
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

// IF NOT EXISTS lets this run on each start, but it also means that editing a column here does not
// alter a table that already exists. A session is one row holding both token hashes, so revoking
// the row ends the access and the refresh token together.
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
CREATE TABLE IF NOT EXISTS ai_settings (
  user_id TEXT NOT NULL REFERENCES users(id),
  workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  active_ai_mode TEXT NOT NULL,
  byok_masked_preview TEXT,
  key_tier TEXT NOT NULL,
  r2_bytes_used INTEGER NOT NULL DEFAULT 0,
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
)sql";

constexpr std::int64_t kDailyProQuotaMins = 120;
// 8.5 GiB (8.5 * 2^30) and, below, 10 GiB (10 * 2^30). Neither is stored: aiSettings copies them
// into its answer.
constexpr std::int64_t kR2SoftLimitBytes = 9126805504LL;
constexpr std::int64_t kR2HardLimitBytes = 10737418240LL;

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
}

// Can run on each start: INSERT OR IGNORE keeps rows that exist, so changed seed values do not
// reach a database that already has them. Parents go in before the rows that reference them,
// because OR IGNORE does not cover foreign key errors.
void DevStore::seed() {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Stmt(db_, "INSERT OR IGNORE INTO users(id, display_name) VALUES (?1, ?2)")
      .bind(1, std::string(kDevUserId))
      .bind(2, std::string("Dev User"))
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
    // Positions come out as 0, 1, 2 in array order, which is the order workspacesOf returns.
    insert.bind(6, std::int64_t{s.pro ? 1 : 0}).bind(7, position++).step();
    Stmt(db_,
         "INSERT OR IGNORE INTO memberships(user_id, workspace_id, role) VALUES (?1, ?2, 'owner')")
        .bind(1, std::string(kDevUserId))
        .bind(2, std::string(s.id))
        .step();
    Stmt(db_,
         "INSERT OR IGNORE INTO ai_settings(user_id, workspace_id, active_ai_mode, key_tier) "
         "VALUES (?1, ?2, ?3, 'unknown')")
        .bind(1, std::string(kDevUserId))
        .bind(2, std::string(s.id))
        .bind(3, std::string(s.pro ? "pro" : "byok"))
        .step();
  }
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

// Caller holds mutex_ and an open transaction, and has settled that the user belongs to the
// workspace. The plain tokens cannot be read back from the row later, so the returned value is the
// only copy.
SessionTokens DevStore::insertSessionLocked(const std::string& userId,
                                            const std::string& workspaceId,
                                            std::int64_t accessTtlSec) {
  SessionTokens tokens{newOpaqueToken(), newOpaqueToken(), accessTtlSec, userId, workspaceId};
  const std::int64_t now = nowMs();
  Stmt(db_,
       "INSERT INTO sessions(user_id, workspace_id, access_hash, refresh_hash, "
       "access_expires_at_ms, refresh_expires_at_ms, created_at_ms) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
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
  Stmt q(db_,
         "SELECT id, user_id, workspace_id, access_hash FROM sessions "
         "WHERE access_hash = ?1 AND revoked_at_ms IS NULL AND access_expires_at_ms > ?2");
  // The comparison is strict: a token whose expiry equals the current millisecond is already
  // expired.
  q.bind(1, hash).bind(2, nowMs());
  if (!q.step() || !constantTimeEquals(q.text(3), hash)) return std::nullopt;
  return SessionInfo{q.integer(0), q.text(1), q.text(2)};
}

RotateResult DevStore::rotate(const std::string& refreshToken, const std::string& expectedWorkspace,
                              std::int64_t accessTtlSec) {
  if (refreshToken.empty()) return {};
  const std::string hash = sha256Hex(refreshToken);
  // One reading serves both the expiry check and the revocation stamp.
  const std::int64_t now = nowMs();
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  std::int64_t oldId = 0;
  std::string userId;
  std::string workspaceId;
  {
    Stmt q(db_,
           "SELECT id, user_id, workspace_id, refresh_hash FROM sessions "
           "WHERE refresh_hash = ?1 AND revoked_at_ms IS NULL AND refresh_expires_at_ms > ?2");
    q.bind(1, hash).bind(2, now);
    if (!q.step() || !constantTimeEquals(q.text(3), hash)) {
      // No live session matched: the token is unknown, expired or already revoked. Only a row with
      // a successor leads to revocations, and these are writes, so this refusal has to commit or
      // they would be lost.
      revokeDescendantsLocked(hash, now);
      tx.commit();
      return {};
    }
    oldId = q.integer(0);
    userId = q.text(1);
    workspaceId = q.text(2);
  }
  // Nothing has been written yet, so the refresh token stays live and can be presented again with
  // the right workspace.
  if (!expectedWorkspace.empty() && expectedWorkspace != workspaceId) {
    return {RotateResult::Outcome::wrongWorkspace, {}};
  }
  SessionTokens tokens = insertSessionLocked(userId, workspaceId, accessTtlSec);
  // last_insert_rowid() is the session inserted just above. It is kept per connection, so no other
  // insert may come between the two statements.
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
  Stmt q(db_,
         "SELECT w.can_use_pro, w.can_use_byok, s.active_ai_mode, s.byok_masked_preview, "
         "s.key_tier, w.type, s.r2_bytes_used, p.daily_pro_quota_mins, p.used_pro_mins "
         "FROM ai_settings s JOIN workspaces w ON w.id = s.workspace_id "
         "JOIN pro_quota p ON p.user_id = s.user_id "
         "WHERE s.user_id = ?1 AND s.workspace_id = ?2");
  q.bind(1, userId).bind(2, workspaceId);
  // The joins are inner, so a missing settings or quota row also gives no result.
  if (!q.step()) return std::nullopt;
  AiSettingsRow row;
  row.canUsePro = q.integer(0) != 0;
  row.canUseByok = q.integer(1) != 0;
  row.activeAiMode = q.text(2);
  row.byokMaskedPreview = q.optText(3);
  // No key column exists: a stored preview is what counts as having a key.
  row.hasByokKey = row.byokMaskedPreview.has_value();
  row.keyTier = q.text(4);
  row.workspaceType = q.text(5);
  row.r2BytesUsed = q.integer(6);
  // The quota row belongs to the user and is shared by all their workspaces. One without pro
  // reports 0 of 0, while a pro one shows the seeded 120 minutes and what was used.
  row.dailyProQuotaMins = row.canUsePro ? q.integer(7) : 0;
  row.usedProMinsToday = row.canUsePro ? q.integer(8) : 0;
  row.quotaResetDate = utcDate(1);
  row.r2SoftLimitBytes = kR2SoftLimitBytes;
  row.r2HardLimitBytes = kR2HardLimitBytes;
  tx.commit();
  return row;
}

}  // namespace kivo::devserver
