// DevStore's administrative side: members and their roles, session generations, the audit
// log, the workspace's AI mode and key, key tests, live tokens and the members' metrics.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "dev_clock.h"
#include "dev_sql.h"
#include "dev_store.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

std::string newId(const char* prefix) {
  return prefix + newOpaqueToken().substr(0, 22);
}

std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

constexpr const char* kMemberColumns =
    "m.workspace_id, m.user_id, COALESCE(u.email, ''), u.display_name, m.role, m.pro_policy, "
    "m.byok_policy, m.token_version, m.updated_at_ms, w.can_use_pro, w.can_use_byok, "
    "a.byok_masked_preview, a.active_ai_mode, a.key_tier, "
    "COALESCE(p.daily_pro_quota_mins, ?9), "
    "CASE WHEN p.usage_date = ?8 THEN p.used_pro_mins ELSE 0 END";

constexpr const char* kMemberJoins =
    " FROM memberships m JOIN users u ON u.id = m.user_id "
    "JOIN workspaces w ON w.id = m.workspace_id "
    "JOIN workspace_ai a ON a.workspace_id = m.workspace_id "
    "LEFT JOIN pro_quota p ON p.user_id = m.user_id ";

MemberRow readMember(const Stmt& q, const std::string& resetDate) {
  MemberRow row;
  row.workspaceId = q.text(0);
  row.userId = q.text(1);
  row.email = q.text(2);
  row.displayName = q.text(3);
  row.role = q.text(4);
  row.proPolicy = q.text(5);
  row.byokPolicy = q.text(6);
  row.tokenVersion = q.integer(7);
  row.updatedAtMs = q.integer(8);
  row.effectiveCanUsePro = effectivePermission(q.integer(9) != 0, row.proPolicy);
  row.effectiveCanUseByok = effectivePermission(q.integer(10) != 0, row.byokPolicy);
  row.hasByokKey = q.optText(11).has_value();
  row.activeAiMode = q.text(12);
  row.keyTier = q.text(13);
  row.effectiveDailyQuotaMins = row.effectiveCanUsePro ? q.integer(14) : 0;
  row.usedProMinsToday = row.effectiveCanUsePro ? q.integer(15) : 0;
  row.quotaResetDate = resetDate;
  return row;
}

}  // namespace

std::optional<std::string> normalizedEmail(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  if (first >= last) return std::nullopt;
  std::string email(first, last);
  if (email.size() > 254) return std::nullopt;
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == email.size() ||
      email.find('@', at + 1) != std::string::npos) {
    return std::nullopt;
  }
  for (char& c : email) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::nullopt;
    if (u < 0x80) c = static_cast<char>(std::tolower(u));
  }
  return email;
}

bool isRoleName(const std::string& role) {
  return role == "owner" || role == "admin" || role == "member" || role == "viewer";
}

bool isAdminRole(const std::string& role) {
  return role == "owner" || role == "admin";
}

bool effectivePermission(bool workspaceAllows, const std::string& policy) {
  // A member's policy can only narrow what the workspace's plan allows, never widen it.
  return workspaceAllows && policy != "deny";
}

std::string maskedKeyPreview(const std::string& key) {
  return "\u2022\u2022\u2022\u2022" + (key.size() > 4 ? key.substr(key.size() - 4) : std::string());
}

