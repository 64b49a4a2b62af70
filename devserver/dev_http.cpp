#include "dev_http.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "dev_bounded_json.h"
#include "dev_errors.h"

namespace kivo::devserver {

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // Invalid UTF-8 in the body is replaced here, where dump() would by default throw.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void sendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message, bool retryable, const Json& details) {
  // An id already set on the response is reused, so header and body name the same request; a new
  // one is made only when there is none.
  std::string requestId = res.get_header_value(kRequestIdHeader);
  if (requestId.empty()) {
    requestId = newRequestId();
    res.set_header(kRequestIdHeader, requestId);
  }
  res.status = status;
  res.set_content(errorBody(code, message, requestId, retryable, details), kJsonType);
}

// A missing token and one the store does not accept both end here, so the answer does not show
// which it was.
void revoked() {
  throw HttpError(401, codes::kTokenRevoked, "Sesi telah dicabut atau kedaluwarsa.");
}

std::string bearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  static constexpr std::string_view kScheme = "bearer ";
  // The scheme with its space is 7 characters, so a header needs at least 8. This also keeps the
  // loop below within the header. "Bearer abc" yields "abc".
  if (header.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // Only the header side is lowered, so kScheme must stay in lower case. The cast matters
    // because tolower() is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return {};
  }
  return header.substr(kScheme.size());
}

Json parseJsonObject(const httplib::Request& req) {
  switch (scanJsonShape(req.body)) {
    case JsonShape::tooDeep:
      throw HttpError(400, codes::kBadRequest,
                      "Isi permintaan bersarang terlalu dalam (paling banyak " +
                          std::to_string(kMaxJsonDepth) + " tingkat).");
    case JsonShape::tooWide:
      throw HttpError(400, codes::kBadRequest,
                      "Objek dalam isi permintaan terlalu besar (paling banyak " +
                          std::to_string(kMaxJsonObjectMembers) + " anggota).");
    case JsonShape::ok:
      break;
  }
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    throw HttpError(400, codes::kBadRequest, "Isi permintaan bukan JSON yang valid.");
  }
  if (!body.is_object()) {
    throw HttpError(400, codes::kBadRequest, "Isi permintaan harus berupa objek JSON.");
  }
  return body;
}

void wrongType(const std::string& key, const std::string& type) {
  throw HttpError(400, codes::kBadRequest, key + " harus berupa " + type + ".", false,
                  Json{{"field", key}});
}

void badField(const std::string& key, const std::string& message) {
  throw HttpError(400, codes::kBadRequest, message, false, Json{{"field", key}});
}

void requireAtMost(const std::string& key, const std::string& text, std::size_t maxBytes) {
  if (text.size() > maxBytes) {
    badField(key, key + " paling panjang " + std::to_string(maxBytes) + " byte.");
  }
}

std::string requiredString(const Json& body, const std::string& key, std::size_t maxBytes) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    wrongType(key, "string yang tidak kosong");
  }
  requireAtMost(key, it->get_ref<const std::string&>(), maxBytes);
  return it->get<std::string>();
}

std::string optionalString(const Json& body, const std::string& key, std::size_t maxBytes) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) wrongType(key, "string");
  requireAtMost(key, it->get_ref<const std::string&>(), maxBytes);
  return it->get<std::string>();
}

std::string requiredIdempotencyKey(const httplib::Request& req) {
  std::string key = req.get_header_value("Idempotency-Key");
  if (key.empty()) {
    throw HttpError(400, codes::kBadRequest, "Header Idempotency-Key wajib diisi.", false,
                    Json{{"header", "Idempotency-Key"}});
  }
  const bool valid = key.size() <= 200 && std::all_of(key.begin(), key.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
                              c == '.' || c == ':';
                     });
  if (!valid) {
    throw HttpError(400, codes::kBadRequest,
                    "Idempotency-Key harus 1-200 karakter huruf, angka, _ - . atau :.", false,
                    Json{{"header", "Idempotency-Key"}});
  }
  return key;
}

std::string isoUtc(std::int64_t ms) {
  // Seconds and the millisecond rest are formatted apart, as strftime() has no field for
  // milliseconds: 1250 gives 1 and 250, so "1970-01-01T00:00:01.250Z".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03dZ", buffer, static_cast<int>(ms % 1000));
  return out;
}

// The request is kept by reference, so the context must not outlive it.
RequestContext::RequestContext(DevStore& store, const httplib::Request& req) : req_(req) {
  const std::string token = bearerToken(req);
  if (token.empty()) revoked();
  auto session = store.authenticate(token);
  if (!session) revoked();
  session_ = std::move(*session);
}

std::string RequestContext::queryWorkspace() const {
  const size_t count = req_.get_param_value_count("workspace_id");
  // A query may repeat the parameter. Every value is checked, so a foreign workspace cannot hide
  // behind a first one that matches.
  for (size_t i = 0; i < count; ++i) {
    requireTenant(req_.get_param_value("workspace_id", i));
  }
  return session_.workspaceId;
}

void RequestContext::requireTenant(const std::string& workspaceId) const {
  // Empty passes as "mine" for queries. Routes that read the id from a body use requiredString()
  // first, so empty never gets this far there.
  if (!workspaceId.empty() && workspaceId != session_.workspaceId) {
    throw HttpError(403, codes::kTenantMismatch, "Workspace permintaan tidak cocok dengan sesi.",
                    false,
                    Json{{"session_workspace_id", session_.workspaceId},
                         {"requested_workspace_id", workspaceId}});
  }
}

}  // namespace kivo::devserver
