/*
 * Reads the answers of workspace administration into records and writes the body of a member
 * invitation. Each fromJson fills a fresh record key by key through the wire readers, so the first
 * bad key throws and no half-read record is returned. Reads cast to void discard the value but
 * keep that check. The list readers run the same fromJson per object element, and the metrics
 * reader hands its nested summary to ProVsByokSummaryDto.
 */
#include "core/models/workspace_admin_models.h"

#include "core/models/wire_object_list.h"

namespace kivo {

using wire::Json;
using wire::toStd;

WorkspaceMemberDto WorkspaceMemberDto::fromJson(const Json& json) {
  WorkspaceMemberDto m;
  (void)wire::requireString(json, "workspace_id");
  m.userId = wire::requireString(json, "user_id");
  m.email = wire::optString(json, "email").value_or(QString());
  m.displayName = wire::optString(json, "display_name").value_or(QString());
  // The optional goes on unopened, so fromWireName and not this reader settles what an absent or
  // null name means. The policies and the AI mode below work the same way.
  m.role = role_type::fromWireName(wire::optString(json, "role"));
  m.proPolicy = policy_mode::fromWireName(wire::optString(json, "pro_policy"));
  m.byokPolicy = policy_mode::fromWireName(wire::optString(json, "byok_policy"));
  (void)wire::optBool(json, "effective_can_use_pro");
  (void)wire::optBool(json, "effective_can_use_byok");
  (void)wire::optBool(json, "has_byok_key");
  (void)wire::optDouble(json, "daily_quota_override_mins");
  // The fallback applies only to an absent or null key: a quota sent as 0 stays 0, and 45.9
  // becomes 45. It repeats the field's initial value in the header, so change both together.
  m.effectiveDailyQuotaMins = wire::optInt(json, "effective_daily_quota_mins").value_or(120);
  m.usedProMinsToday = wire::optInt(json, "used_pro_mins_today").value_or(0);
  (void)wire::optString(json, "quota_reset_date");
  (void)wire::optString(json, "updated_at");
  m.activeAiMode = ai_mode::fromWireName(wire::optString(json, "active_ai_mode"));
  m.keyTier = wire::optString(json, "key_tier").value_or(QStringLiteral("unknown"));
  m.tokenVersion = wire::optInt(json, "token_version").value_or(1);
  return m;
}

QList<WorkspaceMemberDto> WorkspaceMemberDto::listFromJson(const Json& response) {
  // One member without user_id makes the whole call throw, even if the members before it were
  // read.
  return wire::readObjectList<WorkspaceMemberDto>(response, "members");
}

Json InviteWorkspaceMemberRequest::toJson() const {
  Json j = Json::object();
  j["email"] = toStd(email);
  // The key is left out both for no name and for a name of spaces only; " Ann " is sent as "Ann".
  if (displayName) {
    const QString name = displayName->trimmed();
    if (!name.isEmpty()) j["display_name"] = toStd(name);
  }
  j["role"] = toStd(role_type::wireName(role));
  // The request has no policy fields, so a caller cannot choose another mode; offering that needs
  // a new field as well as a change here.
  j["pro_policy"] = toStd(policy_mode::wireName(PolicyMode::inherit));
  j["byok_policy"] = toStd(policy_mode::wireName(PolicyMode::inherit));
  return j;
}

AdminAuditLogDto AdminAuditLogDto::fromJson(const Json& json) {
  AdminAuditLogDto a;
  (void)wire::requireString(json, "id");
  (void)wire::requireString(json, "workspace_id");
  a.actorUserId = wire::requireString(json, "actor_user_id");
  // Stays optional so that an absent email can be told from an empty one. For created_at below,
  // both end as an empty string.
  a.actorEmail = wire::optString(json, "actor_email");
  a.action = wire::requireString(json, "action");
  a.targetUserId = wire::optString(json, "target_user_id");
  a.targetResourceId = wire::optString(json, "target_resource_id");
  (void)wire::optString(json, "before_json");
  (void)wire::optString(json, "after_json");
  a.createdAt = wire::optString(json, "created_at").value_or(QString());
  return a;
}

QList<AdminAuditLogDto> AdminAuditLogDto::listFromJson(const Json& response) {
  return wire::readObjectList<AdminAuditLogDto>(response, "logs");
}

ProVsByokSummaryDto ProVsByokSummaryDto::fromJson(const Json& json) {
  ProVsByokSummaryDto p;
  // Kept counts go through optInt, so 3.7 is stored as 3 and a number beyond 64 bits throws. The
  // discarded counts further down go through optDouble, which accepts any JSON number.
  p.totalMembers = wire::optInt(json, "total_members").value_or(0);
  p.proEnabledMembers = wire::optInt(json, "pro_enabled_members").value_or(0);
  p.byokPaidTierCount = wire::optInt(json, "byok_paid_tier_count").value_or(0);
  p.proNotesProcessedCount = wire::optInt(json, "pro_notes_processed_count").value_or(0);
  p.byokNotesProcessedCount = wire::optInt(json, "byok_notes_processed_count").value_or(0);
  // Read as a double because the cost keeps its fraction: 0.42 stays 0.42.
  p.estimatedProCostUsdToday = wire::optDouble(json, "estimated_pro_cost_usd_today").value_or(0.0);
  (void)wire::optDouble(json, "byok_enabled_members");
  (void)wire::optDouble(json, "byok_free_or_unknown_count");
  (void)wire::optDouble(json, "daily_pro_quota_mins_total");
  (void)wire::optDouble(json, "used_pro_mins_today_total");
  return p;
}

WorkspaceTelemetryMetricsDto WorkspaceTelemetryMetricsDto::fromJson(const Json& json) {
  WorkspaceTelemetryMetricsDto m;
  (void)wire::requireString(json, "workspace_id");
  (void)wire::optString(json, "workspace_name");
  (void)wire::optString(json, "domain");
  (void)workspace_type::fromWireName(wire::optString(json, "workspace_type"));
  m.r2BytesUsed = wire::optInt(json, "r2_bytes_used").value_or(0);
  // Each limit falls back on its own: if only the hard limit is sent, as 20000000000, the soft
  // limit is still 9126805504. The shared constants keep these fallbacks equal to the field
  // initialisers.
  m.r2SoftLimitBytes = wire::optInt(json, "r2_soft_limit_bytes").value_or(kDefaultR2SoftLimitBytes);
  m.r2HardLimitBytes = wire::optInt(json, "r2_hard_limit_bytes").value_or(kDefaultR2HardLimitBytes);
  m.r2PressureMode = wire::optBool(json, "r2_pressure_mode").value_or(false);
  // These two fallbacks are plain numbers repeated in the header's initialisers, so a change has
  // to be made in both places.
  m.d1DailyWriteLimit = wire::optInt(json, "d1_daily_write_limit").value_or(100000);
  m.d1WriteAlarmThreshold = wire::optInt(json, "d1_write_alarm_threshold").value_or(75000);
  (void)wire::optDouble(json, "notes_total_count");
  (void)wire::optDouble(json, "notes_ready_count");
  (void)wire::optDouble(json, "custom_templates_count");
  m.notesArchivedGdriveCount = wire::optInt(json, "notes_archived_gdrive_count").value_or(0);
  m.ttsCachedCount = wire::optInt(json, "tts_cached_count").value_or(0);
  m.sharedFoldersCount = wire::optInt(json, "shared_folders_count").value_or(0);
  // An absent or null summary leaves the zeros of a new record, the same result as reading an
  // empty object.
  if (const Json* summary = wire::optObject(json, "pro_vs_byok")) {
    m.proVsByok = ProVsByokSummaryDto::fromJson(*summary);
  }
  return m;
}

RevokeMemberSessionsResultDto RevokeMemberSessionsResultDto::fromJson(const Json& json) {
  RevokeMemberSessionsResultDto r;
  (void)wire::requireString(json, "workspace_id");
  (void)wire::requireString(json, "user_id");
  // Has no fallback, unlike token_version of a member: a missing version throws, so the field's
  // initial 0 cannot pass for one the server sent.
  r.newTokenVersion = wire::requireInt(json, "new_token_version");
  r.devicesRevokedCount = wire::optInt(json, "devices_revoked_count").value_or(0);
  (void)wire::optString(json, "audit_id");
  return r;
}

}  // namespace kivo
