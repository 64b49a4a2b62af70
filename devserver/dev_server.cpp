#include "dev_server.h"

#include <httplib.h>

#include <cctype>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "dev_errors.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kRequestIdHeader = "X-Request-Id";

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void sendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message, bool retryable, const Json& details = nullptr) {
  std::string requestId = res.get_header_value(kRequestIdHeader);
  if (requestId.empty()) {
    requestId = newRequestId();
    res.set_header(kRequestIdHeader, requestId);
  }
  res.status = status;
  res.set_content(errorBody(code, message, requestId, retryable, details), kJsonType);
}

[[noreturn]] void revoked() {
  throw HttpError(401, codes::kTokenRevoked, "Sesi telah dicabut atau kedaluwarsa.");
}

std::string bearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  static constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return {};
  }
  return header.substr(kScheme.size());
}

// The request's JSON object, or 400 BAD_REQUEST for anything else.
Json parseJsonObject(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    throw HttpError(400, codes::kBadRequest, "Isi permintaan bukan JSON yang valid.");
  }
  if (!body.is_object()) {
    throw HttpError(400, codes::kBadRequest, "Isi permintaan harus berupa objek JSON.");
  }
  return body;
}

[[noreturn]] void wrongType(const std::string& key, const std::string& type) {
  throw HttpError(400, codes::kBadRequest, key + " harus berupa " + type + ".", false,
                  Json{{"field", key}});
}

std::string requiredString(const Json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    wrongType(key, "string yang tidak kosong");
  }
  return it->get<std::string>();
}

std::string optionalString(const Json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) wrongType(key, "string");
  return it->get<std::string>();
}

}  // namespace

Json sessionResponseJson(const SessionTokens& tokens) {
  Json json;
  json["access_token"] = tokens.accessToken;
  json["refresh_token"] = tokens.refreshToken;
  json["expires_in_sec"] = tokens.expiresInSec;
  json["user_id"] = tokens.userId;
  json["active_workspace_id"] = tokens.workspaceId;
  return json;
}

namespace {

// Authorised-route plumbing: the session of the bearer token, and the tenant rule that a
// request may only name the workspace its session was issued for.
class RequestContext final {
public:
  RequestContext(DevStore& store, const httplib::Request& req) : req_(req) {
    const std::string token = bearerToken(req);
    if (token.empty()) revoked();
    auto session = store.authenticate(token);
    if (!session) revoked();
    session_ = std::move(*session);
  }

  [[nodiscard]] const SessionInfo& session() const { return session_; }

  // Every `workspace_id` in the query must be the session's; an empty one means "mine".
  // Returns the workspace the request is about.
  [[nodiscard]] std::string queryWorkspace() const {
    const size_t count = req_.get_param_value_count("workspace_id");
    for (size_t i = 0; i < count; ++i) {
      requireTenant(req_.get_param_value("workspace_id", i));
    }
    return session_.workspaceId;
  }

  void requireTenant(const std::string& workspaceId) const {
    if (!workspaceId.empty() && workspaceId != session_.workspaceId) {
      throw HttpError(403, codes::kTenantMismatch, "Workspace permintaan tidak cocok dengan sesi.",
                      false,
                      Json{{"session_workspace_id", session_.workspaceId},
                           {"requested_workspace_id", workspaceId}});
    }
  }

private:
  const httplib::Request& req_;
  SessionInfo session_;
};

}  // namespace

DevServer::DevServer(DevStore& store, PairingStore& pairings, DevServerOptions options)
    : store_(store),
      pairings_(pairings),
      options_(options),
      http_(std::make_unique<httplib::Server>()) {
  installRoutes();
}

DevServer::~DevServer() = default;

int DevServer::bind(int port) {
  const int bound = port == 0 ? http_->bind_to_any_port("127.0.0.1")
                              : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  return bound;
}

bool DevServer::run() {
  return http_->listen_after_bind();
}

void DevServer::stop() {
  http_->stop();
}

