#pragma once

#include "core/models/note_enums.h"
#include "core/models/wire_json.h"

#include <QList>
#include <QString>

#include <optional>

// The office data of a workspace's administration: members and their roles, the admin audit
// log and the usage and cost metrics. Keys the screens do not show are still type-checked
// when present, so a malformed answer is rejected as a whole.
namespace kivo {

struct WorkspaceMemberDto {
  QString userId;
  QString email;
  QString displayName;
  RoleType role = RoleType::member;
  PolicyMode proPolicy = PolicyMode::inherit;
  PolicyMode byokPolicy = PolicyMode::inherit;
  qint64 effectiveDailyQuotaMins = 120;
  qint64 usedProMinsToday = 0;
  AiMode activeAiMode = AiMode::byok;
  QString keyTier = QStringLiteral("unknown");
  qint64 tokenVersion = 1;

  // Required: workspace_id (read, not kept), user_id. Optional with defaults: email (""),
  // display_name (""), role (member), pro_policy and byok_policy (inherit),
  // effective_daily_quota_mins (120), used_pro_mins_today (0), active_ai_mode (byok),
  // key_tier ("unknown"), token_version (1); integers truncated. Type-checked only:
  // effective_can_use_pro, effective_can_use_byok, has_byok_key (bools),
  // daily_quota_override_mins (number), quota_reset_date, updated_at (strings).
  [[nodiscard]] static WorkspaceMemberDto fromJson(const wire::Json& json);
  // The `members` list of a list answer; an absent list is empty, non-objects are skipped.
  [[nodiscard]] static QList<WorkspaceMemberDto> listFromJson(const wire::Json& response);

  bool operator==(const WorkspaceMemberDto&) const = default;
};

// Body of POST /v1/workspaces/{workspaceId}/members. New members always inherit the
// workspace's Pro and BYOK policies.
struct InviteWorkspaceMemberRequest {
  QString email;
  std::optional<QString> displayName;
  RoleType role = RoleType::member;

  // {email, display_name (trimmed, only when not blank), role (wire name),
  //  pro_policy: "inherit", byok_policy: "inherit"}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const InviteWorkspaceMemberRequest&) const = default;
};

struct AdminAuditLogDto {
  QString actorUserId;
  std::optional<QString> actorEmail;
  QString action;
  std::optional<QString> targetUserId;
  std::optional<QString> targetResourceId;
  QString createdAt;

  // Required: id and workspace_id (read, not kept), actor_user_id, action. Optional:
  // actor_email, target_user_id, target_resource_id (none), created_at (""); before_json and
  // after_json are type-checked only.
  [[nodiscard]] static AdminAuditLogDto fromJson(const wire::Json& json);
  // The `logs` list of a list answer; an absent list is empty, non-objects are skipped.
  [[nodiscard]] static QList<AdminAuditLogDto> listFromJson(const wire::Json& response);

  bool operator==(const AdminAuditLogDto&) const = default;
};

struct ProVsByokSummaryDto {
  qint64 totalMembers = 0;
  qint64 proEnabledMembers = 0;
  qint64 byokPaidTierCount = 0;
  qint64 proNotesProcessedCount = 0;
  qint64 byokNotesProcessedCount = 0;
  double estimatedProCostUsdToday = 0.0;

  // Every key optional: the counts default to 0 (truncated), the cost to 0.0.
  // byok_enabled_members, byok_free_or_unknown_count, daily_pro_quota_mins_total and
  // used_pro_mins_today_total are type-checked only.
  [[nodiscard]] static ProVsByokSummaryDto fromJson(const wire::Json& json);

  bool operator==(const ProVsByokSummaryDto&) const = default;
};

struct WorkspaceTelemetryMetricsDto {
  static constexpr qint64 kDefaultR2SoftLimitBytes = 9126805504;   // 8.5 GiB
  static constexpr qint64 kDefaultR2HardLimitBytes = 10737418240;  // 10 GiB

  qint64 r2BytesUsed = 0;
  qint64 r2SoftLimitBytes = kDefaultR2SoftLimitBytes;
  qint64 r2HardLimitBytes = kDefaultR2HardLimitBytes;
  bool r2PressureMode = false;
  qint64 d1DailyWriteLimit = 100000;
  qint64 d1WriteAlarmThreshold = 75000;
  qint64 notesArchivedGdriveCount = 0;
  qint64 ttsCachedCount = 0;
  qint64 sharedFoldersCount = 0;
  ProVsByokSummaryDto proVsByok;

  // Required: workspace_id (read, not kept). Optional with the defaults above; integers
  // truncated; pro_vs_byok absent reads as an empty object. Type-checked only:
  // workspace_name, domain, workspace_type (strings), notes_total_count, notes_ready_count,
  // custom_templates_count (numbers).
  [[nodiscard]] static WorkspaceTelemetryMetricsDto fromJson(const wire::Json& json);

  bool operator==(const WorkspaceTelemetryMetricsDto&) const = default;
};

struct RevokeMemberSessionsResultDto {
  qint64 newTokenVersion = 0;
  qint64 devicesRevokedCount = 0;

  // Required: workspace_id, user_id (read, not kept), new_token_version (truncated).
  // Optional: devices_revoked_count (0, truncated), audit_id (type-checked only).
  [[nodiscard]] static RevokeMemberSessionsResultDto fromJson(const wire::Json& json);

  bool operator==(const RevokeMemberSessionsResultDto&) const = default;
};

}  // namespace kivo