std::optional<std::string> DevStore::roleOfLocked(const std::string& userId,
                                                  const std::string& workspaceId) {
  Stmt q(db_, "SELECT role FROM memberships WHERE user_id = ?1 AND workspace_id = ?2");
  q.bind(1, userId).bind(2, workspaceId);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

std::optional<std::string> DevStore::roleOf(const std::string& userId,
                                            const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  return roleOfLocked(userId, workspaceId);
}

std::optional<std::string> DevStore::userIdByEmail(const std::string& email) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT id FROM users WHERE email = ?1");
  q.bind(1, email);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

bool DevStore::workspaceExists(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT 1 FROM workspaces WHERE id = ?1");
  q.bind(1, workspaceId);
  return q.step();
}

std::optional<MemberRow> DevStore::memberLocked(const std::string& workspaceId,
                                                const std::string& userId) {
  const std::string sql = std::string("SELECT ") + kMemberColumns + kMemberJoins +
                          "WHERE m.workspace_id = ?1 AND m.user_id = ?2";
  Stmt q(db_, sql.c_str());
  q.bind(1, workspaceId).bind(2, userId).bind(8, utcDate(0)).bind(9, kDailyProQuotaMins);
  if (!q.step()) return std::nullopt;
  return readMember(q, utcDate(1));
}

std::vector<MemberRow> DevStore::members(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  // Owners first, then by when they joined.
  const std::string sql =
      std::string("SELECT ") + kMemberColumns + kMemberJoins +
      "WHERE m.workspace_id = ?1 ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 "
      "WHEN 'member' THEN 2 ELSE 3 END, m.created_at_ms, m.user_id";
  Stmt q(db_, sql.c_str());
  q.bind(1, workspaceId).bind(8, utcDate(0)).bind(9, kDailyProQuotaMins);
  std::vector<MemberRow> rows;
  const std::string resetDate = utcDate(1);
  while (q.step()) rows.push_back(readMember(q, resetDate));
  return rows;
}

std::string DevStore::insertAuditLocked(const std::string& workspaceId, const std::string& actorId,
                                        const std::string& action, const std::string& targetUserId,
                                        const std::string& targetResourceId,
                                        const std::string& beforeJson,
                                        const std::string& afterJson) {
  const std::string id = newId("aud_");
  Stmt insert(db_,
              "INSERT INTO admin_audit_log(id, workspace_id, actor_user_id, action, "
              "target_user_id, target_resource_id, before_json, after_json, created_at_ms) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert.bind(1, id).bind(2, workspaceId).bind(3, actorId).bind(4, action);
  const auto bindOptional = [&insert](int index, const std::string& value) {
    if (value.empty()) {
      insert.bindNull(index);
    } else {
      insert.bind(index, value);
    }
  };
  bindOptional(5, targetUserId);
  bindOptional(6, targetResourceId);
  bindOptional(7, beforeJson);
  bindOptional(8, afterJson);
  insert.bind(9, nowMs());
  insert.step();
  return id;
}

std::string DevStore::ensureUserLocked(const std::string& email, const std::string& displayName) {
  {
    Stmt q(db_, "SELECT id FROM users WHERE email = ?1");
    q.bind(1, email);
    if (q.step()) return q.text(0);
  }
  const std::string id = "usr_" + newOpaqueToken().substr(0, 16);
  Stmt(db_, "INSERT INTO users(id, display_name, email, created_at_ms) VALUES (?1, ?2, ?3, ?4)")
      .bind(1, id)
      .bind(2, displayName)
      .bind(3, email)
      .bind(4, nowMs())
      .step();
  Stmt(db_,
       "INSERT OR IGNORE INTO pro_quota(user_id, daily_pro_quota_mins, used_pro_mins, usage_date) "
       "VALUES (?1, ?2, 0, ?3)")
      .bind(1, id)
      .bind(2, kDailyProQuotaMins)
      .bind(3, utcDate(0))
      .step();
  return id;
}

InviteResult DevStore::inviteMember(const std::string& actorId, const std::string& workspaceId,
                                    const std::string& email, const std::string& displayName,
                                    const std::string& role, const std::string& proPolicy,
                                    const std::string& byokPolicy) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  InviteResult result;
  const std::string userId = ensureUserLocked(email, displayName);
  if (auto existing = memberLocked(workspaceId, userId)) {
    tx.commit();
    result.member = std::move(*existing);
    return result;
  }
  const std::int64_t now = nowMs();
  Stmt(db_,
       "INSERT INTO memberships(user_id, workspace_id, role, token_version, pro_policy, "
       "byok_policy, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?6)")
      .bind(1, userId)
      .bind(2, workspaceId)
      .bind(3, role)
      .bind(4, proPolicy)
      .bind(5, byokPolicy)
      .bind(6, now)
      .step();
  nlohmann::ordered_json after;
  after["email"] = email;
  after["role"] = role;
  after["pro_policy"] = proPolicy;
  after["byok_policy"] = byokPolicy;
  result.auditId =
      insertAuditLocked(workspaceId, actorId, "member.invite", userId, "", "", jsonText(after));
  auto member = memberLocked(workspaceId, userId);
  if (!member) throw std::runtime_error("invited member vanished");
  tx.commit();
  result.member = std::move(*member);
  result.created = true;
  return result;
}

MemberRow DevStore::addUser(const std::string& workspaceId, const std::string& email,
                            const std::string& displayName, const std::string& role) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  {
    Stmt q(db_, "SELECT 1 FROM workspaces WHERE id = ?1");
    q.bind(1, workspaceId);
    if (!q.step()) throw std::invalid_argument("unknown workspace " + workspaceId);
  }
  const std::string userId = ensureUserLocked(email, displayName);
  const auto before = roleOfLocked(userId, workspaceId);
  const std::int64_t now = nowMs();
  if (!before) {
    Stmt(db_,
         "INSERT INTO memberships(user_id, workspace_id, role, token_version, created_at_ms, "
         "updated_at_ms) VALUES (?1, ?2, ?3, 1, ?4, ?4)")
        .bind(1, userId)
        .bind(2, workspaceId)
        .bind(3, role)
        .bind(4, now)
        .step();
  } else if (*before != role) {
    Stmt(db_,
         "UPDATE memberships SET role = ?3, updated_at_ms = ?4 "
         "WHERE user_id = ?1 AND workspace_id = ?2")
        .bind(1, userId)
        .bind(2, workspaceId)
        .bind(3, role)
        .bind(4, now)
        .step();
  }
  if (!before || *before != role) {
    nlohmann::ordered_json beforeJson;
    if (before) beforeJson["role"] = *before;
    nlohmann::ordered_json after;
    after["email"] = email;
    after["role"] = role;
    (void)insertAuditLocked(workspaceId, kCliActorId, before ? "member.role_set" : "member.add",
                            userId, "", before ? jsonText(beforeJson) : "", jsonText(after));
  }
  auto member = memberLocked(workspaceId, userId);
  if (!member) throw std::runtime_error("added member vanished");
  tx.commit();
  return *member;
}

