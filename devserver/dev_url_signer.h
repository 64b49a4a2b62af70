#pragma once

#include <cstdint>
#include <string>

namespace kivo::devserver {

// What a presigned URL allows: one method on one object key until an expiry time, and for
// uploads exactly one body size and content type.
struct SignedGrant {
  std::string method;  // "PUT" or "GET"
  std::string key;
  std::int64_t expiresAtSec = 0;
  std::int64_t sizeBytes = 0;  // PUT only
  std::string contentType;     // PUT only
};

// Presigned object URLs, signed with HMAC-SHA-256 under a key that exists only in this
// process's memory (a restart invalidates outstanding URLs, as an expiry would).
class UrlSigner final {
public:
  UrlSigner();

  // "<baseUrl>/objects/<key>?..." carrying the grant and its signature.
  [[nodiscard]] std::string url(const std::string& baseUrl, const SignedGrant& grant) const;

  enum class Verdict { ok, badSignature, expired };
  // Checks the query a request arrived with against the grant the URL claims. `grant` is
  // filled from the query (method and key come from the request itself).
  [[nodiscard]] Verdict verify(const std::string& method, const std::string& key,
                               const std::string& expires, const std::string& size,
                               const std::string& type, const std::string& signature,
                               std::int64_t nowSec, SignedGrant& grant) const;

private:
  [[nodiscard]] std::string sign(const SignedGrant& grant) const;
  std::string secret_;
};

}  // namespace kivo::devserver
