#include <httplib.h>

#include <algorithm>
#include <regex>

#include "dev_errors.h"
#include "dev_google_pages.h"
#include "dev_google_store.h"
#include "dev_http.h"
#include "dev_icalendar.h"
#include "dev_server.h"
#include "dev_transcript.h"

// The dev server plays Google's part of a workspace connection itself: its own consent page
// (answered by the dev user), one-use authorization codes bound to the desktop's loopback
// redirect and PKCE challenge, a "Docs" export written into the object store, and a calendar
// read from an iCalendar file.
namespace kivo::devserver {
namespace {

inline constexpr const char* kGwsNotConnected = "ERR_GWS_NOT_CONNECTED";
// The Google account of the dev user.
inline constexpr const char* kDevGoogleEmail = "dev.user@kivo-dev.localhost";
constexpr std::size_t kMaxScopes = 8;
constexpr std::size_t kMaxScopeBytes = 200;
constexpr std::size_t kMaxCodeBytes = 128;
constexpr std::size_t kMaxRedirectBytes = 64;
constexpr std::size_t kMaxUpcomingEvents = 50;

const std::vector<std::string>& defaultScopes() {
  static const std::vector<std::string> kScopes = {
      "https://www.googleapis.com/auth/drive.file",
      "https://www.googleapis.com/auth/calendar.readonly",
      "https://www.googleapis.com/auth/documents"};
  return kScopes;
}

bool isBase64Url(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Only this computer's loopback listener may receive a code:
// "http://127.0.0.1:<port>/oauth2callback".
bool isLoopbackRedirect(const std::string& uri) {
  static const std::regex kPattern(R"(^http://127\.0\.0\.1:([1-9][0-9]{0,4})/oauth2callback$)");
  std::smatch match;
  return std::regex_match(uri, match, kPattern) && std::stoi(match[1].str()) <= 65535;
}

std::vector<std::string> scopesOf(const Json& body) {
  const auto it = body.find("scopes");
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_array() || it->size() > kMaxScopes) {
    wrongType("scopes", "daftar paling banyak 8 string");
  }
  std::vector<std::string> scopes;
  for (const Json& scope : *it) {
    if (!scope.is_string()) wrongType("scopes", "daftar string");
    requireAtMost("scopes", scope.get_ref<const std::string&>(), kMaxScopeBytes);
    scopes.push_back(scope.get<std::string>());
  }
  return scopes;
}

Json statusJson(const std::string& workspaceId, const std::optional<GoogleConnectionRow>& row,
                std::int64_t updatedAtMs = 0) {
  Json json;
  json["workspace_id"] = workspaceId;
  json["connected"] = row.has_value();
  if (row) json["google_email"] = row->googleEmail;
  json["scopes"] = row ? row->scopes : std::vector<std::string>{};
  json["effective_gdrive_folder_id"] = row ? row->folderId : "";
  const std::int64_t at = row ? row->updatedAtMs : updatedAtMs;
  if (at > 0) json["updated_at"] = isoUtc(at);
  return json;
}

[[noreturn]] void notConnected() {
  throw HttpError(412, kGwsNotConnected, "Akun Google Workspace belum terhubung ke workspace ini.");
}

void sendPage(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Content-Security-Policy", kPageSecurityPolicy);
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_content(html, "text/html; charset=utf-8");
}

std::string flowParam(const std::string& value) {
  return value.size() <= 64 && isBase64Url(value) ? value : std::string();
}

}  // namespace

void DevServer::installGoogleRoutes() {
  httplib::Server& http = *http_;

  // The workspace a Google request is about: the session's, and the caller must belong to it.
  const auto memberWorkspace = [this](const RequestContext& ctx, std::string workspaceId) {
    ctx.requireTenant(workspaceId);
    if (workspaceId.empty()) workspaceId = ctx.session().workspaceId;
    if (!store_.isMember(ctx.session().userId, workspaceId)) {
      throw HttpError(403, codes::kTenantMismatch, "Tidak ada akses ke workspace ini.");
    }
    return workspaceId;
  };

  http.Post("/v1/integrations/google/oauth-start",
            [this, memberWorkspace](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store_, req);
              const Json body = parseJsonObject(req);
              NewGoogleConsentFlow flow;
              flow.userId = ctx.session().userId;
              flow.workspaceId = memberWorkspace(ctx, optionalString(body, "workspace_id"));
              flow.redirectUri = requiredString(body, "redirect_uri", kMaxRedirectBytes);
              if (!isLoopbackRedirect(flow.redirectUri)) {
                badField("redirect_uri",
                         "redirect_uri harus http://127.0.0.1:<port>/oauth2callback.");
              }
              flow.codeChallenge = requiredString(body, "code_challenge");
              if (flow.codeChallenge.size() != 43 || !isBase64Url(flow.codeChallenge)) {
                badField("code_challenge", "code_challenge harus S256 base64url 43 karakter.");
              }
              flow.state = requiredString(body, "state");
              if (flow.state.size() < 16 || flow.state.size() > 128 || !isBase64Url(flow.state)) {
                badField("state", "state harus base64url 16-128 karakter.");
              }
              flow.scopes = scopesOf(body);
              if (flow.scopes.empty()) flow.scopes = defaultScopes();
              const GoogleConsentFlow created = google_.createFlow(flow);

              std::string scopeText;
              for (const std::string& scope : created.scopes) {
                scopeText += (scopeText.empty() ? "" : " ") + scope;
              }
              using httplib::detail::encode_query_param;
              const std::string url =
                  baseUrl_ + "/oauth/consent?flow=" + created.id + "&response_type=code" +
                  "&redirect_uri=" + encode_query_param(created.redirectUri) +
                  "&state=" + created.state + "&code_challenge=" + created.codeChallenge +
                  "&code_challenge_method=S256&scope=" + encode_query_param(scopeText);
              Json answer;
              answer["authorization_url"] = url;
              answer["redirect_uri"] = created.redirectUri;
              answer["state"] = created.state;
              answer["scopes"] = created.scopes;
              sendJson(res, 200, answer);
            });