std::int64_t DevStore::revokeSessionsLocked(const std::string& workspaceId,
                                            const std::string& userId) {
  const std::int64_t now = nowMs();
  std::int64_t usable = 0;
  {
    Stmt q(db_,
           "SELECT COUNT(*) FROM sessions WHERE user_id = ?1 AND workspace_id = ?2 "
           "AND revoked_at_ms IS NULL AND refresh_expires_at_ms > ?3");
    q.bind(1, userId).bind(2, workspaceId).bind(3, now);
    if (q.step()) usable = q.integer(0);
  }
  // Marked as well as outdated by the generation, so a member who is invited again later
  // (starting over at generation 1) does not get old sessions back.
  Stmt(db_,
       "UPDATE sessions SET revoked_at_ms = ?3 "
       "WHERE user_id = ?1 AND workspace_id = ?2 AND revoked_at_ms IS NULL")
      .bind(1, userId)
      .bind(2, workspaceId)
      .bind(3, now)
      .step();
  Stmt(db_, "DELETE FROM live_tokens WHERE user_id = ?1 AND workspace_id = ?2")
      .bind(1, userId)
      .bind(2, workspaceId)
      .step();
  return usable;
}

RemoveOutcome DevStore::removeMember(const std::string& actorId, const std::string& workspaceId,
                                     const std::string& userId, std::string& auditId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const auto member = memberLocked(workspaceId, userId);
  if (!member) return RemoveOutcome::notMember;
  if (member->role == "owner") return RemoveOutcome::owner;
  const std::int64_t sessions = revokeSessionsLocked(workspaceId, userId);
  Stmt(db_, "DELETE FROM memberships WHERE user_id = ?1 AND workspace_id = ?2")
      .bind(1, userId)
      .bind(2, workspaceId)
      .step();
  nlohmann::ordered_json before;
  before["email"] = member->email;
  before["role"] = member->role;
  before["token_version"] = member->tokenVersion;
  nlohmann::ordered_json after;
  after["sessions_revoked_count"] = sessions;
  auditId = insertAuditLocked(workspaceId, actorId, "member.remove", userId, "", jsonText(before),
                              jsonText(after));
  tx.commit();
  return RemoveOutcome::removed;
}

