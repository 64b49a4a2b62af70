// Wire records of workspace administration: BYOK key save and test, the system-audio policy,
// members, the audit log and the usage metrics.
#include "core/models/admin_models.h"
#include "core/models/workspace_admin_models.h"
#include "record_tables.h"

#include <QtTest/QtTest>

// Declared ahead of the JSON tables: moc does not lex raw string literals, and a "//" inside
// one (any URL) would hide the rest of the class from it.
class AdminModelsTest : public QObject {
  Q_OBJECT
private slots:
  // QtTest pairs slots by name: reads_data fills a table first, then reads runs once for each row
  // of it. Rename both halves together, or the test loses its rows. lists has no _data partner, so
  // it runs once with its inputs written inline.
  void reads_data();
  void reads();
  void rejects_data();
  void rejects();
  void lists();
  void writes_data();
  void writes();
};

using namespace kivo;
using namespace kivo::test;

namespace {

// Maps the type text in a rejectRow to the reader to run, because a rejected row has no expected
// record that could tell the type. The keys must match the second argument of the rejectRow calls
// letter for letter. The two list entries go through listReaderOf, since a list answer is an
// object wrapped around an array. The static table is built on the first call and shared by later
// rows.
const Readers& readers() {
  static const Readers table{
      {"ByokKeyUpdateResponse", readerOf<ByokKeyUpdateResponse>()},
      {"TestKeyResponse", readerOf<TestKeyResponse>()},
      {"UpdateSystemAudioPolicyResponse", readerOf<UpdateSystemAudioPolicyResponse>()},
      {"WorkspaceMemberDto", readerOf<WorkspaceMemberDto>()},
      {"AdminAuditLogDto", readerOf<AdminAuditLogDto>()},
      {"WorkspaceTelemetryMetricsDto", readerOf<WorkspaceTelemetryMetricsDto>()},
      {"RevokeMemberSessionsResultDto", readerOf<RevokeMemberSessionsResultDto>()},
      {"members list", listReaderOf<WorkspaceMemberDto>()},
      {"logs list", listReaderOf<AdminAuditLogDto>()},
  };
  return table;
}

// Builds a member that has its user id and otherwise the defaults of the struct. Rows that expect
// it therefore check that the reader's fallbacks equal those defaults; changing one side alone
// breaks them.
WorkspaceMemberDto member(const char* userId) {
  WorkspaceMemberDto m;
  m.userId = QString::fromLatin1(userId);
  return m;
}

}  // namespace

