#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kivo::devserver {

// Wire names of the error codes this server answers with.
namespace codes {
inline constexpr const char* kTenantMismatch = "TENANT_MISMATCH";
inline constexpr const char* kTokenRevoked = "TOKEN_REVOKED";
inline constexpr const char* kUnauthorized = "UNAUTHORIZED";
inline constexpr const char* kBadRequest = "BAD_REQUEST";
inline constexpr const char* kPairingExpired = "PAIRING_EXPIRED";
inline constexpr const char* kQrSessionExpired = "QR_SESSION_EXPIRED";
inline constexpr const char* kPkceVerifyFailed = "PKCE_VERIFY_FAILED";
inline constexpr const char* kQrSecretMismatch = "QR_SECRET_MISMATCH";
inline constexpr const char* kRateLimited = "RATE_LIMITED";
inline constexpr const char* kIdempotencyConflict = "IDEMPOTENCY_CONFLICT";
inline constexpr const char* kFtsSyntaxInvalid = "FTS_SYNTAX_INVALID";
inline constexpr const char* kAiUpstreamError = "AI_UPSTREAM_ERROR";
inline constexpr const char* kTestKeyRateLimited = "TEST_KEY_RATE_LIMITED";
inline constexpr const char* kProAccessDenied = "PRO_ACCESS_DENIED";
inline constexpr const char* kByokDenied = "BYOK_DENIED";
inline constexpr const char* kUnknown = "UNKNOWN";
}  // namespace codes

// An answer the handler chose to give as an error. Thrown from anywhere inside a route and
// turned into the standard error body in one place, so no route formats errors by hand.
class HttpError final : public std::runtime_error {
public:
  HttpError(int status, std::string code, std::string message, bool retryable = false,
            nlohmann::ordered_json details = nullptr);

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] bool retryable() const { return retryable_; }
  [[nodiscard]] const nlohmann::ordered_json& details() const { return details_; }

private:
  int status_;
  std::string code_;
  bool retryable_;
  nlohmann::ordered_json details_;
};

// {"error":{"code","message","request_id","retryable"[,"details"]}} as compact JSON text.
[[nodiscard]] std::string errorBody(const std::string& code, const std::string& message,
                                    const std::string& requestId, bool retryable,
                                    const nlohmann::ordered_json& details = nullptr);

// The code and message this server uses for a bare HTTP status it did not choose itself
// (unknown route, body too large, a request the HTTP layer refused).
struct StatusError {
  std::string code;
  std::string message;
  bool retryable = false;
};
[[nodiscard]] StatusError errorForStatus(int status);

// A fresh request id ("req_" + 16 hex digits), unique enough to find a request in a log.
[[nodiscard]] std::string newRequestId();

}  // namespace kivo::devserver