std::optional<RevokeResult> DevStore::revokeMemberSessions(const std::string& actorId,
                                                           const std::string& workspaceId,
                                                           const std::string& userId) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const auto member = memberLocked(workspaceId, userId);
  if (!member) return std::nullopt;
  RevokeResult result;
  result.devicesRevoked = revokeSessionsLocked(workspaceId, userId);
  result.newTokenVersion = member->tokenVersion + 1;
  Stmt(db_,
       "UPDATE memberships SET token_version = ?3, updated_at_ms = ?4 "
       "WHERE user_id = ?1 AND workspace_id = ?2")
      .bind(1, userId)
      .bind(2, workspaceId)
      .bind(3, result.newTokenVersion)
      .bind(4, nowMs())
      .step();
  nlohmann::ordered_json before;
  before["token_version"] = member->tokenVersion;
  nlohmann::ordered_json after;
  after["token_version"] = result.newTokenVersion;
  after["devices_revoked_count"] = result.devicesRevoked;
  result.auditId = insertAuditLocked(workspaceId, actorId, "member.revoke_sessions", userId, "",
                                     jsonText(before), jsonText(after));
  tx.commit();
  return result;
}

std::vector<AuditEntry> DevStore::auditLog(const std::string& workspaceId, int limit) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT l.id, l.workspace_id, l.actor_user_id, u.email, l.action, l.target_user_id, "
         "l.target_resource_id, l.before_json, l.after_json, l.created_at_ms "
         "FROM admin_audit_log l LEFT JOIN users u ON u.id = l.actor_user_id "
         "WHERE l.workspace_id = ?1 ORDER BY l.seq DESC LIMIT ?2");
  q.bind(1, workspaceId).bind(2, static_cast<std::int64_t>(limit));
  std::vector<AuditEntry> entries;
  while (q.step()) {
    entries.push_back(AuditEntry{q.text(0), q.text(1), q.text(2), q.optText(3), q.text(4),
                                 q.optText(5), q.optText(6), q.optText(7), q.optText(8),
                                 q.integer(9)});
  }
  return entries;
}

PolicyResult DevStore::setSystemAudioPolicy(const std::string& actorId,
                                            const std::string& workspaceId, bool allowed) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  bool before = true;
  {
    Stmt q(db_, "SELECT allow_desktop_system_audio FROM workspaces WHERE id = ?1");
    q.bind(1, workspaceId);
    if (!q.step()) throw std::runtime_error("no workspace " + workspaceId);
    before = q.integer(0) != 0;
  }
  Stmt(db_, "UPDATE workspaces SET allow_desktop_system_audio = ?2 WHERE id = ?1")
      .bind(1, workspaceId)
      .bind(2, std::int64_t{allowed ? 1 : 0})
      .step();
  PolicyResult result;
  result.allowed = allowed;
  result.auditId =
      insertAuditLocked(workspaceId, actorId, "workspace.system_audio_policy", "", workspaceId,
                        jsonText({{"allow_desktop_system_audio", before}}),
                        jsonText({{"allow_desktop_system_audio", allowed}}));
  tx.commit();
  return result;
}