void AdminModelsTest::reads_data() {
  addReadColumns();

  // The version 2.5 passes as a number but has no place in the expected record, which is built
  // from the preview and the mode. The same goes for has_byok_key: it has to be present and valid,
  // yet its value is not kept.
  readRow("key save answer",
          R"({"has_byok_key":true,"byok_masked_preview":"AIza...9xQk","byok_key_version":2.5,
              "active_ai_mode":"pro"})",
          ByokKeyUpdateResponse{"AIza...9xQk", AiMode::pro});
  // An unknown mode text is no error: "enterprise" becomes AiMode::byok, so a mode added by the
  // server later does not break the reading. A null mode is different and is refused in
  // rejects_data.
  readRow("key save answer with an unknown mode reads byok",
          R"({"has_byok_key":false,"byok_masked_preview":"","byok_key_version":0,
              "active_ai_mode":"enterprise"})",
          ByokKeyUpdateResponse{"", AiMode::byok});

  // Fractions are cut off, not rounded: 200.9 gives 200, where rounding would give 201. A missing
  // tier becomes the text "unknown" rather than an empty string.
  readRow("key test without tier", R"({"valid":true,"upstream_status":200.9})",
          TestKeyResponse{true, "unknown", 200});
  readRow("key test with tier", R"({"valid":false,"tier":"free","upstream_status":403})",
          TestKeyResponse{false, "free", 403});
  // The negative value shows the direction of the cut: -1.5 goes toward zero and gives -1, while
  // rounding down would give -2. A null tier counts as a missing one.
  readRow("key test null tier", R"({"valid":false,"tier":null,"upstream_status":-1.5})",
          TestKeyResponse{false, "unknown", -1});

  // A missing audit_id reads as an empty string, not as an absent optional. The workspace_id is
  // required although the expected record does not hold it.
  readRow("policy without audit id", R"({"workspace_id":"ws","allow_desktop_system_audio":false})",
          UpdateSystemAudioPolicyResponse{false, ""});
  readRow("policy with audit id",
          R"({"workspace_id":"ws","allow_desktop_system_audio":true,"audit_id":"aud_1"})",
          UpdateSystemAudioPolicyResponse{true, "aud_1"});

  // Spells out the defaults that member() takes silently, so a changed default shows up here by
  // its value: role member, both policies inherit, a quota of 120 minutes, 0 used, mode byok, tier
  // "unknown" and token version 1.
  readRow("member defaults", R"({"workspace_id":"ws","user_id":"u1"})",
          WorkspaceMemberDto{"u1", "", "", RoleType::member, PolicyMode::inherit,
                             PolicyMode::inherit, 120, 0, AiMode::byok, "unknown", 1});
  {
    // Every field differs from its default, so a key that is never read cannot pass unnoticed. The
    // cuts are 90.9 to 90, 12.5 to 12 and 3.7 to 3. The policy "deny" stands beside
    // effective_can_use_pro true and is still accepted, so the reader does not compare the two.
    WorkspaceMemberDto full{
        "u2",        "a@b.co", "Ani", RoleType::owner, PolicyMode::deny, PolicyMode::allow, 90, 12,
        AiMode::pro, "paid",   3};
    readRow("member full with truncation",
            R"({"workspace_id":"ws","user_id":"u2","email":"a@b.co","display_name":"Ani",
                "role":"owner","pro_policy":"deny","byok_policy":"allow",
                "effective_can_use_pro":true,"effective_can_use_byok":false,
                "has_byok_key":true,"daily_quota_override_mins":90.5,
                "effective_daily_quota_mins":90.9,"used_pro_mins_today":12.5,
                "quota_reset_date":"2026-01-02","updated_at":"2026-01-01T00:00:00Z",
                "active_ai_mode":"pro","key_tier":"paid","token_version":3.7})",
            full);
  }
  // Four texts that match no enum value, each falling back to its own default. The empty policy
  // gives inherit, and "PRO" gives byok because the match is case-sensitive; lower-case "pro"
  // would be recognised.
  readRow("member unknown enum texts fall back",
          R"({"workspace_id":"ws","user_id":"u1","role":"superuser","pro_policy":"maybe",
              "byok_policy":"","active_ai_mode":"PRO"})",
          member("u1"));
  // For these optional keys null means the same as leaving the key out. The required ids do not
  // get this leniency.
  readRow("member nulls read as defaults",
          R"({"workspace_id":"ws","user_id":"u1","email":null,"role":null,"token_version":null,
              "effective_daily_quota_mins":null,"key_tier":null,"has_byok_key":null})",
          member("u1"));

  // The optional texts differ in how absence looks: the e-mail and the two targets become nullopt,
  // but created_at becomes an empty string. Code that shows an entry has to test for both forms.
  readRow("audit entry with required keys only",
          R"({"id":"a1","workspace_id":"ws","actor_user_id":"u1","action":"member.invite"})",
          AdminAuditLogDto{"u1", std::nullopt, "member.invite", std::nullopt, std::nullopt, ""});
  // before_json and after_json are strings that contain JSON, here "{}" and "[1]". They are
  // accepted but have no counterpart in the expected record, as is the case for id and
  // workspace_id.
  readRow("audit entry full",
          R"({"id":"a1","workspace_id":"ws","actor_user_id":"u1","actor_email":"a@x",
              "action":"policy.update","target_user_id":"u2","target_resource_id":"r",
              "before_json":"{}","after_json":"[1]","created_at":"2025-01-31T10:00:00Z"})",
          AdminAuditLogDto{"u1", QString("a@x"), "policy.update", QString("u2"), QString("r"),
                           "2025-01-31T10:00:00Z"});

  // The two byte limits, 8.5 and 10 times 1073741824, do not fit in 32 bits, so their fields need
  // a 64-bit type. The alarm threshold of 75000 lies below the daily write limit of 100000.
  readRow("metrics defaults", R"({"workspace_id":"ws"})",
          WorkspaceTelemetryMetricsDto{0, 9126805504, 10737418240, false, 100000, 75000, 0, 0, 0,
                                       ProVsByokSummaryDto{0, 0, 0, 0, 0, 0.0}});
  // An empty comparison object gives the same result as a missing one. Comparing with a
  // default-constructed record also ties the struct's own initial values to the numbers spelled
  // out in the row before.
  readRow("metrics empty comparison object", R"({"workspace_id":"ws","pro_vs_byok":{}})",
          WorkspaceTelemetryMetricsDto{});
  {
    // Fields are set by name because the record is long and most of its members are numbers, which
    // are easy to swap in a positional list. The usage is far above both limits on purpose of the
    // data alone: the reader takes the numbers as they come and does not check one against
    // another.
    WorkspaceTelemetryMetricsDto full;
    full.r2BytesUsed = 1073741824;
    full.r2SoftLimitBytes = 100;
    full.r2HardLimitBytes = 200;
    full.r2PressureMode = true;
    full.d1DailyWriteLimit = 50000;
    full.d1WriteAlarmThreshold = 40000;
    full.notesArchivedGdriveCount = 4;
    full.ttsCachedCount = 7;
    full.sharedFoldersCount = 2;
    full.proVsByok = ProVsByokSummaryDto{5, 3, 1, 10, 6, 1.25};
    // Counts and bytes lose their fraction, such as 1073741824.7 to 1073741824 and 5.9 members to
    // 5, while the cost stays 1.25 because it is a floating-point field. Keys such as
    // notes_total_count and domain are in the answer but not in the expected record.
    readRow("metrics full with truncation",
            R"({"workspace_id":"ws","workspace_name":"Palomir","domain":"palomir.id",
                "workspace_type":"enterprise","r2_bytes_used":1073741824.7,
                "r2_soft_limit_bytes":100,"r2_hard_limit_bytes":200.2,"r2_pressure_mode":true,
                "d1_daily_write_limit":50000,"d1_write_alarm_threshold":40000.9,
                "notes_total_count":12,"notes_ready_count":11.5,"custom_templates_count":1,
                "notes_archived_gdrive_count":4.9,"tts_cached_count":7,
                "shared_folders_count":2,
                "pro_vs_byok":{"total_members":5.9,"pro_enabled_members":3,
                               "byok_paid_tier_count":1,"pro_notes_processed_count":10,
                               "byok_notes_processed_count":6,
                               "estimated_pro_cost_usd_today":1.25,
                               "byok_enabled_members":2,"byok_free_or_unknown_count":0,
                               "daily_pro_quota_mins_total":600,
                               "used_pro_mins_today_total":42.5}})",
            full);
  }
  // JSON has one number type, so a whole cost of 3 must be read as 3.0 and not be refused as an
  // integer. The lambda is called on the spot, which lets a record with one changed field be
  // passed as a single argument.
  readRow("metrics comparison with an integer cost",
          R"({"workspace_id":"ws","pro_vs_byok":{"estimated_pro_cost_usd_today":3}})", [] {
            WorkspaceTelemetryMetricsDto m;
            m.proVsByok.estimatedProCostUsdToday = 3.0;
            return m;
          }());

  // A version written as 4.0 is a valid whole number and gives 4. The missing device count reads
  // as 0, whereas the version itself has no default and must be there.
  readRow("revoke defaults", R"({"workspace_id":"ws","user_id":"u1","new_token_version":4.0})",
          RevokeMemberSessionsResultDto{4, 0});
  // Both numbers are cut, 5.8 to 5 and 2.2 to 2. The user and audit ids are not part of the
  // expected record.
  readRow("revoke full",
          R"({"workspace_id":"ws","user_id":"u1","new_token_version":5.8,
              "devices_revoked_count":2.2,"audit_id":"aud_9"})",
          RevokeMemberSessionsResultDto{5, 2});
}

