// The workspace administration calls against a scripted server: BYOK key save and test, the
// system-audio policy, members, audit log and metrics. Method, path, query, headers and exact
// body of every call, and the answer read into its record.
#include "endpoint_test_harness.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Ids with "/", "?" and "#" must stay one path segment each.
const QString kOddWorkspace = QStringLiteral("ws/a?b");
// kOddWorkspace as the server must see it: "/" becomes %2F and "?" becomes %3F. Left raw, the
// first would split the segment and the second would start the query.
const QString kOddWorkspacePath = QStringLiteral("/v1/workspaces/ws%2Fa%3Fb");
// Appears in the expected paths as u%2F1%23x. A raw "#" would begin a fragment, which is not sent
// to a server.
const QString kOddUser = QStringLiteral("u/1#x");

const QByteArray kKeySaved =
    R"({"has_byok_key":true,"byok_masked_preview":"AIza****k123","byok_key_version":2,)"
    R"("active_ai_mode":"byok"})";
// "turbo" is not a known mode and must read as byok. The fractional version 1.5 must not fail the
// call, though the runner does not render it.
const QByteArray kKeySavedUnknownMode =
    R"({"has_byok_key":false,"byok_masked_preview":"","byok_key_version":1.5,)"
    R"("active_ai_mode":"turbo"})";
// 200.7 must read as 200. A whole number would not show that the fraction is dropped, and rounding
// would give 201.
const QByteArray kKeyValid = R"({"valid":true,"tier":"paid","upstream_status":200.7})";
// Without a tier key the record reads "unknown", while the status is still required.
const QByteArray kKeyInvalid = R"({"valid":false,"upstream_status":403})";
const QByteArray kPolicyOn =
    R"({"workspace_id":"ws/a?b","allow_desktop_system_audio":true,"audit_id":"aud_1"})";
const QByteArray kPolicyOff = R"({"workspace_id":"ws/a?b","allow_desktop_system_audio":false})";
// Three things in one list: a full member whose quota 240.9 reads as 240, two entries that are not
// objects (7 and "member") and are skipped, and a member with only its ids, which brings out the
// defaults.
const QByteArray kMembers =
    R"({"members":[{"workspace_id":"ws/a?b","user_id":"u_1","email":"ana@palomir.test",)"
    R"("display_name":"Ana","role":"owner","pro_policy":"allow","byok_policy":"deny",)"
    R"("effective_can_use_pro":true,"effective_can_use_byok":true,"has_byok_key":true,)"
    R"("daily_quota_override_mins":null,"effective_daily_quota_mins":240.9,)"
    R"("used_pro_mins_today":12,"quota_reset_date":"2030-01-02","updated_at":"2030-01-01",)"
    R"("active_ai_mode":"pro","key_tier":"paid","token_version":3},)"
    R"(7,"member",)"
    R"({"workspace_id":"ws/a?b","user_id":"u_2"}]})";
// The null entry between the two objects must be skipped without ending the list. The second
// object has no actor_email, target_user_id or created_at, so the first two read as absent and the
// last as empty.
const QByteArray kAuditLogs =
    R"({"logs":[{"id":"a1","workspace_id":"ws/a?b","actor_user_id":"u_1",)"
    R"("actor_email":"ana@palomir.test","action":"member.invite","target_user_id":"u_2",)"
    R"("before_json":null,"after_json":"{}","created_at":"2025-01-31T10:00:00Z"},)"
    R"(null,)"
    R"({"id":"a2","workspace_id":"ws/a?b","actor_user_id":"u_9","action":"policy.update",)"
    R"("target_resource_id":"ws/a?b"}]})";
