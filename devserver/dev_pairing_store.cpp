#include "dev_pairing_store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "dev_sql.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

// The CHECK lists three states because EXPIRED is derived in readRow and has no stored form. The
// index serves pendingCreatedBefore: equality on status, then a range and ordering on
// created_at_ms.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS pairing_sessions (
  id TEXT PRIMARY KEY,
  code_challenge TEXT NOT NULL,
  state TEXT,
  desktop_device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  requested_workspace_id TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'CLAIMED', 'CONSUMED')),
  claimed_user_id TEXT,
  claimed_workspace_id TEXT,
  created_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  claimed_at_ms INTEGER,
  consumed_at_ms INTEGER
);
CREATE INDEX IF NOT EXISTS pairing_sessions_pending
  ON pairing_sessions(status, created_at_ms);
)sql";

// The order here is a contract with readRow, which reads columns by position; a column inserted in
// the middle shifts every index after it.
constexpr const char* kColumns =
    "id, code_challenge, state, desktop_device_name, platform, requested_workspace_id, status, "
    "claimed_user_id, claimed_workspace_id, created_at_ms, expires_at_ms";

// The expiry moment itself already counts as expired. A session created at 1,000,000 with a
// lifetime of 120 s expires at 1,120,000, and a read at exactly 1,120,000 reports EXPIRED, even if
// the session was claimed.
PairingSessionRow readRow(const Stmt& q, std::int64_t now) {
  PairingSessionRow row;
  row.id = q.text(0);
  row.codeChallenge = q.text(1);
  row.state = q.optText(2);
  row.desktopDeviceName = q.text(3);
  row.platform = q.text(4);
  row.requestedWorkspaceId = q.text(5);
  row.status = q.text(6);
  row.claimedUserId = q.optText(7).value_or("");
  row.claimedWorkspaceId = q.optText(8).value_or("");
  row.createdAtMs = q.integer(9);
  row.expiresAtMs = q.integer(10);
  // A collected session stays CONSUMED forever: the desktop must learn that its code was
  // used, not merely that it is old.
  if (row.status != pairing_status::kConsumed && now >= row.expiresAtMs) {
    row.status = pairing_status::kExpired;
  }
  return row;
}

}  // namespace

// Wall-clock time, not a steady clock, because the values are stored and must still compare after
// a restart.
std::int64_t PairingStore::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PairingStore::PairingStore(const std::string& dataDir) {
  db_ = openDevDatabase(dataDir, kSchema);
  std::lock_guard lock(mutex_);
  purgeStaleLocked(nowMs());
}

void PairingStore::purgeStaleLocked(std::int64_t now) {
  Stmt(db_,
       "DELETE FROM pairing_sessions WHERE status IN ('PENDING', 'CLAIMED') "
       "AND expires_at_ms + (expires_at_ms - created_at_ms) <= ?1")
      .bind(1, now)
      .step();
}

// sqlite3_close refuses to close while a prepared statement is open; every Stmt here is local to a
// method, so keep it that way.
PairingStore::~PairingStore() {
  sqlite3_close(db_);
}

std::optional<PairingSessionRow> PairingStore::create(const NewPairingSession& request,
                                                      std::int64_t maxPending) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::int64_t now = nowMs();
  purgeStaleLocked(now);
  std::int64_t livePending = 0;
  {
    Stmt count(db_,
               "SELECT COUNT(*) FROM pairing_sessions WHERE status = 'PENDING' "
               "AND expires_at_ms > ?1");
    count.bind(1, now);
    if (count.step()) livePending = count.integer(0);
  }
  if (livePending >= maxPending) {
    tx.commit();
    return std::nullopt;
  }
  // 32 random bytes in base64url: 43 characters, inside the 64 a pairing URI allows.
  const std::string id = newOpaqueToken();
  Stmt insert(db_,
              "INSERT INTO pairing_sessions(id, code_challenge, state, desktop_device_name, "
              "platform, requested_workspace_id, status, created_at_ms, expires_at_ms) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'PENDING', ?7, ?8)");
  insert.bind(1, id).bind(2, request.codeChallenge);
  if (request.state) {
    insert.bind(3, *request.state);
  } else {
    insert.bindNull(3);
  }
  insert.bind(4, request.desktopDeviceName)
      .bind(5, request.platform)
      .bind(6, request.requestedWorkspaceId)
      .bind(7, now)
      .bind(8, now + request.ttlSec * 1000);
  insert.step();
  auto row = findLocked(id, now);
  if (!row) throw std::runtime_error("pairing session vanished after insert");
  tx.commit();
  return row;
}