ByokUpdate DevStore::updateByok(const std::string& actorId, const std::string& workspaceId,
                                const std::string& activeAiMode, const std::string& keyTier,
                                const std::optional<ByokKeyDigest>& key) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  nlohmann::ordered_json before;
  std::optional<std::string> preview;
  std::int64_t version = 0;
  {
    Stmt q(db_,
           "SELECT active_ai_mode, key_tier, byok_masked_preview, byok_key_version "
           "FROM workspace_ai WHERE workspace_id = ?1");
    q.bind(1, workspaceId);
    if (!q.step()) throw std::runtime_error("no AI settings for " + workspaceId);
    preview = q.optText(2);
    version = q.integer(3);
    before["active_ai_mode"] = q.text(0);
    before["key_tier"] = q.text(1);
    before["byok_masked_preview"] = preview ? nlohmann::ordered_json(*preview) : nullptr;
    before["byok_key_version"] = version;
  }
  ByokUpdate result;
  if (activeAiMode == "byok" && !key && !preview) {
    result.outcome = ByokUpdate::Outcome::noKey;
    return result;
  }
  const std::int64_t now = nowMs();
  if (key) {
    ++version;
    preview = key->maskedPreview;
    Stmt(db_,
         "UPDATE workspace_ai SET byok_key_hash = ?2, byok_masked_preview = ?3, "
         "byok_key_version = ?4 WHERE workspace_id = ?1")
        .bind(1, workspaceId)
        .bind(2, key->hash)
        .bind(3, key->maskedPreview)
        .bind(4, version)
        .step();
  }
  Stmt(db_,
       "UPDATE workspace_ai SET active_ai_mode = ?2, key_tier = ?3, updated_at_ms = ?4 "
       "WHERE workspace_id = ?1")
      .bind(1, workspaceId)
      .bind(2, activeAiMode)
      .bind(3, keyTier)
      .bind(4, now)
      .step();
  result.hasKey = preview.has_value();
  result.maskedPreview = preview.value_or("");
  result.keyVersion = version;
  result.activeAiMode = activeAiMode;
  result.keyTier = keyTier;
  nlohmann::ordered_json after;
  after["active_ai_mode"] = activeAiMode;
  after["key_tier"] = keyTier;
  after["byok_masked_preview"] = preview ? nlohmann::ordered_json(*preview) : nullptr;
  after["byok_key_version"] = version;
  result.auditId =
      insertAuditLocked(workspaceId, actorId, key ? "ai.byok_key_update" : "ai.mode_update", "",
                        workspaceId, jsonText(before), jsonText(after));
  tx.commit();
  return result;
}

bool DevStore::hasByokKey(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT 1 FROM workspace_ai WHERE workspace_id = ?1 AND byok_key_hash IS NOT NULL");
  q.bind(1, workspaceId);
  return q.step();
}

std::string DevStore::activeAiMode(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT active_ai_mode FROM workspace_ai WHERE workspace_id = ?1");
  q.bind(1, workspaceId);
  return q.step() ? q.text(0) : std::string("byok");
}

KeyTestSlot DevStore::claimKeyTest(const std::string& workspaceId, int maxTests,
                                   std::int64_t windowSec) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::int64_t now = nowMs();
  const std::int64_t windowStart = now - windowSec * 1000;
  Stmt(db_, "DELETE FROM key_tests WHERE at_ms <= ?1").bind(1, windowStart).step();
  std::int64_t count = 0;
  std::int64_t oldest = now;
  {
    Stmt q(db_, "SELECT COUNT(*), MIN(at_ms) FROM key_tests WHERE workspace_id = ?1");
    q.bind(1, workspaceId);
    if (q.step()) {
      count = q.integer(0);
      if (count > 0) oldest = q.integer(1);
    }
  }
  KeyTestSlot slot;
  if (count >= maxTests) {
    slot.retryAfterSec = std::max<std::int64_t>(1, (oldest + windowSec * 1000 - now + 999) / 1000);
    tx.commit();
    return slot;
  }
  Stmt(db_, "INSERT INTO key_tests(workspace_id, at_ms) VALUES (?1, ?2)")
      .bind(1, workspaceId)
      .bind(2, now)
      .step();
  tx.commit();
  slot.granted = true;
  return slot;
}