// The numbers mostly differ from one another so that a value read into the wrong field changes the
// rendered text. 1073741824.6 must read as 1073741824.
const QByteArray kMetrics =
    R"({"workspace_id":"ws/a?b","workspace_name":"Palomir","domain":"palomir.test",)"
    R"("workspace_type":"office","r2_bytes_used":1073741824.6,"r2_soft_limit_bytes":100,)"
    R"("r2_hard_limit_bytes":200,"r2_pressure_mode":true,"d1_daily_write_limit":5000,)"
    R"("d1_write_alarm_threshold":4000,"notes_total_count":9,"notes_ready_count":8,)"
    R"("custom_templates_count":1,"notes_archived_gdrive_count":3,"tts_cached_count":4,)"
    R"("shared_folders_count":5,"pro_vs_byok":{"total_members":6,"pro_enabled_members":2,)"
    R"("byok_paid_tier_count":1,"pro_notes_processed_count":11,"byok_notes_processed_count":7,)"
    R"("estimated_pro_cost_usd_today":1.25,"byok_enabled_members":4}})";
const QByteArray kInvited = R"({"workspace_id":"ws_a","user_id":"u_7","email":"budi@palomir.test",)"
                            R"("display_name":"Budi Santoso","role":"admin"})";
const QByteArray kRevoked = R"({"workspace_id":"ws_a","user_id":"u/1#x","new_token_version":4.0,)"
                            R"("devices_revoked_count":2,"audit_id":"aud_9"})";
// Keeps an absent value apart from an empty one, which would render as nothing between two
// slashes.
QString orNone(const std::optional<QString>& text) {
  return text.value_or(QStringLiteral("(none)"));
}

// Joins eleven values with "/". The order is fixed by the expected texts in cases() and by
// kDefaultsMember, so a change here means changing them too. Enums go through wireName, so the
// text shows the mode or role the client settled on, not the raw answer.
QString render(const WorkspaceMemberDto& m) {
  return m.userId + '/' + m.email + '/' + m.displayName + '/' + role_type::wireName(m.role) + '/' +
         policy_mode::wireName(m.proPolicy) + '/' + policy_mode::wireName(m.byokPolicy) + '/' +
         QString::number(m.usedProMinsToday) + '/' + QString::number(m.effectiveDailyQuotaMins) +
         '/' + ai_mode::wireName(m.activeAiMode) + '/' + m.keyTier + '/' +
         QString::number(m.tokenVersion);
}