std::optional<PairingSessionRow> PairingStore::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  return findLocked(id, nowMs());
}

// The caller must hold mutex_. `now` is passed in so that the status seen here matches the times
// the caller writes.
std::optional<PairingSessionRow> PairingStore::findLocked(const std::string& id, std::int64_t now) {
  Stmt q(db_, (std::string("SELECT ") + kColumns + " FROM pairing_sessions WHERE id = ?1").c_str());
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return readRow(q, now);
}

PairingStore::ClaimOutcome PairingStore::claim(const std::string& id,
                                               const std::string& codeChallenge,
                                               const std::string& userId,
                                               const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::int64_t now = nowMs();
  const auto row = findLocked(id, now);
  if (!row) return ClaimOutcome::notFound;
  // Expiry is tested before the state, so a claimed session past its lifetime answers expired,
  // while a consumed one answers notPending.
  if (row->status == pairing_status::kExpired) return ClaimOutcome::expired;
  if (row->status != pairing_status::kPending) return ClaimOutcome::notPending;
  if (!constantTimeEquals(row->codeChallenge, codeChallenge)) {
    return ClaimOutcome::challengeMismatch;
  }
  Stmt(db_,
       "UPDATE pairing_sessions SET status = 'CLAIMED', claimed_user_id = ?2, "
       "claimed_workspace_id = ?3, claimed_at_ms = ?4 WHERE id = ?1 AND status = 'PENDING'")
      .bind(1, id)
      .bind(2, userId)
      .bind(3, workspaceId)
      .bind(4, now)
      .step();
  tx.commit();
  return ClaimOutcome::claimed;
}

// `row` stays untouched on notFound but is filled on the other outcomes, including expired and
// notClaimed.
PairingStore::ConsumeOutcome PairingStore::consume(const std::string& id, PairingSessionRow& row) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::int64_t now = nowMs();
  const auto found = findLocked(id, now);
  if (!found) return ConsumeOutcome::notFound;
  row = *found;
  if (found->status == pairing_status::kExpired) return ConsumeOutcome::expired;
  if (found->status != pairing_status::kClaimed) return ConsumeOutcome::notClaimed;
  Stmt(db_,
       "UPDATE pairing_sessions SET status = 'CONSUMED', consumed_at_ms = ?2 "
       "WHERE id = ?1 AND status = 'CLAIMED'")
      .bind(1, id)
      .bind(2, now)
      .step();
  // The changed-row count decides the winner: zero means the session was no longer CLAIMED at the
  // update, so this call must not report it as consumed.
  if (sqlite3_changes(db_) != 1) return ConsumeOutcome::notClaimed;
  tx.commit();
  // The copy was read before the update, so its status is brought in line by hand.
  row.status = pairing_status::kConsumed;
  return ConsumeOutcome::consumed;
}

std::vector<PairingSessionRow> PairingStore::pendingCreatedBefore(std::int64_t atMs) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = nowMs();
  // The expiry filter mirrors readRow's test with the same `now`, so no returned row can read
  // EXPIRED. The oldest session comes first.
  Stmt q(db_, (std::string("SELECT ") + kColumns +
               " FROM pairing_sessions WHERE status = 'PENDING' AND created_at_ms <= ?1 "
               "AND expires_at_ms > ?2 ORDER BY created_at_ms")
                  .c_str());
  q.bind(1, atMs).bind(2, now);
  std::vector<PairingSessionRow> rows;
  while (q.step()) rows.push_back(readRow(q, now));
  return rows;
}

}  // namespace kivo::devserver
