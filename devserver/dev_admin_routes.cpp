#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dev_errors.h"
#include "dev_http.h"
#include "dev_server.h"
#include "dev_tokens.h"

// Workspace administration: members and their roles, session revocation, the audit log, the
// metrics, the system-audio policy and the workspace's AI mode and key, plus the live-mode
// token. Every administrative route answers only an owner or admin of the workspace it is
// about, which must also be the workspace of the caller's session.
namespace kivo::devserver {
namespace {

constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxDisplayNameBytes = 120;
constexpr std::size_t kMaxEmailBytes = 254;
constexpr int kKeyTestsPerWindow = 3;
constexpr std::int64_t kKeyTestWindowSec = 10 * 60;
constexpr int kDefaultAuditLimit = 15;
constexpr int kMaxAuditLimit = 100;
constexpr std::int64_t kD1DailyWriteLimit = 100000;
constexpr std::int64_t kD1WriteAlarmThreshold = 75000;
// What a Pro minute is reckoned to cost in the dev server's estimate of the day's Pro cost.
constexpr double kProUsdPerMinute = 0.006;
constexpr const char* kLiveModel = "kivo-devserver-live";

const std::string kIdPattern = "([A-Za-z0-9_-]{1,64})";

bool requiredBool(const Json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) wrongType(key, "boolean");
  return it->get<bool>();
}

std::string oneOf(const Json& body, const std::string& key, std::initializer_list<const char*> names,
                  const std::string& fallback) {
  std::string value = optionalString(body, key);
  if (value.empty()) {
    if (fallback.empty()) wrongType(key, "string yang tidak kosong");
    return fallback;
  }
  std::string list;
  for (const char* name : names) {
    if (value == name) return value;
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  badField(key, key + " harus salah satu dari: " + list + ".");
}

// A key as a provider issues one: printable ASCII without spaces.
bool isKeyText(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

std::string checkedKey(const std::string& key, const std::string& field) {
  if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes || !isKeyText(key)) {
    // The message never repeats the key.
    badField(field, field + " harus " + std::to_string(kMinKeyBytes) + "-" +
                        std::to_string(kMaxKeyBytes) +
                        " karakter ASCII yang terlihat, tanpa spasi.");
  }
  return key;
}

Json memberJson(const MemberRow& m) {
  Json json;
  json["workspace_id"] = m.workspaceId;
  json["user_id"] = m.userId;
  json["email"] = m.email;
  json["display_name"] = m.displayName;
  json["role"] = m.role;
  json["pro_policy"] = m.proPolicy;
  json["byok_policy"] = m.byokPolicy;
  json["effective_can_use_pro"] = m.effectiveCanUsePro;
  json["effective_can_use_byok"] = m.effectiveCanUseByok;
  json["has_byok_key"] = m.hasByokKey;
  json["effective_daily_quota_mins"] = m.effectiveDailyQuotaMins;
  json["used_pro_mins_today"] = m.usedProMinsToday;
  json["quota_reset_date"] = m.quotaResetDate;
  if (m.updatedAtMs > 0) json["updated_at"] = isoUtc(m.updatedAtMs);
  json["active_ai_mode"] = m.activeAiMode;
  json["key_tier"] = m.keyTier;
  json["token_version"] = m.tokenVersion;
  return json;
}

Json auditJson(const AuditEntry& e) {
  Json json;
  json["id"] = e.id;
  json["workspace_id"] = e.workspaceId;
  json["actor_user_id"] = e.actorUserId;
  if (e.actorEmail) json["actor_email"] = *e.actorEmail;
  json["action"] = e.action;
  if (e.targetUserId) json["target_user_id"] = *e.targetUserId;
  if (e.targetResourceId) json["target_resource_id"] = *e.targetResourceId;
  if (e.beforeJson) json["before_json"] = *e.beforeJson;
  if (e.afterJson) json["after_json"] = *e.afterJson;
  json["created_at"] = isoUtc(e.createdAtMs);
  return json;
}

int auditLimit(const httplib::Request& req) {
  if (!req.has_param("limit")) return kDefaultAuditLimit;
  const std::string text = req.get_param_value("limit");
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxAuditLimit) {
    throw HttpError(400, codes::kBadRequest,
                    "limit harus bilangan bulat 1-" + std::to_string(kMaxAuditLimit) + ".", false,
                    Json{{"field", "limit"}});
  }
  return value;
}

std::int64_t utcMidnightMs(std::int64_t ms) {
  return ms - ms % (24LL * 3600 * 1000);
}

[[noreturn]] void noteNotFound() {
  throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");
}

}  // namespace

