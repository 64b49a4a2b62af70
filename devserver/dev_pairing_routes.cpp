#include <httplib.h>

#include "dev_errors.h"
#include "dev_http.h"
#include "dev_server.h"
#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

constexpr std::size_t kMaxDeviceNameBytes = 200;
constexpr std::size_t kMaxPlatformBytes = 64;
// A PKCE verifier is 43-128 characters.
constexpr std::size_t kMaxVerifierBytes = 128;

// Padding "=" is refused, and so is empty text.
bool isBase64Url(const std::string& text) {
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return !text.empty();
}

// Marked noreturn because callers go on to dereference the row, or leave out a break, right after
// calling it.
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
  // Any status other than consumed is reported as expired.
  throw HttpError(410, codes::kPairingExpired, "Sesi pairing QR telah kedaluwarsa.", false,
                  Json{{"session_status", pairing_status::kExpired}});
}

std::string sessionIdParam(const Json& body) {
  const std::string id = requiredString(body, "session_id");
  // A malformed id gets the same 404 as an unknown one, so the answer does not tell them apart.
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
    // Kept in the database on nobody's authority, so every text is short.
    request.desktopDeviceName = optionalString(body, "desktop_device_name", kMaxDeviceNameBytes);
    request.platform = optionalString(body, "platform", kMaxPlatformBytes);
    request.requestedWorkspaceId = optionalString(body, "workspace_id");
    request.ttlSec = options_.pairingTtlSec;
    const auto created = pairings_.create(request, options_.maxPendingPairings);
    if (!created) {
      throw HttpError(429, codes::kRateLimited,
                      "Terlalu banyak sesi pairing yang menunggu; coba lagi sebentar lagi.", true);
    }
    const PairingSessionRow& row = *created;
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
    const std::string verifier = requiredString(body, "code_verifier", kMaxVerifierBytes);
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