void DevServer::installRoutes() {
  httplib::Server& http = *http_;
  http.set_payload_max_length(options_.maxJsonBodyBytes);

  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header(kRequestIdHeader, newRequestId());
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Anything the routes did not answer themselves (unknown route, body too large, a request
  // the HTTP layer refused) still gets the standard error body.
  httplib::Server::HandlerWithResponse fillErrorBody = [](const httplib::Request&,
                                                          httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const StatusError e = errorForStatus(res.status);
    sendError(res, res.status, e.code, e.message, e.retryable);
    return httplib::Server::HandlerResponse::Handled;
  };
  http.set_error_handler(std::move(fillErrorBody));

  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
          std::rethrow_exception(ep);
        } catch (const HttpError& e) {
          sendError(res, e.status(), e.code(), e.what(), e.retryable(), e.details());
        } catch (const std::exception& e) {
          std::cerr << "devserver: internal error: " << e.what() << std::endl;
          sendError(res, 500, codes::kUnknown, "Kesalahan internal server.", true);
        } catch (...) {
          sendError(res, 500, codes::kUnknown, "Kesalahan internal server.", true);
        }
      });

  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // Path only: queries and headers may carry secrets.
    std::cerr << req.method << ' ' << req.path << " -> " << res.status << ' '
              << res.get_header_value(kRequestIdHeader) << std::endl;
  });

  http.Post("/v1/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req);
    const std::string refreshToken = requiredString(body, "refresh_token");
    const std::string workspaceId = optionalString(body, "workspace_id");
    RotateResult result = store_.rotate(refreshToken, workspaceId, options_.accessTtlSec);
    switch (result.outcome) {
      case RotateResult::Outcome::rotated:
        sendJson(res, 200, sessionResponseJson(result.tokens));
        return;
      case RotateResult::Outcome::wrongWorkspace:
        throw HttpError(403, codes::kTenantMismatch,
                        "Workspace permintaan tidak cocok dengan sesi.");
      case RotateResult::Outcome::refused:
        break;
    }
    revoked();
  });

  http.Get("/v1/workspaces", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    (void)ctx.queryWorkspace();
    Json list = Json::array();
    for (const WorkspaceRow& row : store_.workspacesOf(ctx.session().userId)) {
      Json w;
      w["id"] = row.id;
      w["slug"] = row.slug;
      w["name"] = row.name;
      w["type"] = row.type;
      if (row.domain) w["domain"] = *row.domain;
      w["role"] = row.role;
      w["effective_can_use_pro"] = row.canUsePro;
      w["effective_can_use_byok"] = row.canUseByok;
      w["allow_desktop_system_audio"] = row.allowDesktopSystemAudio;
      list.push_back(std::move(w));
    }
    sendJson(res, 200, Json{{"workspaces", std::move(list)}});
  });

  http.Get("/v1/settings/ai", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const std::string workspaceId = ctx.queryWorkspace();
    const auto row = store_.aiSettings(ctx.session().userId, workspaceId);
    if (!row) {
      throw HttpError(403, codes::kTenantMismatch, "Tidak ada akses ke workspace ini.");
    }
    Json s;
    s["can_use_pro"] = row->canUsePro;
    s["can_use_byok"] = row->canUseByok;
    s["active_ai_mode"] = row->activeAiMode;
    s["has_byok_key"] = row->hasByokKey;
    if (row->byokMaskedPreview) s["byok_masked_preview"] = *row->byokMaskedPreview;
    s["key_tier"] = row->keyTier;
    s["workspace_type"] = row->workspaceType;
    s["daily_pro_quota_mins"] = row->dailyProQuotaMins;
    s["used_pro_mins_today"] = row->usedProMinsToday;
    s["quota_reset_date"] = row->quotaResetDate;
    s["r2_bytes_used"] = row->r2BytesUsed;
    s["r2_soft_limit_bytes"] = row->r2SoftLimitBytes;
    s["r2_hard_limit_bytes"] = row->r2HardLimitBytes;
    sendJson(res, 200, s);
  });

  installPairingRoutes();
}

}  // namespace kivo::devserver