void DevServer::installAdminRoutes() {
  httplib::Server& http = *http_;

  // The workspace an administrative request is about (the path's or the body's, else the
  // session's): it must be the session's workspace, and the caller an owner or admin of it.
  const auto adminWorkspace = [this](const RequestContext& ctx, const std::string& requested) {
    ctx.requireTenant(requested);
    const std::string workspaceId = requested.empty() ? ctx.session().workspaceId : requested;
    const auto role = store_.roleOf(ctx.session().userId, workspaceId);
    if (!role) throw HttpError(403, codes::kTenantMismatch, "Tidak ada akses ke workspace ini.");
    if (!isAdminRole(*role)) {
      throw HttpError(403, codes::kTenantMismatch,
                      "Hanya owner atau admin workspace yang dapat melakukan ini.", false,
                      Json{{"role", *role}, {"required_roles", Json::array({"owner", "admin"})}});
    }
    return workspaceId;
  };

  const std::string workspacePath = "/v1/workspaces/" + kIdPattern;

  http.Get(workspacePath + "/members",
           [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
             Json list = Json::array();
             for (const MemberRow& member : store_.members(workspaceId)) {
               list.push_back(memberJson(member));
             }
             sendJson(res, 200, Json{{"workspace_id", workspaceId}, {"members", std::move(list)}});
           });

  http.Post(workspacePath + "/members",
            [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store_, req);
              const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
              const Json body = parseJsonObject(req);
              const auto email = normalizedEmail(requiredString(body, "email", kMaxEmailBytes));
              if (!email) badField("email", "email harus satu alamat email yang valid.");
              std::string displayName =
                  optionalString(body, "display_name", kMaxDisplayNameBytes);
              // The owner of a workspace is fixed; nobody is invited into that role.
              const std::string role = oneOf(body, "role", {"admin", "member", "viewer"}, "");
              const std::string proPolicy =
                  oneOf(body, "pro_policy", {"inherit", "allow", "deny"}, "inherit");
              const std::string byokPolicy =
                  oneOf(body, "byok_policy", {"inherit", "allow", "deny"}, "inherit");
              const InviteResult result = store_.inviteMember(
                  ctx.session().userId, workspaceId, *email, displayName, role, proPolicy,
                  byokPolicy);
              Json answer = memberJson(result.member);
              if (!result.auditId.empty()) answer["audit_id"] = result.auditId;
              sendJson(res, result.created ? 201 : 200, answer);
            });

  http.Delete(workspacePath + "/members/" + kIdPattern,
              [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
                const RequestContext ctx(store_, req);
                const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
                const std::string userId = req.matches[2].str();
                std::string auditId;
                switch (store_.removeMember(ctx.session().userId, workspaceId, userId, auditId)) {
                  case RemoveOutcome::notMember:
                    throw HttpError(404, codes::kBadRequest, "Anggota tidak ditemukan.");
                  case RemoveOutcome::owner:
                    throw HttpError(403, codes::kTenantMismatch,
                                    "Owner workspace tidak dapat dihapus.");
                  case RemoveOutcome::removed:
                    break;
                }
                Json answer;
                answer["workspace_id"] = workspaceId;
                answer["user_id"] = userId;
                answer["removed"] = true;
                answer["audit_id"] = auditId;
                sendJson(res, 200, answer);
              });

  http.Post(workspacePath + "/members/" + kIdPattern + "/revoke-sessions",
            [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store_, req);
              const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
              const std::string userId = req.matches[2].str();
              const auto result =
                  store_.revokeMemberSessions(ctx.session().userId, workspaceId, userId);
              if (!result) throw HttpError(404, codes::kBadRequest, "Anggota tidak ditemukan.");
              Json answer;
              answer["workspace_id"] = workspaceId;
              answer["user_id"] = userId;
              answer["new_token_version"] = result->newTokenVersion;
              answer["devices_revoked_count"] = result->devicesRevoked;
              answer["audit_id"] = result->auditId;
              sendJson(res, 200, answer);
            });

  http.Get(workspacePath + "/audit-logs",
           [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
             Json logs = Json::array();
             for (const AuditEntry& entry : store_.auditLog(workspaceId, auditLimit(req))) {
               logs.push_back(auditJson(entry));
             }
             sendJson(res, 200, Json{{"workspace_id", workspaceId}, {"logs", std::move(logs)}});
           });

  http.Get(workspacePath + "/metrics",
           [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
             const std::int64_t today = utcMidnightMs(nowMs());
             const MemberMetrics members = store_.memberMetrics(workspaceId, today);
             const NoteMetrics notes = notes_.metrics(workspaceId, today);
             const ObjectStore::Usage usage = objects_.usage(workspaceId);
             Json m;
             m["workspace_id"] = workspaceId;
             m["workspace_name"] = members.workspaceName;
             if (members.domain) m["domain"] = *members.domain;
             m["workspace_type"] = members.workspaceType;
             m["r2_bytes_used"] = usage.bytes;
             m["r2_soft_limit_bytes"] = kR2SoftLimitBytes;
             m["r2_hard_limit_bytes"] = kR2HardLimitBytes;
             m["r2_pressure_mode"] = usage.bytes >= kR2SoftLimitBytes;
             m["d1_daily_write_limit"] = kD1DailyWriteLimit;
             m["d1_write_alarm_threshold"] = kD1WriteAlarmThreshold;
             m["d1_writes_today"] = members.writesToday + notes.writesSince;
             m["notes_total_count"] = notes.notesTotal;
             m["notes_ready_count"] = notes.notesReady;
             m["custom_templates_count"] = notes.customTemplates;
             m["notes_archived_gdrive_count"] = usage.exportedDocuments;
             m["tts_cached_count"] = notes.ttsCached;
             m["shared_folders_count"] = notes.sharedFolders;
             Json split;
             split["total_members"] = members.totalMembers;
             split["pro_enabled_members"] = members.proEnabledMembers;
             split["byok_enabled_members"] = members.byokEnabledMembers;
             split["byok_paid_tier_count"] = members.byokPaidTierCount;
             split["byok_free_or_unknown_count"] = members.byokFreeOrUnknownCount;
             split["daily_pro_quota_mins_total"] = members.dailyProQuotaMinsTotal;
             split["used_pro_mins_today_total"] = members.usedProMinsTodayTotal;
             split["pro_notes_processed_count"] = notes.proNotes;
             split["byok_notes_processed_count"] = notes.byokNotes;
             split["estimated_pro_cost_usd_today"] =
                 std::round(static_cast<double>(notes.proMinutesSince) * kProUsdPerMinute * 100.0) /
                 100.0;
             m["pro_vs_byok"] = std::move(split);
             sendJson(res, 200, m);
           });

  http.Patch(workspacePath + "/system-audio-policy",
             [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
               const RequestContext ctx(store_, req);
               const std::string workspaceId = adminWorkspace(ctx, req.matches[1].str());
               const Json body = parseJsonObject(req);
               const bool allowed = requiredBool(body, "allow_desktop_system_audio");
               const PolicyResult result =
                   store_.setSystemAudioPolicy(ctx.session().userId, workspaceId, allowed);
               Json answer;
               answer["workspace_id"] = workspaceId;
               answer["allow_desktop_system_audio"] = result.allowed;
               answer["audit_id"] = result.auditId;
               sendJson(res, 200, answer);
             });

  http.Put("/v1/settings/ai/byok-key",
           [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const Json body = parseJsonObject(req);
             const std::string workspaceId =
                 adminWorkspace(ctx, optionalString(body, "workspace_id"));
             const std::string mode = oneOf(body, "active_ai_mode", {"pro", "byok"}, "");
             const std::string tier = oneOf(body, "key_tier_hint", {"paid", "free"}, "");
             const auto keyField = body.find("api_key");
             if (keyField == body.end() || !keyField->is_string()) wrongType("api_key", "string");
             // Empty: keep the stored key and change only mode and tier.
             const std::string& keyText = keyField->get_ref<const std::string&>();
             std::optional<ByokKeyDigest> digest;
             if (!keyText.empty()) {
               const std::string& key = checkedKey(keyText, "api_key");
               digest = ByokKeyDigest{sha256Hex(key), maskedKeyPreview(key)};
             }
             const auto settings = store_.aiSettings(ctx.session().userId, workspaceId);
             if (!settings) throw HttpError(403, codes::kTenantMismatch,
                                            "Tidak ada akses ke workspace ini.");
             if (mode == "pro" && !settings->canUsePro) {
               throw HttpError(403, codes::kProAccessDenied,
                               "Mode Pro tidak tersedia untuk workspace ini.");
             }
             if (mode == "byok" && !settings->canUseByok) {
               throw HttpError(403, codes::kByokDenied, "BYOK dinonaktifkan untuk workspace ini.");
             }
             const ByokUpdate update =
                 store_.updateByok(ctx.session().userId, workspaceId, mode, tier, digest);
             if (update.outcome == ByokUpdate::Outcome::noKey) {
               badField("api_key", "Mode BYOK memerlukan kunci API; belum ada kunci tersimpan.");
             }
             Json answer;
             answer["workspace_id"] = workspaceId;
             answer["has_byok_key"] = update.hasKey;
             answer["byok_masked_preview"] = update.maskedPreview;
             answer["byok_key_version"] = update.keyVersion;
             answer["active_ai_mode"] = update.activeAiMode;
             answer["key_tier"] = update.keyTier;
             answer["audit_id"] = update.auditId;
             sendJson(res, 200, answer);
           });

  http.Post("/v1/settings/ai/test-key",
            [this, adminWorkspace](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store_, req);
              const Json body = parseJsonObject(req);
              const std::string workspaceId =
                  adminWorkspace(ctx, optionalString(body, "workspace_id"));
              (void)oneOf(body, "key_tier_hint", {"paid", "free"}, "paid");
              const std::string candidate =
                  optionalString(body, "api_key_candidate", kMaxKeyBytes);
              if (!candidate.empty()) {
                (void)checkedKey(candidate, "api_key_candidate");
              } else if (!store_.hasByokKey(workspaceId)) {
                badField("api_key_candidate",
                         "Tidak ada kunci untuk diuji: kirim api_key_candidate atau simpan kunci "
                         "BYOK terlebih dahulu.");
              }
              const KeyTestSlot slot =
                  store_.claimKeyTest(workspaceId, kKeyTestsPerWindow, kKeyTestWindowSec);
              if (!slot.granted) {
                res.set_header("Retry-After", std::to_string(slot.retryAfterSec));
                throw HttpError(429, codes::kTestKeyRateLimited,
                                "Batas uji kunci: paling banyak 3 kali per 10 menit.", true,
                                Json{{"retry_after_sec", slot.retryAfterSec}});
              }
              // No AI provider stands behind this server, so no key can be checked; saying
              // so beats pretending the key works (or does not).
              throw HttpError(502, codes::kAiUpstreamError,
                              "Server pengembangan tidak terhubung ke penyedia AI, jadi kunci "
                              "tidak dapat diuji.",
                              false, Json{{"upstream", "none"}});
            });

  http.Post(R"(/v1/notes/([A-Za-z0-9_-]{1,64})/live-token)",
            [this](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store_, req);
              (void)requiredIdempotencyKey(req);
              const Json body = parseJsonObject(req);
              const std::string requested = optionalString(body, "workspace_id");
              ctx.requireTenant(requested);
              const std::string workspaceId = ctx.session().workspaceId;
              const std::string noteId = req.matches[1].str();
              const auto note = notes_.find(workspaceId, noteId);
              if (!note || note->isTrashed) noteNotFound();
              const LiveToken token = store_.issueLiveToken(ctx.session().userId, workspaceId,
                                                            noteId, options_.liveTokenTtlSec);
              Json answer;
              answer["note_id"] = noteId;
              answer["workspace_id"] = workspaceId;
              answer["model"] = kLiveModel;
              answer["ephemeral_token"] = token.token;
              answer["expires_at"] = isoUtc(token.expiresAtMs);
              answer["expires_in_sec"] = options_.liveTokenTtlSec;
              answer["wss_url"] = "ws" + baseUrl_.substr(4) + "/v1/live/socket";
              res.set_header("Cache-Control", "no-store");
              sendJson(res, 200, answer);
            });

  // The live socket's door: it tells a live token from an expired or unknown one, then says
  // that no live model stands behind it.
  http.Get("/v1/live/socket", [this](const httplib::Request& req, httplib::Response&) {
    if (!store_.isLiveTokenValid(bearerToken(req))) revoked();
    throw HttpError(502, codes::kAiUpstreamError,
                    "Server pengembangan tidak memiliki model live; tidak ada audio yang "
                    "dialirkan.",
                    false, Json{{"upstream", "none"}});
  });
}

}  // namespace kivo::devserver