// The template arguments are the record types that reads_data uses as expected values. A row with
// a new record type needs its type added here as well.
void AdminModelsTest::reads() {
  checkReadRow<ByokKeyUpdateResponse, TestKeyResponse, UpdateSystemAudioPolicyResponse,
               WorkspaceMemberDto, AdminAuditLogDto, WorkspaceTelemetryMetricsDto,
               RevokeMemberSessionsResultDto>();
}

// The arguments are the row name, a key of readers(), the JSON and the key at fault. Keep a single
// fault in each JSON text; with two, the outcome would depend on the order in which the reader
// looks at its keys.
void AdminModelsTest::rejects_data() {
  addRejectColumns();

  rejectRow("key save flag missing", "ByokKeyUpdateResponse",
            R"({"byok_masked_preview":"x","byok_key_version":1,"active_ai_mode":"pro"})",
            "has_byok_key");
  // The text "1" is not converted to the number 1. A number must arrive as a JSON number, even
  // where its value is then dropped.
  rejectRow("key save version as text", "ByokKeyUpdateResponse",
            R"({"has_byok_key":true,"byok_masked_preview":"x","byok_key_version":"1",
                "active_ai_mode":"pro"})",
            "byok_key_version");
  rejectRow("key save preview null", "ByokKeyUpdateResponse",
            R"({"has_byok_key":true,"byok_masked_preview":null,"byok_key_version":1,
                "active_ai_mode":"pro"})",
            "byok_masked_preview");
  // Null is refused here although an unknown mode text is accepted: the fallback to byok covers
  // unfamiliar words, not a missing answer.
  rejectRow("key save mode null", "ByokKeyUpdateResponse",
            R"({"has_byok_key":true,"byok_masked_preview":"x","byok_key_version":1,
                "active_ai_mode":null})",
            "active_ai_mode");

  rejectRow("key test valid missing", "TestKeyResponse", R"({"upstream_status":200})", "valid");
  rejectRow("key test status missing", "TestKeyResponse", R"({"valid":true})", "upstream_status");
  rejectRow("key test status as text", "TestKeyResponse",
            R"({"valid":true,"upstream_status":"200"})", "upstream_status");
  // The tier may be left out or be null, but a value of another type is an error and does not turn
  // into "unknown".
  rejectRow("key test tier number", "TestKeyResponse",
            R"({"valid":true,"tier":1,"upstream_status":200})", "tier");

  rejectRow("policy flag missing", "UpdateSystemAudioPolicyResponse", R"({"workspace_id":"ws"})",
            "allow_desktop_system_audio");
  rejectRow("policy workspace missing", "UpdateSystemAudioPolicyResponse",
            R"({"allow_desktop_system_audio":true})", "workspace_id");
  rejectRow("policy audit id number", "UpdateSystemAudioPolicyResponse",
            R"({"workspace_id":"ws","allow_desktop_system_audio":true,"audit_id":5})", "audit_id");

  rejectRow("member user missing", "WorkspaceMemberDto", R"({"workspace_id":"ws"})", "user_id");
  rejectRow("member workspace missing", "WorkspaceMemberDto", R"({"user_id":"u"})", "workspace_id");
  // The record does not keep this flag, yet its type is still checked. Removing the check because
  // the value looks unused would make this row fail.
  rejectRow("member checked flag as text", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","effective_can_use_pro":"yes"})",
            "effective_can_use_pro");
  rejectRow("member key flag as number", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","has_byok_key":1})", "has_byok_key");
  rejectRow("member override as text", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","daily_quota_override_mins":"30"})",
            "daily_quota_override_mins");
  // A number is refused where an unfamiliar role text would fall back to member. The type is
  // judged before the fallback applies.
  rejectRow("member role number", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","role":1})", "role");
  rejectRow("member policy number", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","byok_policy":0})", "byok_policy");
  rejectRow("member updated time number", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","updated_at":1})", "updated_at");
  rejectRow("member token version as text", "WorkspaceMemberDto",
            R"({"workspace_id":"ws","user_id":"u","token_version":"2"})", "token_version");
  rejectRow("members list not a list", "members list", R"({"members":"u1"})", "members");
  // An entry that is an object must be a complete member, and the error names the key inside the
  // entry, not "members". Entries that are not objects are skipped instead, as lists() shows.
  rejectRow("members entry without user", "members list", R"({"members":[{"workspace_id":"ws"}]})",
            "user_id");

  rejectRow("audit actor missing", "AdminAuditLogDto",
            R"({"id":"a","workspace_id":"ws","action":"x"})", "actor_user_id");
  rejectRow("audit action missing", "AdminAuditLogDto",
            R"({"id":"a","workspace_id":"ws","actor_user_id":"u"})", "action");
  rejectRow("audit id missing", "AdminAuditLogDto",
            R"({"workspace_id":"ws","actor_user_id":"u","action":"x"})", "id");
  // The state must be a string with JSON in it; the bare object {} is refused, while the string
  // "{}" is accepted in reads_data.
  rejectRow("audit before state as object", "AdminAuditLogDto",
            R"({"id":"a","workspace_id":"ws","actor_user_id":"u","action":"x",
                "before_json":{}})",
            "before_json");
  rejectRow("audit created time number", "AdminAuditLogDto",
            R"({"id":"a","workspace_id":"ws","actor_user_id":"u","action":"x",
                "created_at":20250131})",
            "created_at");
  rejectRow("logs list not a list", "logs list", R"({"logs":{}})", "logs");

  rejectRow("metrics workspace missing", "WorkspaceTelemetryMetricsDto", "{}", "workspace_id");
  // An empty array is not taken for an empty object: [] is refused where {} reads as all defaults.
  rejectRow("metrics comparison not an object", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","pro_vs_byok":[]})", "pro_vs_byok");
  rejectRow("metrics pressure as number", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","r2_pressure_mode":1})", "r2_pressure_mode");
  rejectRow("metrics checked count as text", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","notes_total_count":"3"})", "notes_total_count");
  rejectRow("metrics type number", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","workspace_type":1})", "workspace_type");
  rejectRow("metrics bytes as text", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","r2_bytes_used":"10"})", "r2_bytes_used");
  // The expected key is the inner one alone, without a "pro_vs_byok" prefix, so errors in nested
  // objects carry no path.
  rejectRow("metrics cost as text", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","pro_vs_byok":{"estimated_pro_cost_usd_today":"1"}})",
            "estimated_pro_cost_usd_today");
  rejectRow("metrics checked comparison count as text", "WorkspaceTelemetryMetricsDto",
            R"({"workspace_id":"ws","pro_vs_byok":{"used_pro_mins_today_total":"1"}})",
            "used_pro_mins_today_total");

  rejectRow("revoke version missing", "RevokeMemberSessionsResultDto",
            R"({"workspace_id":"ws","user_id":"u"})", "new_token_version");
  rejectRow("revoke user missing", "RevokeMemberSessionsResultDto",
            R"({"workspace_id":"ws","new_token_version":2})", "user_id");
  // An optional key that the record drops is still refused when it has the wrong type; leaving
  // audit_id out is fine.
  rejectRow("revoke audit id number", "RevokeMemberSessionsResultDto",
            R"({"workspace_id":"ws","user_id":"u","new_token_version":2,"audit_id":3})",
            "audit_id");
  rejectRow("revoke count as text", "RevokeMemberSessionsResultDto",
            R"({"workspace_id":"ws","user_id":"u","new_token_version":2,
                "devices_revoked_count":"1"})",
            "devices_revoked_count");
}

