#include "dev_google_store.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "dev_http.h"
#include "dev_sql.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS google_consent_flows (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  state TEXT NOT NULL,
  scopes_json TEXT NOT NULL,
  decision TEXT NOT NULL DEFAULT 'pending',
  expires_at_ms INTEGER NOT NULL,
  code_hash TEXT UNIQUE,
  code_expires_at_ms INTEGER,
  code_used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS google_connections (
  workspace_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  google_email TEXT NOT NULL,
  scopes_json TEXT NOT NULL,
  folder_id TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
)sql";

std::string scopesJson(const std::vector<std::string>& scopes) {
  return nlohmann::json(scopes).dump();
}

std::vector<std::string> scopesFrom(const std::string& text) {
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> scopes;
  if (!parsed.is_array()) return scopes;
  for (const auto& s : parsed) {
    if (s.is_string()) scopes.push_back(s.get<std::string>());
  }
  return scopes;
}

constexpr const char* kFlowColumns =
    "id, user_id, workspace_id, redirect_uri, code_challenge, state, scopes_json, decision, "
    "expires_at_ms";

GoogleConsentFlow flowFrom(const Stmt& row) {
  GoogleConsentFlow flow;
  flow.id = row.text(0);
  flow.userId = row.text(1);
  flow.workspaceId = row.text(2);
  flow.redirectUri = row.text(3);
  flow.codeChallenge = row.text(4);
  flow.state = row.text(5);
  flow.scopes = scopesFrom(row.text(6));
  flow.decision = row.text(7);
  flow.expiresAtMs = row.integer(8);
  return flow;
}

}  // namespace

GoogleStore::GoogleStore(const std::string& dataDir) : db_(openDevDatabase(dataDir, kSchema)) {}

GoogleStore::~GoogleStore() {
  sqlite3_close(db_);
}