// Runs one call with the arguments its row names and renders what it read.
QCoro::Task<QString> runAdminCall(KivoApiClient* client, QString call) {
  // The name is the only link between a table row and its branch, so the two spellings must agree.
  // It arrives by value, which keeps it alive in the coroutine while a call is suspended.
  if (call == QLatin1String("save key")) {
    // The spaces and the newline around the key must be gone from the body, which expects
    // "AIzaKey123".
    const ByokKeyUpdateResponse r =
        co_await client->updateByokKey(AiMode::byok, "  AIzaKey123\n", "free", "ws_a");
    co_return r.byokMaskedPreview + '|' + ai_mode::wireName(r.activeAiMode);
  }
  if (call == QLatin1String("save empty key")) {
    // An empty key still goes out as "api_key":"", unlike a blank test candidate, whose key is
    // left out of the body.
    const ByokKeyUpdateResponse r = co_await client->updateByokKey(AiMode::pro, "", "paid", "ws_a");
    co_return r.byokMaskedPreview + '|' + ai_mode::wireName(r.activeAiMode);
  }
  if (call == QLatin1String("test key") || call == QLatin1String("test blank key") ||
      call == QLatin1String("test stored key")) {
    // Three inputs: a padded key that is trimmed, a blank one, and none at all for "test stored
    // key". The last two both send no api_key_candidate.
    std::optional<QString> candidate;
    if (call == QLatin1String("test key")) candidate = QStringLiteral(" AIzaNew ");
    if (call == QLatin1String("test blank key")) candidate = QStringLiteral("   ");
    // The blank candidate is a present optional, so it takes "paid", while the stored key takes
    // "free". That keeps the two bodies without a candidate distinguishable.
    const QString tier = candidate ? QStringLiteral("paid") : QStringLiteral("free");
    const TestKeyResponse r = co_await client->testByokKey(candidate, tier, "ws_a");
    co_return QString(r.valid ? "valid" : "invalid") + '|' + r.tier + '|' +
        QString::number(r.upstreamStatus);
  }
  if (call == QLatin1String("policy on") || call == QLatin1String("policy off")) {
    // One branch serves both rows: the flag sent is true just when the row is "policy on".
    const UpdateSystemAudioPolicyResponse r = co_await client->updateWorkspaceSystemAudioPolicy(
        call == QLatin1String("policy on"), kOddWorkspace);
    co_return QString(r.allowDesktopSystemAudio ? "allowed" : "denied") + '|' + r.auditId;
  }
  if (call == QLatin1String("members")) {
    // Members are joined with ";", so an empty list renders as an empty string, which is what the
    // row with the answer {} expects.
    const QList<WorkspaceMemberDto> members = co_await client->listWorkspaceMembers(kOddWorkspace);
    QStringList parts;
    for (const WorkspaceMemberDto& m : members) parts << render(m);
    co_return parts.join(';');
  }
  if (call == QLatin1String("audit logs")) {
    const QList<AdminAuditLogDto> logs = co_await client->listAdminAuditLogs(kOddWorkspace);
    QStringList parts;
    for (const AdminAuditLogDto& a : logs) {
      // The optional fields go through orNone and createdAt does not, so the second log entry ends
      // in "ws/a?b/" with nothing after the last slash. The slashes inside the id are part of the
      // value.
      parts << a.action + '/' + a.actorUserId + '/' + orNone(a.actorEmail) + '/' +
                   orNone(a.targetUserId) + '/' + orNone(a.targetResourceId) + '/' + a.createdAt;
    }
    co_return parts.join(';');
  }
  if (call == QLatin1String("metrics")) {
    const WorkspaceTelemetryMetricsDto m =
        co_await client->getWorkspaceTelemetryMetrics(kOddWorkspace);
    // A reference into m, which lives in the coroutine until it returns.
    const ProVsByokSummaryDto& p = m.proVsByok;
    // Thirteen numbers in the order the expected texts list them: eight from the workspace, then
    // five from the summary. Moving one breaks both metrics rows.
    const QList<qint64> numbers{m.r2BytesUsed,
                                m.r2SoftLimitBytes,
                                m.r2HardLimitBytes,
                                m.d1DailyWriteLimit,
                                m.d1WriteAlarmThreshold,
                                m.notesArchivedGdriveCount,
                                m.ttsCachedCount,
                                m.sharedFoldersCount,
                                p.totalMembers,
                                p.proEnabledMembers,
                                p.byokPaidTierCount,
                                p.proNotesProcessedCount,
                                p.byokNotesProcessedCount};
    QStringList parts;
    for (qint64 n : numbers) parts << QString::number(n);
    // Two fixed decimals give 1.25 for the full answer and 0.00 when the summary is missing.
    co_return parts.join(',') + '|' + (m.r2PressureMode ? "pressure" : "calm") + '|' +
        QString::number(p.estimatedProCostUsdToday, 'f', 2);
  }
  if (call == QLatin1String("invite")) {
    // The padding around the name must not reach the body, which expects "Budi Santoso".
    const WorkspaceMemberDto m = co_await client->inviteWorkspaceMember(
        QStringLiteral("  Budi Santoso "), "budi@palomir.test", RoleType::admin, "ws_a");
    co_return render(m);
  }
  if (call == QLatin1String("invite without name") ||
      call == QLatin1String("invite with blank name")) {
    // Stays unset for one row and holds only a space, a tab and a space for the other. Both must
    // send a body without display_name.
    std::optional<QString> name;
    if (call == QLatin1String("invite with blank name")) name = QStringLiteral(" \t ");
    const WorkspaceMemberDto m =
        co_await client->inviteWorkspaceMember(name, "cici@palomir.test", RoleType::viewer, "ws_a");
    co_return render(m);
  }
  if (call == QLatin1String("remove")) {
    // No value is read back, so the fixed text only shows that the call finished without throwing.
    // That is why an answer with an unexpected body gives the same result as an empty one.
    co_await client->removeWorkspaceMember(kOddUser, "ws_a");
    co_return QStringLiteral("removed");
  }
  if (call == QLatin1String("revoke")) {
    const RevokeMemberSessionsResultDto r = co_await client->revokeMemberSessions(kOddUser, "ws_a");
    co_return QString::number(r.newTokenVersion) + '|' + QString::number(r.devicesRevokedCount);
  }
  // Ends the whole test program, so a misspelt call name in a table cannot pass for a client
  // failure. It does not return, so no co_return is needed after it.
  qFatal("unknown admin call");
}