namespace kivo::devserver {
namespace {

bool isBase64Url(const std::string& text) {
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return !text.empty();
}

// UTC ISO 8601 with milliseconds, e.g. "2026-01-31T09:15:02.250Z".
std::string isoUtc(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03dZ", buffer, static_cast<int>(ms % 1000));
  return out;
}

[[noreturn]] void pairingNotFound() {
  throw HttpError(404, codes::kBadRequest, "Sesi pairing tidak ditemukan.");
}

// A session that can no longer be claimed or collected: 410, with the reason in
// details.session_status so a client can tell a used code from an old one.
[[noreturn]] void pairingGone(const std::string& status) {
  if (status == pairing_status::kConsumed) {
    throw HttpError(410, codes::kQrSessionExpired, "Sesi pairing QR sudah pernah digunakan.", false,
                    Json{{"session_status", pairing_status::kConsumed}});
  }
  throw HttpError(410, codes::kPairingExpired, "Sesi pairing QR telah kedaluwarsa.", false,
                  Json{{"session_status", pairing_status::kExpired}});
}

std::string sessionIdParam(const Json& body) {
  const std::string id = requiredString(body, "session_id");
  if (id.size() > 64 || !isBase64Url(id)) pairingNotFound();
  return id;
}

}  // namespace

void DevServer::installPairingRoutes() {
  httplib::Server& http = *http_;

  http.Post("/v1/pairing/qr-session", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req);
    NewPairingSession request;
    request.codeChallenge = requiredString(body, "code_challenge");
    if (request.codeChallenge.size() != 43 || !isBase64Url(request.codeChallenge)) {
      throw HttpError(400, codes::kBadRequest, "code_challenge harus S256 base64url 43 karakter.",
                      false, Json{{"field", "code_challenge"}});
    }
    // Only S256: with "plain" the code in the QR picture would itself be the verifier.
    if (optionalString(body, "code_challenge_method") != "S256") {
      throw HttpError(400, codes::kBadRequest, "code_challenge_method harus S256.", false,
                      Json{{"field", "code_challenge_method"}});
    }
    const std::string state = optionalString(body, "state");
    if (!state.empty()) {
      if (state.size() > 128 || !isBase64Url(state)) {
        throw HttpError(400, codes::kBadRequest, "state harus base64url <= 128 karakter.", false,
                        Json{{"field", "state"}});
      }
      request.state = state;
    }
    request.desktopDeviceName = optionalString(body, "desktop_device_name");
    request.platform = optionalString(body, "platform");
    request.requestedWorkspaceId = optionalString(body, "workspace_id");
    request.ttlSec = options_.pairingTtlSec;
    const PairingSessionRow row = pairings_.create(request);
    Json answer;
    answer["session_id"] = row.id;
    answer["status"] = row.status;
    answer["ttl_sec"] = options_.pairingTtlSec;
    answer["expires_at"] = isoUtc(row.expiresAtMs);
    if (row.state) answer["state"] = *row.state;
    sendJson(res, 200, answer);
  });

  http.Get(R"(/v1/pairing/session/([A-Za-z0-9_-]{1,64}))", [this](const httplib::Request& req,
                                                                  httplib::Response& res) {
    const auto row = pairings_.find(req.matches[1].str());
    if (!row) pairingNotFound();
    if (row->status == pairing_status::kExpired || row->status == pairing_status::kConsumed) {
      pairingGone(row->status);
    }
    Json answer;
    answer["session_id"] = row->id;
    if (!row->desktopDeviceName.empty()) {
      answer["desktop_device_name"] = row->desktopDeviceName;
    }
    if (!row->platform.empty()) answer["platform"] = row->platform;
    answer["status"] = row->status;
    answer["expires_at"] = isoUtc(row->expiresAtMs);
    sendJson(res, 200, answer);
  });

  http.Post("/v1/pairing/claim", [this](const httplib::Request& req, httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const Json body = parseJsonObject(req);
    const std::string sessionId = sessionIdParam(body);
    const std::string challenge = requiredString(body, "code_challenge");
    std::string workspaceId = optionalString(body, "workspace_id");
    const auto confirmed = body.find("user_confirmed");
    if (confirmed == body.end() || !confirmed->is_boolean() || !confirmed->get<bool>()) {
      throw HttpError(400, codes::kBadRequest, "user_confirmed harus true.", false,
                      Json{{"field", "user_confirmed"}});
    }
    ctx.requireTenant(workspaceId);
    if (workspaceId.empty()) workspaceId = ctx.session().workspaceId;
    if (!store_.isMember(ctx.session().userId, workspaceId)) {
      throw HttpError(403, codes::kTenantMismatch, "Tidak ada akses ke workspace ini.");
    }
    switch (pairings_.claim(sessionId, challenge, ctx.session().userId, workspaceId)) {
      case PairingStore::ClaimOutcome::claimed:
        break;
      case PairingStore::ClaimOutcome::notFound:
        pairingNotFound();
      case PairingStore::ClaimOutcome::expired:
        pairingGone(pairing_status::kExpired);
      case PairingStore::ClaimOutcome::challengeMismatch:
        throw HttpError(403, codes::kQrSecretMismatch,
                        "Code challenge tidak cocok dengan sesi pairing.");
      case PairingStore::ClaimOutcome::notPending: {
        const auto row = pairings_.find(sessionId);
        const std::string status = row ? row->status : std::string(pairing_status::kConsumed);
        if (status != pairing_status::kClaimed) pairingGone(status);
        throw HttpError(409, codes::kBadRequest, "Sesi pairing sudah diklaim.", false,
                        Json{{"session_status", pairing_status::kClaimed}});
      }
    }
    const auto row = pairings_.find(sessionId);
    Json answer;
    answer["session_id"] = sessionId;
    answer["status"] = pairing_status::kClaimed;
    answer["workspace_id"] = workspaceId;
    if (row && !row->desktopDeviceName.empty()) {
      answer["desktop_device_name"] = row->desktopDeviceName;
    }
    sendJson(res, 200, answer);
  });

  http.Post("/v1/pairing/poll", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req);
    const std::string sessionId = sessionIdParam(body);
    const std::string verifier = requiredString(body, "code_verifier");
    const auto row = pairings_.find(sessionId);
    if (!row) pairingNotFound();
    // The verifier first: whoever only saw the QR code learns nothing about the session.
    if (!constantTimeEquals(pkceS256Challenge(verifier), row->codeChallenge)) {
      throw HttpError(403, codes::kPkceVerifyFailed, "Verifikasi PKCE S256 tidak cocok.");
    }
    Json answer;
    answer["session_id"] = sessionId;
    if (row->status == pairing_status::kPending) {
      answer["status"] = pairing_status::kPending;
      sendJson(res, 200, answer);
      return;
    }
    if (row->status != pairing_status::kClaimed) pairingGone(row->status);
    PairingSessionRow claimed;
    switch (pairings_.consume(sessionId, claimed)) {
      case PairingStore::ConsumeOutcome::consumed:
        break;
      case PairingStore::ConsumeOutcome::notFound:
        pairingNotFound();
      case PairingStore::ConsumeOutcome::expired:
        pairingGone(pairing_status::kExpired);
      case PairingStore::ConsumeOutcome::notClaimed:
        // Another poll collected it a moment ago.
        pairingGone(pairing_status::kConsumed);
    }
    const SessionTokens tokens = store_.mintSession(
        claimed.claimedUserId, claimed.claimedWorkspaceId, options_.accessTtlSec);
    answer["status"] = pairing_status::kClaimed;
    if (!claimed.desktopDeviceName.empty()) {
      answer["desktop_device_name"] = claimed.desktopDeviceName;
    }
    answer["auth_session"] = sessionResponseJson(tokens);
    sendJson(res, 200, answer);
  });
}

}  // namespace kivo::devserver