GoogleConsentFlow GoogleStore::createFlow(const NewGoogleConsentFlow& request) {
  const std::lock_guard lock(mutex_);
  const std::int64_t now = nowMs();
  // Anyone signed in may start flows; those that ended an hour ago are of no use to anybody.
  Stmt(db_,
       "DELETE FROM google_consent_flows WHERE expires_at_ms < ?1 AND "
       "(code_expires_at_ms IS NULL OR code_expires_at_ms < ?1)")
      .bind(1, now - 3600 * 1000)
      .step();
  GoogleConsentFlow flow;
  flow.id = newOpaqueToken();
  flow.userId = request.userId;
  flow.workspaceId = request.workspaceId;
  flow.redirectUri = request.redirectUri;
  flow.codeChallenge = request.codeChallenge;
  flow.state = request.state;
  flow.scopes = request.scopes;
  flow.decision = "pending";
  flow.expiresAtMs = now + request.ttlSec * 1000;
  Stmt(db_,
       "INSERT INTO google_consent_flows(id, user_id, workspace_id, redirect_uri, code_challenge, "
       "state, scopes_json, expires_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .bind(1, flow.id)
      .bind(2, flow.userId)
      .bind(3, flow.workspaceId)
      .bind(4, flow.redirectUri)
      .bind(5, flow.codeChallenge)
      .bind(6, flow.state)
      .bind(7, scopesJson(flow.scopes))
      .bind(8, flow.expiresAtMs)
      .step();
  return flow;
}

std::optional<GoogleConsentFlow> GoogleStore::findLiveFlow(const std::string& id) {
  const std::lock_guard lock(mutex_);
  Stmt row(db_, (std::string("SELECT ") + kFlowColumns +
                 " FROM google_consent_flows WHERE id = ?1 AND expires_at_ms > ?2")
                    .c_str());
  row.bind(1, id).bind(2, nowMs());
  if (!row.step()) return std::nullopt;
  return flowFrom(row);
}

std::optional<std::string> GoogleStore::decide(const std::string& id, bool allow) {
  const std::lock_guard lock(mutex_);
  const std::int64_t now = nowMs();
  const std::string code = allow ? newOpaqueToken() : std::string();
  Stmt update(db_,
              "UPDATE google_consent_flows SET decision = ?2, code_hash = ?3, "
              "code_expires_at_ms = ?4 WHERE id = ?1 AND decision = 'pending' AND "
              "expires_at_ms > ?5");
  update.bind(1, id).bind(2, std::string(allow ? "allowed" : "denied")).bind(5, now);
  if (allow) {
    update.bind(3, sha256Hex(code)).bind(4, now + kCodeTtlMs);
  } else {
    update.bindNull(3).bindNull(4);
  }
  update.step();
  if (sqlite3_changes(db_) != 1) return std::nullopt;
  return code;
}

GoogleCodeRedemption GoogleStore::redeem(const std::string& code, const std::string& userId,
                                         const std::string& workspaceId,
                                         const std::string& redirectUri,
                                         const std::string& codeVerifier) {
  const std::lock_guard lock(mutex_);
  Transaction tx(db_);
  GoogleCodeRedemption result;
  Stmt row(db_, (std::string("SELECT ") + kFlowColumns +
                 ", code_expires_at_ms, code_used FROM google_consent_flows WHERE code_hash = ?1")
                    .c_str());
  row.bind(1, sha256Hex(code));
  if (!row.step()) return result;
  const GoogleConsentFlow flow = flowFrom(row);
  const std::int64_t codeExpiresAt = row.integer(9);
  const bool used = row.integer(10) != 0;
  if (used) {
    result.outcome = GoogleCodeRedemption::Outcome::used;
    return result;
  }
  Stmt(db_, "UPDATE google_consent_flows SET code_used = 1 WHERE id = ?1").bind(1, flow.id).step();
  tx.commit();
  if (codeExpiresAt <= nowMs()) {
    result.outcome = GoogleCodeRedemption::Outcome::expired;
  } else if (flow.userId != userId || flow.workspaceId != workspaceId) {
    result.outcome = GoogleCodeRedemption::Outcome::wrongClient;
  } else if (flow.redirectUri != redirectUri) {
    result.outcome = GoogleCodeRedemption::Outcome::redirectMismatch;
  } else if (!constantTimeEquals(pkceS256Challenge(codeVerifier), flow.codeChallenge)) {
    result.outcome = GoogleCodeRedemption::Outcome::verifierMismatch;
  } else {
    result.outcome = GoogleCodeRedemption::Outcome::redeemed;
    result.flow = flow;
  }
  return result;
}

void GoogleStore::saveConnection(const GoogleConnectionRow& row) {
  const std::lock_guard lock(mutex_);
  Stmt(db_,
       "INSERT INTO google_connections(workspace_id, user_id, google_email, scopes_json, "
       "folder_id, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(workspace_id) DO "
       "UPDATE SET user_id = excluded.user_id, google_email = excluded.google_email, "
       "scopes_json = excluded.scopes_json, folder_id = excluded.folder_id, "
       "updated_at_ms = excluded.updated_at_ms")
      .bind(1, row.workspaceId)
      .bind(2, row.userId)
      .bind(3, row.googleEmail)
      .bind(4, scopesJson(row.scopes))
      .bind(5, row.folderId)
      .bind(6, row.updatedAtMs)
      .step();
}

std::optional<GoogleConnectionRow> GoogleStore::connection(const std::string& workspaceId) {
  const std::lock_guard lock(mutex_);
  Stmt row(db_,
           "SELECT workspace_id, user_id, google_email, scopes_json, folder_id, updated_at_ms "
           "FROM google_connections WHERE workspace_id = ?1");
  row.bind(1, workspaceId);
  if (!row.step()) return std::nullopt;
  GoogleConnectionRow out;
  out.workspaceId = row.text(0);
  out.userId = row.text(1);
  out.googleEmail = row.text(2);
  out.scopes = scopesFrom(row.text(3));
  out.folderId = row.text(4);
  out.updatedAtMs = row.integer(5);
  return out;
}

void GoogleStore::removeConnection(const std::string& workspaceId) {
  const std::lock_guard lock(mutex_);
  Stmt(db_, "DELETE FROM google_connections WHERE workspace_id = ?1").bind(1, workspaceId).step();
}

}  // namespace kivo::devserver