// A member answer with only its ids, rendered: empty email and name, role member, both policies
// inherit, 0 minutes used of 120, mode byok, tier unknown, token version 1.
const QString kDefaultsMember = QStringLiteral("u_2///member/inherit/inherit/0/120/byok/unknown/1");

// Fields: row, call, answer (empty: 204 without a body), method, path, query, body, result.
const std::vector<EndpointCase>& cases() {
  // Built on the first call, after the constants above are ready, and static so that the returned
  // reference stays valid. No row sets the last two fields, so each call is checked as needing a
  // session and sending no Idempotency-Key. Where rows share a call, the order matters: the
  // session checks use only the first of them.
  static const std::vector<EndpointCase> table{
      {"save key: trimmed key, mode and tier in order", "save key", kKeySaved, "PUT",
       "/v1/settings/ai/byok-key", "",
       R"({"workspace_id":"ws_a","api_key":"AIzaKey123","active_ai_mode":"byok",)"
       R"("key_tier_hint":"free"})",
       "AIza****k123|byok"},
      {"save key: empty key still sent, unknown mode reads byok", "save empty key",
       kKeySavedUnknownMode, "PUT", "/v1/settings/ai/byok-key", "",
       R"({"workspace_id":"ws_a","api_key":"","active_ai_mode":"pro","key_tier_hint":"paid"})",
       "|byok"},
      {"test key: trimmed candidate, status truncated", "test key", kKeyValid, "POST",
       "/v1/settings/ai/test-key", "",
       R"({"workspace_id":"ws_a","api_key_candidate":"AIzaNew","key_tier_hint":"paid"})",
       "valid|paid|200"},
      {"test key: blank candidate is not sent, tier defaults", "test blank key", kKeyInvalid,
       "POST", "/v1/settings/ai/test-key", "", R"({"workspace_id":"ws_a","key_tier_hint":"paid"})",
       "invalid|unknown|403"},
      {"test key: no candidate tests the stored key", "test stored key", kKeyValid, "POST",
       "/v1/settings/ai/test-key", "", R"({"workspace_id":"ws_a","key_tier_hint":"free"})",
       "valid|paid|200"},
      {"policy on: workspace id as one segment", "policy on", kPolicyOn, "PATCH",
       kOddWorkspacePath + "/system-audio-policy", "", R"({"allow_desktop_system_audio":true})",
       "allowed|aud_1"},
      {"policy off: no audit id reads empty", "policy off", kPolicyOff, "PATCH",
       kOddWorkspacePath + "/system-audio-policy", "", R"({"allow_desktop_system_audio":false})",
       "denied|"},
      {"members: non-objects skipped, defaults", "members", kMembers, "GET",
       kOddWorkspacePath + "/members", "", "",
       "u_1/ana@palomir.test/Ana/owner/allow/deny/12/240/pro/paid/3;" + kDefaultsMember},
      {"members: missing list is empty", "members", "{}", "GET", kOddWorkspacePath + "/members", "",
       "", ""},
      {"audit logs: limit 15, non-objects skipped", "audit logs", kAuditLogs, "GET",
       kOddWorkspacePath + "/audit-logs", "limit=15", "",
       "member.invite/u_1/ana@palomir.test/u_2/(none)/2025-01-31T10:00:00Z;"
       "policy.update/u_9/(none)/(none)/ws/a?b/"},
      {"audit logs: missing list is empty", "audit logs", R"({"workspace_id":"w"})", "GET",
       kOddWorkspacePath + "/audit-logs", "limit=15", "", ""},
      {"metrics: every value read, numbers truncated", "metrics", kMetrics, "GET",
       kOddWorkspacePath + "/metrics", "", "",
       "1073741824,100,200,5000,4000,3,4,5,6,2,1,11,7|pressure|1.25"},
      {"metrics: defaults, no pro_vs_byok is zeros", "metrics", R"({"workspace_id":"w"})", "GET",
       kOddWorkspacePath + "/metrics", "", "",
       "0,9126805504,10737418240,100000,75000,0,0,0,0,0,0,0,0|calm|0.00"},
      {"invite: trimmed name, role, inherited policies", "invite", kInvited, "POST",
       "/v1/workspaces/ws_a/members", "",
       R"({"email":"budi@palomir.test","display_name":"Budi Santoso","role":"admin",)"
       R"("pro_policy":"inherit","byok_policy":"inherit"})",
       "u_7/budi@palomir.test/Budi Santoso/admin/inherit/inherit/0/120/byok/unknown/1"},
      {"invite: no name key without a name", "invite without name", kInvited, "POST",
       "/v1/workspaces/ws_a/members", "",
       R"({"email":"cici@palomir.test","role":"viewer","pro_policy":"inherit",)"
       R"("byok_policy":"inherit"})",
       "u_7/budi@palomir.test/Budi Santoso/admin/inherit/inherit/0/120/byok/unknown/1"},
      {"invite: no name key for a blank name", "invite with blank name", kInvited, "POST",
       "/v1/workspaces/ws_a/members", "",
       R"({"email":"cici@palomir.test","role":"viewer","pro_policy":"inherit",)"
       R"("byok_policy":"inherit"})",
       "u_7/budi@palomir.test/Budi Santoso/admin/inherit/inherit/0/120/byok/unknown/1"},
      {"remove: user id as one segment, empty answer", "remove", "", "DELETE",
       "/v1/workspaces/ws_a/members/u%2F1%23x", "", "", "removed"},
      {"remove: answer body ignored", "remove", R"({"unexpected":[1,2]})", "DELETE",
       "/v1/workspaces/ws_a/members/u%2F1%23x", "", "", "removed"},
      {"revoke: no body, version truncated", "revoke", kRevoked, "POST",
       "/v1/workspaces/ws_a/members/u%2F1%23x/revoke-sessions", "", "", "4|2"},
      {"revoke: devices default to 0", "revoke",
       R"({"workspace_id":"ws_a","user_id":"u","new_token_version":3})", "POST",
       "/v1/workspaces/ws_a/members/u%2F1%23x/revoke-sessions", "", "", "3|0"},
  };
  return table;
}