MemberMetrics DevStore::memberMetrics(const std::string& workspaceId, std::int64_t sinceMs) {
  std::lock_guard lock(mutex_);
  MemberMetrics metrics;
  bool hasKey = false;
  std::string keyTier;
  {
    Stmt q(db_,
           "SELECT w.name, w.domain, w.type, a.byok_key_hash IS NOT NULL, a.key_tier "
           "FROM workspaces w JOIN workspace_ai a ON a.workspace_id = w.id WHERE w.id = ?1");
    q.bind(1, workspaceId);
    if (!q.step()) throw std::runtime_error("no workspace " + workspaceId);
    metrics.workspaceName = q.text(0);
    metrics.domain = q.optText(1);
    metrics.workspaceType = q.text(2);
    hasKey = q.integer(3) != 0;
    keyTier = q.text(4);
  }
  const std::string sql =
      std::string("SELECT ") + kMemberColumns + kMemberJoins + "WHERE m.workspace_id = ?1";
  Stmt q(db_, sql.c_str());
  q.bind(1, workspaceId).bind(8, utcDate(0)).bind(9, kDailyProQuotaMins);
  while (q.step()) {
    const MemberRow member = readMember(q, {});
    ++metrics.totalMembers;
    if (member.effectiveCanUsePro) {
      ++metrics.proEnabledMembers;
      metrics.dailyProQuotaMinsTotal += member.effectiveDailyQuotaMins;
      metrics.usedProMinsTodayTotal += member.usedProMinsToday;
    }
    if (member.effectiveCanUseByok) ++metrics.byokEnabledMembers;
  }
  // One key serves the whole workspace.
  if (hasKey) {
    (keyTier == "paid" ? metrics.byokPaidTierCount : metrics.byokFreeOrUnknownCount) = 1;
  }
  Stmt writes(db_,
              "SELECT (SELECT COUNT(*) FROM sessions WHERE workspace_id = ?1 AND created_at_ms >= "
              "?2) + (SELECT COUNT(*) FROM memberships WHERE workspace_id = ?1 AND updated_at_ms "
              ">= ?2) + (SELECT COUNT(*) FROM admin_audit_log WHERE workspace_id = ?1 AND "
              "created_at_ms >= ?2)");
  writes.bind(1, workspaceId).bind(2, sinceMs);
  if (writes.step()) metrics.writesToday = writes.integer(0);
  return metrics;
}

LiveToken DevStore::issueLiveToken(const std::string& userId, const std::string& workspaceId,
                                   const std::string& noteId, std::int64_t ttlSec) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::int64_t now = nowMs();
  Stmt(db_, "DELETE FROM live_tokens WHERE expires_at_ms <= ?1").bind(1, now).step();
  LiveToken token{newOpaqueToken(), now + ttlSec * 1000};
  Stmt(db_,
       "INSERT INTO live_tokens(token_hash, user_id, workspace_id, note_id, token_version, "
       "expires_at_ms) VALUES (?1, ?2, ?3, ?4, (SELECT token_version FROM memberships "
       "WHERE user_id = ?2 AND workspace_id = ?3), ?5)")
      .bind(1, sha256Hex(token.token))
      .bind(2, userId)
      .bind(3, workspaceId)
      .bind(4, noteId)
      .bind(5, token.expiresAtMs)
      .step();
  tx.commit();
  return token;
}

bool DevStore::isLiveTokenValid(const std::string& token) {
  if (token.empty()) return false;
  const std::string hash = sha256Hex(token);
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT t.token_hash FROM live_tokens t JOIN memberships m ON m.user_id = t.user_id "
         "AND m.workspace_id = t.workspace_id AND m.token_version = t.token_version "
         "WHERE t.token_hash = ?1 AND t.expires_at_ms > ?2");
  q.bind(1, hash).bind(2, nowMs());
  return q.step() && constantTimeEquals(q.text(0), hash);
}

}  // namespace kivo::devserver