// Runs once per row and passes the table, from which the reader is picked by the type text in the
// row.
void AdminModelsTest::rejects() {
  checkRejectRow(readers());
}

void AdminModelsTest::lists() {
  QList<WorkspaceMemberDto> members;
  // Of the six entries two are objects, so two members remain, in their original order. The bare
  // string "u2" is not taken for a user id. The list is declared outside the macro so that the
  // checks below can use it.
  QVERIFY_THROWS_NO_EXCEPTION(members = WorkspaceMemberDto::listFromJson(parseJson(R"({"members":[
      {"workspace_id":"ws","user_id":"u1","role":"admin"}, 1, "u2", null, [],
      {"workspace_id":"ws","user_id":"u3"}]})")));
  // QCOMPARE leaves the function when it fails, so the at() calls below do not run on a list that
  // is too short.
  QCOMPARE(members.size(), 2);
  QCOMPARE(members.at(0).userId, QStringLiteral("u1"));
  QCOMPARE(members.at(0).role, RoleType::admin);
  QCOMPARE(members.at(1), member("u3"));
  // A missing or null "members" key means an empty list and not an error; a value of another type,
  // such as a string, is refused in rejects_data.
  QVERIFY(WorkspaceMemberDto::listFromJson(parseJson("{}")).isEmpty());
  QVERIFY(WorkspaceMemberDto::listFromJson(parseJson(R"({"members":null})")).isEmpty());

  QList<AdminAuditLogDto> logs;
  // The same skipping with the odd entries at both ends: true and 2.5 drop out, and the two log
  // entries keep their order.
  QVERIFY_THROWS_NO_EXCEPTION(logs = AdminAuditLogDto::listFromJson(parseJson(R"({"logs":[
      true, {"id":"a1","workspace_id":"ws","actor_user_id":"u","action":"first"},
      {"id":"a2","workspace_id":"ws","actor_user_id":"u","action":"second"}, 2.5]})")));
  QCOMPARE(logs.size(), 2);
  QCOMPARE(logs.at(0).action, QStringLiteral("first"));
  QCOMPARE(logs.at(1).action, QStringLiteral("second"));
  // The wrapper key matters: a members answer has no "logs" key and so reads as an empty log,
  // without an error.
  QVERIFY(AdminAuditLogDto::listFromJson(parseJson(R"({"members":[]})")).isEmpty());
}

