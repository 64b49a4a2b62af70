#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "dev_clock.h"
#include "dev_store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

// Plumbing shared by every route: JSON answers, the standard error body, reading request
// bodies strictly, and the bearer session with its tenant rule.
namespace kivo::devserver {

using Json = nlohmann::ordered_json;

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kRequestIdHeader = "X-Request-Id";

void sendJson(httplib::Response& res, int status, const Json& body);
void sendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message, bool retryable, const Json& details = nullptr);

[[noreturn]] void revoked();
[[nodiscard]] std::string bearerToken(const httplib::Request& req);

// Every text a request carries is bounded, so nobody fills the database or the disk with one
// field; a field that holds more than a name or an id names its own limit.
inline constexpr std::size_t kMaxTextBytes = 512;

// The request's JSON object, or 400 BAD_REQUEST for anything else (also for a body past the
// nesting or object-size limits of dev_bounded_json.h).
[[nodiscard]] Json parseJsonObject(const httplib::Request& req);
[[noreturn]] void wrongType(const std::string& key, const std::string& type);
[[noreturn]] void badField(const std::string& key, const std::string& message);
// 400 naming the field unless the text is at most maxBytes long.
void requireAtMost(const std::string& key, const std::string& text, std::size_t maxBytes);
[[nodiscard]] std::string requiredString(const Json& body, const std::string& key,
                                         std::size_t maxBytes = kMaxTextBytes);
[[nodiscard]] std::string optionalString(const Json& body, const std::string& key,
                                         std::size_t maxBytes = kMaxTextBytes);
// The Idempotency-Key header: 1-200 letters, digits, "_", "-", "." or ":", else 400.
[[nodiscard]] std::string requiredIdempotencyKey(const httplib::Request& req);

// UTC ISO 8601 with milliseconds, e.g. "2026-01-31T09:15:02.250Z".
[[nodiscard]] std::string isoUtc(std::int64_t ms);

// Authorised-route plumbing: the session of the bearer token, and the tenant rule that a
// request may only name the workspace its session was issued for.
class RequestContext final {
public:
  RequestContext(DevStore& store, const httplib::Request& req);

  [[nodiscard]] const SessionInfo& session() const { return session_; }

  // Every `workspace_id` in the query must be the session's; an empty one means "mine".
  // Returns the workspace the request is about.
  [[nodiscard]] std::string queryWorkspace() const;
  void requireTenant(const std::string& workspaceId) const;

private:
  const httplib::Request& req_;
  SessionInfo session_;
};

}  // namespace kivo::devserver