// A malformed answer fails the call as a whole with a type error; keys the screen does not
// show are still checked when present.
const std::vector<UnreadableAnswer>& unreadableAnswers() {
  // Each answer is valid JSON with a required key missing or a value of the wrong type, and the
  // text names that key alone, even for total_members inside pro_vs_byok. An object without
  // user_id fails the whole members call, whereas an entry that is not an object is merely
  // skipped. has_byok_key is checked although render() leaves it out.
  static const std::vector<UnreadableAnswer> table{
      {"saved key without version", "save key",
       R"({"has_byok_key":true,"byok_masked_preview":"p","active_ai_mode":"byok"})",
       "Invalid response: byok_key_version must be number"},
      {"key test without upstream status", "test key", R"({"valid":true})",
       "Invalid response: upstream_status must be number"},
      {"policy without the flag", "policy on", R"({"workspace_id":"w","audit_id":"a"})",
       "Invalid response: allow_desktop_system_audio must be bool"},
      {"policy without workspace id", "policy off", R"({"allow_desktop_system_audio":false})",
       "Invalid response: workspace_id must be string"},
      {"member without user id", "members", R"({"members":[{"workspace_id":"w"}]})",
       "Invalid response: user_id must be string"},
      {"member with a checked key of another type", "members",
       R"({"members":[{"workspace_id":"w","user_id":"u","has_byok_key":"yes"}]})",
       "Invalid response: has_byok_key must be bool"},
      {"members list of another type", "members", R"({"members":{"u":1}})",
       "Invalid response: members must be array"},
      {"audit entry without action", "audit logs",
       R"({"logs":[{"id":"a","workspace_id":"w","actor_user_id":"u"}]})",
       "Invalid response: action must be string"},
      {"metrics without workspace id", "metrics", R"({"r2_bytes_used":1})",
       "Invalid response: workspace_id must be string"},
      {"metrics with a summary count of another type", "metrics",
       R"({"workspace_id":"w","pro_vs_byok":{"total_members":"6"}})",
       "Invalid response: total_members must be number"},
      {"invited member without user id", "invite", R"({"workspace_id":"w"})",
       "Invalid response: user_id must be string"},
      {"revoke without new version", "revoke", R"({"workspace_id":"w","user_id":"u"})",
       "Invalid response: new_token_version must be number"},
  };
  return table;
}