// Neighbouring string literals join into one text, so the long expected texts contain no line
// break or indentation, unlike the multi-line JSON in the read rows.
void AdminModelsTest::writes_data() {
  addWriteColumns();

  // Saving sends an empty key as "" and does not leave it out. This differs from the key test
  // request below, where an empty key removes api_key_candidate.
  writeRow("key save with an empty key still sends it",
           UpdateByokKeyRequest{"ws", "", AiMode::pro, "paid"},
           R"({"workspace_id":"ws","api_key":"","active_ai_mode":"pro","key_tier_hint":"paid"})");
  // White space goes from both ends, including the line break a pasted key may bring along: "
  // AIzaTest \n" is sent as "AIzaTest".
  writeRow("key save trims the key",
           UpdateByokKeyRequest{"ws", "  AIzaTest \n", AiMode::byok, "free"},
           R"({"workspace_id":"ws","api_key":"AIzaTest","active_ai_mode":"byok",)"
           R"("key_tier_hint":"free"})");
  writeRow("key test without a key tests the stored one",
           TestByokKeyRequest{"ws", std::nullopt, "paid"},
           R"({"workspace_id":"ws","key_tier_hint":"paid"})");
  // The key is trimmed before it is tested for emptiness, so three spaces act like nullopt and the
  // candidate is left out. Testing first would send an empty candidate.
  writeRow("key test with a blank key tests the stored one",
           TestByokKeyRequest{"ws", QString("   "), "free"},
           R"({"workspace_id":"ws","key_tier_hint":"free"})");
  writeRow("key test with a candidate", TestByokKeyRequest{"ws", QString(" AIzaCand "), "paid"},
           R"({"workspace_id":"ws","api_key_candidate":"AIzaCand","key_tier_hint":"paid"})");
  writeRow("policy off", UpdateSystemAudioPolicyRequest{false},
           R"({"allow_desktop_system_audio":false})");
  writeRow("policy on", UpdateSystemAudioPolicyRequest{true},
           R"({"allow_desktop_system_audio":true})");
  // The policies are not given here, yet both are sent as "inherit": the struct's defaults are
  // written out, not omitted.
  writeRow("invite with a trimmed display name",
           InviteWorkspaceMemberRequest{"budi@kantor.id", QString("  Budi  "), RoleType::admin},
           R"({"email":"budi@kantor.id","display_name":"Budi","role":"admin",)"
           R"("pro_policy":"inherit","byok_policy":"inherit"})");
  // A name of blanks is empty after trimming and its key disappears, so the result has the same
  // shape as an invitation without a name.
  writeRow("invite with a blank display name omits it",
           InviteWorkspaceMemberRequest{"v@k.id", QString("   "), RoleType::viewer},
           R"({"email":"v@k.id","role":"viewer","pro_policy":"inherit","byok_policy":"inherit"})");
  writeRow("invite without a display name",
           InviteWorkspaceMemberRequest{"m@k.id", std::nullopt, RoleType::member},
           R"({"email":"m@k.id","role":"member","pro_policy":"inherit","byok_policy":"inherit"})");
}

// Lists the request types used in writes_data; a row with another type needs it added here.
void AdminModelsTest::writes() {
  checkWriteRow<UpdateByokKeyRequest, TestByokKeyRequest, UpdateSystemAudioPolicyRequest,
                InviteWorkspaceMemberRequest>();
}

KIVO_RECORD_TABLES(AdminModelsTest)

#include "admin_models_test.moc"
