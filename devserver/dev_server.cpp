#include "dev_server.h"

#include <httplib.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "dev_errors.h"
#include "dev_http.h"
#include "dev_http_server.h"
#include "dev_note_ai_routes.h"
#include "dev_tokens.h"

namespace kivo::devserver {

Json sessionResponseJson(const SessionTokens& tokens) {
  Json json;
  json["access_token"] = tokens.accessToken;
  json["refresh_token"] = tokens.refreshToken;
  json["expires_in_sec"] = tokens.expiresInSec;
  json["user_id"] = tokens.userId;
  json["active_workspace_id"] = tokens.workspaceId;
  return json;
}

DevServer::DevServer(DevStore& store, PairingStore& pairings, NoteStore& notes,
                     ObjectStore& objects, GoogleStore& google, DevServerOptions options)
    : store_(store),
      pairings_(pairings),
      notes_(notes),
      objects_(objects),
      google_(google),
      options_(std::move(options)),
      http_(std::make_unique<DevHttpServer>(HttpServerLimits{.workers = defaultHttpWorkers()})) {
  installRoutes();
}

// Defined here and not in the header because the unique_ptr needs the complete httplib::Server
// type to destroy it; the header only declares that class.
DevServer::~DevServer() = default;

// The two library calls report differently: one returns a port, the other a bool, so both are
// reduced to a port or -1. baseUrl_ is set only once the real port is known, which matters when
// port 0 was asked for.
int DevServer::bind(int port) {
  const int bound = port == 0 ? http_->bind_to_any_port("127.0.0.1")
                              : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  baseUrl_ = "http://127.0.0.1:" + std::to_string(bound);
  return bound;
}

// Needs a successful bind first, since it listens on the socket that bind opened. It blocks the
// calling thread.
bool DevServer::run() {
  return http_->listen_after_bind();
}

void DevServer::stop() {
  http_->stop();
}

void DevServer::installRoutes() {
  httplib::Server& http = *http_;
  // Only uploads to the object store may be large; they are streamed to disk, never held in
  // memory. Every other body is refused before it is read once it passes the JSON limit.
  http.set_payload_max_length(static_cast<size_t>(options_.maxAudioBytes));

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header(kRequestIdHeader, newRequestId());
    // Only the upload route itself: any other method on an object path would have its body
    // read into memory before it learns that nothing serves it.
    if (req.method == "PUT" && req.path.rfind("/objects/", 0) == 0) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // A refused body is never read, so the connection cannot carry another request after it.
    if (req.has_header("Transfer-Encoding")) {
      res.set_header("Connection", "close");
      sendError(res, 411, codes::kBadRequest, "Permintaan harus menyertakan Content-Length.",
                false);
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string length = req.get_header_value("Content-Length");
    if (length.empty() && (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")) {
      // Neither a length nor chunks: the request has no body (RFC 9112, 6.3), as a client
      // sends a POST that the path says everything about. cpp-httplib would instead read a
      // body until the connection closes and then refuse the request, so the length it needs
      // is filled in. The request object is httplib's own, not const; only this callback's
      // view of it is.
      const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
    }
    long long declared = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
    const bool parsed = ec == std::errc() && end == length.data() + length.size();
    if (!length.empty() &&
        (!parsed || declared < 0 || declared > static_cast<long long>(options_.maxJsonBodyBytes))) {
      res.set_header("Connection", "close");
      sendError(res, 413, codes::kBadRequest, "Isi permintaan terlalu besar.", false);
      return httplib::Server::HandlerResponse::Handled;
    }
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
    s["r2_bytes_used"] = objects_.usage(workspaceId).bytes;
    s["r2_soft_limit_bytes"] = row->r2SoftLimitBytes;
    s["r2_hard_limit_bytes"] = row->r2HardLimitBytes;
    sendJson(res, 200, s);
  });

  installPairingRoutes();
  installNoteRoutes();
  installObjectRoutes();
  installStageRoutes();
  installNoteAiRoutes(*http_, store_, notes_, objects_);
  installFolderAndTemplateRoutes();
  installTtsRoutes();
  installGoogleRoutes();
  installAdminRoutes();
}

}  // namespace kivo::devserver