  // Only the flow id counts: the other query parameters are there for the client to check
  // against what it asked for, never read back here.
  http.Get("/oauth/consent", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = flowParam(req.get_param_value("flow"));
    const auto flow = id.empty() ? std::nullopt : google_.findLiveFlow(id);
    if (!flow || flow->decision != "pending") {
      sendPage(res, 410, consentGoneHtml());
      return;
    }
    sendPage(res, 200, consentPageHtml({flow->id, flow->workspaceId, flow->scopes}));
  });

  http.Post("/oauth/consent", [this](const httplib::Request& req, httplib::Response& res) {
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    const auto value = [&form](const char* key) {
      const auto it = form.find(key);
      return it == form.end() ? std::string() : it->second;
    };
    const std::string id = flowParam(value("flow"));
    const std::string decision = value("decision");
    const auto flow = id.empty() ? std::nullopt : google_.findLiveFlow(id);
    if (!flow || (decision != "allow" && decision != "deny")) {
      sendPage(res, 410, consentGoneHtml());
      return;
    }
    const auto code = google_.decide(id, decision == "allow");
    if (!code) {
      sendPage(res, 410, consentGoneHtml());
      return;
    }
    // Where the answer goes was fixed when the flow started; nothing in this form changes it.
    std::string location = flow->redirectUri + "?";
    location += code->empty() ? "error=access_denied" : "code=" + *code;
    location += "&state=" + flow->state;
    res.status = 303;
    res.set_header("Location", location);
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
  });

  http.Post("/v1/integrations/google/connect", [this, memberWorkspace](const httplib::Request& req,
                                                                       httplib::Response& res) {
    const RequestContext ctx(store_, req);
    const Json body = parseJsonObject(req);
    const std::string workspaceId = memberWorkspace(ctx, optionalString(body, "workspace_id"));
    const std::string code = requiredString(body, "code", kMaxCodeBytes);
    const std::string redirectUri = requiredString(body, "redirect_uri", kMaxRedirectBytes);
    const std::string verifier = requiredString(body, "code_verifier", 128);
    if (verifier.size() < 43) badField("code_verifier", "code_verifier paling pendek 43 karakter.");
    (void)scopesOf(body);
    const GoogleCodeRedemption redeemed =
        google_.redeem(code, ctx.session().userId, workspaceId, redirectUri, verifier);
    using Outcome = GoogleCodeRedemption::Outcome;
    switch (redeemed.outcome) {
      case Outcome::redeemed:
        break;
      case Outcome::unknown:
      case Outcome::used:
      case Outcome::expired:
        throw HttpError(400, codes::kBadRequest,
                        "Kode consent Google tidak dikenal, kedaluwarsa, atau sudah dipakai.");
      case Outcome::wrongClient:
        throw HttpError(403, codes::kTenantMismatch,
                        "Kode consent Google bukan milik workspace ini.");
      case Outcome::redirectMismatch:
        badField("redirect_uri", "redirect_uri tidak cocok dengan permintaan consent.");
      case Outcome::verifierMismatch:
        throw HttpError(403, codes::kPkceVerifyFailed, "Verifikasi PKCE S256 tidak cocok.");
    }
    GoogleConnectionRow row;
    row.workspaceId = workspaceId;
    row.userId = ctx.session().userId;
    row.googleEmail = kDevGoogleEmail;
    row.scopes = redeemed.flow.scopes;
    row.folderId = "gdrive_" + workspaceId + "_dev";
    row.updatedAtMs = nowMs();
    google_.saveConnection(row);
    sendJson(res, 200, statusJson(workspaceId, row));
  });

  http.Get("/v1/integrations/google/status",
           [this, memberWorkspace](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const std::string workspaceId = memberWorkspace(ctx, ctx.queryWorkspace());
             sendJson(res, 200, statusJson(workspaceId, google_.connection(workspaceId)));
           });

  http.Delete("/v1/integrations/google/disconnect",
              [this, memberWorkspace](const httplib::Request& req, httplib::Response& res) {
                const RequestContext ctx(store_, req);
                const std::string workspaceId = memberWorkspace(ctx, ctx.queryWorkspace());
                google_.removeConnection(workspaceId);
                sendJson(res, 200, statusJson(workspaceId, std::nullopt, nowMs()));
              });

  http.Post(R"(/v1/notes/([A-Za-z0-9_-]{1,64})/export-gdoc)",
            [this, memberWorkspace](const httplib::Request& req, httplib::Response& res) {
              const RequestContext ctx(store_, req);
              const Json body = parseJsonObject(req);
              const std::string workspaceId =
                  memberWorkspace(ctx, optionalString(body, "workspace_id"));
              const std::string noteId = req.matches[1].str();
              const auto connection = google_.connection(workspaceId);
              if (!connection) notConnected();
              const auto note = notes_.find(workspaceId, noteId);
              if (!note || note->isTrashed)
                throw HttpError(404, codes::kBadRequest, "Catatan tidak ditemukan.");

              ExportedDocument doc;
              doc.title = note->title;
              doc.summary = note->summaryText.value_or("");
              for (const ActionItemRow& item : notes_.actionItems(noteId)) {
                doc.actionItems.emplace_back(item.title, item.isCompleted);
              }
              if (note->transcriptKey) {
                if (const auto jsonl = objects_.read(*note->transcriptKey)) {
                  for (const TranscriptSegment& segment : parseTranscriptJsonl(*jsonl)) {
                    doc.transcript.emplace_back(segment.speaker, segment.text);
                  }
                }
              }
              const std::int64_t now = nowMs();
              doc.exportedAt = isoUtc(now);
              const std::string key = ObjectStore::exportedDocumentKey(workspaceId, noteId);
              objects_.put(key, exportedDocumentHtml(doc));

              SignedGrant grant;
              grant.method = "GET";
              grant.key = key;
              grant.expiresAtSec = (now + 999) / 1000 + options_.presignTtlSec;
              Json answer;
              answer["note_id"] = noteId;
              answer["workspace_id"] = workspaceId;
              answer["gdoc_id"] = "devdoc_" + noteId;
              answer["gdoc_url"] = signer_.url(baseUrl_, grant);
              answer["folder_id"] = connection->folderId;
              answer["google_email"] = connection->googleEmail;
              answer["exported_at"] = doc.exportedAt;
              sendJson(res, 200, answer);
            });

  http.Get("/v1/calendar/events",
           [this, memberWorkspace](const httplib::Request& req, httplib::Response& res) {
             const RequestContext ctx(store_, req);
             const std::string workspaceId = memberWorkspace(ctx, ctx.queryWorkspace());
             const auto connection = google_.connection(workspaceId);
             if (!connection) notConnected();
             const std::int64_t now = nowMs();
             Json events = Json::array();
             for (const CalendarEvent& event : options_.calendarEvents) {
               if (event.endMs <= now) continue;
               if (events.size() >= kMaxUpcomingEvents) break;
               Json item;
               item["id"] = event.id;
               item["title"] = event.title;
               item["start_time"] = isoUtc(event.startMs);
               item["end_time"] = isoUtc(event.endMs);
               if (event.meetingUrl) item["meeting_url"] = *event.meetingUrl;
               item["organizer_email"] = event.organizerEmail;
               item["attendees_count"] = event.attendeesCount;
               events.push_back(std::move(item));
             }
             Json answer;
             answer["workspace_id"] = workspaceId;
             answer["google_email"] = connection->googleEmail;
             answer["events"] = std::move(events);
             sendJson(res, 200, answer);
           });
}

}  // namespace kivo::devserver
