/*
 * Builds the server's error answers. An exception type carries status, code, retry hint and
 * details out of a route, a serializer turns such values into the JSON body, and a fallback table
 * supplies code and message for a status that came without them. Request ids made here tie a body
 * to its request. Nothing keeps state between calls.
 */
#include "dev_errors.h"

#include <openssl/rand.h>

#include <array>
#include <utility>

namespace kivo::devserver {

// The message moves into the base class, so it is read back through what() rather than an accessor
// of its own.
HttpError::HttpError(int status, std::string code, std::string message, bool retryable,
                     nlohmann::ordered_json details)
    : std::runtime_error(std::move(message)),
      status_(status),
      code_(std::move(code)),
      retryable_(retryable),
      details_(std::move(details)) {}

std::string errorBody(const std::string& code, const std::string& message,
                      const std::string& requestId, bool retryable,
                      const nlohmann::ordered_json& details) {
  nlohmann::ordered_json error;
  error["code"] = code;
  error["message"] = message;
  error["request_id"] = requestId;
  error["retryable"] = retryable;
  // Only a non-empty object is written; the default null, an empty object or an array leaves the
  // key out.
  if (details.is_object() && !details.empty()) error["details"] = details;
  nlohmann::ordered_json body;
  body["error"] = std::move(error);
  // Replace rather than throw on invalid UTF-8: a message may echo a client's bytes.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StatusError errorForStatus(int status) {
  switch (status) {
    case 401:
      return {codes::kUnauthorized, "Autentikasi diperlukan.", false};
    case 404:
      // The client's error model has no not-found code; a path nobody serves is a request
      // that does not fit the contract.
      return {codes::kBadRequest, "Rute tidak ditemukan.", false};
    case 405:
      return {codes::kBadRequest, "Metode tidak didukung untuk rute ini.", false};
    case 413:
      return {codes::kBadRequest, "Isi permintaan terlalu besar.", false};
    case 429:
      return {codes::kRateLimited, "Terlalu banyak permintaan.", true};
    default:
      break;
  }
  // Statuses without a case land here: 503 gives a retryable UNKNOWN, while 403 goes on to the
  // non-retryable BAD_REQUEST.
  if (status >= 500) return {codes::kUnknown, "Kesalahan internal server.", true};
  return {codes::kBadRequest, "Permintaan tidak valid.", false};
}

std::string newRequestId() {
  std::array<unsigned char, 8> bytes{};
  // RAND_bytes reports success as 1. Any other result throws, because the zeroed array would
  // otherwise give the same id each time.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "req_";
  // The high nibble goes first, so byte 0x3f becomes "3f".
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

}  // namespace kivo::devserver