// The screen shows these in its error banner with their own titles, so the code, message
// and retry flag must arrive as the server sent them. Removing ignores the answer's body,
// never its status.
const std::vector<ServerError>& serverErrors() {
  // Leaving out the last field means not retryable, so only the rate limit expects true. Each row
  // has a wire code, so the message and request id are compared for all of them.
  static const std::vector<ServerError> table{
      {"key test rate limited", "test key", 429, "TEST_KEY_RATE_LIMITED",
       ErrorCode::testKeyRateLimited, true},
      {"key save over quota", "save key", 402, "QUOTA_EXCEEDED", ErrorCode::quotaExceeded},
      {"removing refused", "remove", 403, "SELF_ELEVATION_FORBIDDEN",
       ErrorCode::selfElevationForbidden},
      {"revoking in another tenant", "revoke", 403, "TENANT_MISMATCH", ErrorCode::tenantMismatch},
  };
  return table;
}

}  // namespace

// QtTest pairs each slot with the one of the same name plus _data, runs that first to fill the
// table, and then runs the slot once per row. A renamed slot must keep its partner's name in step,
// or it finds no row to read.
class EndpointsAdminTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() { addRows(cases()); }
  void requestShapes() { checkRequestShape(runAdminCall); }

  // Twenty cases shrink to fifteen rows here, since members, audit logs, metrics, remove and
  // revoke each appear twice. The session rules depend on the call and not on the variety of
  // answers.
  void sessionRules_data() { addCallRows(cases()); }
  void sessionRules() { checkSessionRules(runAdminCall); }

  void unreadableAnswersFail_data() { addRows(unreadableAnswers()); }
  void unreadableAnswersFail() { checkUnreadableAnswer(runAdminCall); }

  // Goes through the same runner as the shape checks, so the errors meet the same arguments that
  // are known to produce a correct request.
  void serverErrorsReachTheCaller_data() { addRows(serverErrors()); }
  void serverErrorsReachTheCaller() { checkServerError(runAdminCall); }
};

// The class is declared in a .cpp file, so its moc output has to be included below it. Without
// that include the meta-object that Q_OBJECT declares would have no definition.
KIVO_TEST_MAIN_CORE(EndpointsAdminTest)
#include "endpoints_admin_test.moc"
