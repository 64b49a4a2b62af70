/*
 * Issues and checks expiring object URLs under a random key drawn once in the constructor, so a
 * URL verifies only with the instance that made it. url() writes the grant into the query and
 * appends the HMAC from sign(); verify() rebuilds a grant from the request and signs it again, so
 * both sides must fill the same fields.
 */
#include "dev_url_signer.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

#include <httplib.h>

#include "dev_tokens.h"

namespace kivo::devserver {
namespace {

// Two digits per byte, high half first: 0xa7 becomes "a7".
std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// The whole text must be a number: "", "+5", " 5" and "12x" all fail, while "-5" passes.
bool parseInt(const std::string& text, std::int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

UrlSigner::UrlSigner() {
  unsigned char key[32];
  if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("no randomness for URL signing");
  // Assigned with its length, because a random key may contain zero bytes.
  secret_.assign(reinterpret_cast<const char*>(key), sizeof key);
}

std::string UrlSigner::sign(const SignedGrant& grant) const {
  // Every field on its own line, so no two different grants share a signed text.
  const std::string text = grant.method + "\n" + grant.key + "\n" +
                           std::to_string(grant.expiresAtSec) + "\n" +
                           std::to_string(grant.sizeBytes) + "\n" + grant.contentType;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  return hex(mac, length);
}

std::string UrlSigner::url(const std::string& baseUrl, const SignedGrant& grant) const {
  std::string url =
      baseUrl + "/objects/" + grant.key + "?expires=" + std::to_string(grant.expiresAtSec);
  // Other methods carry no size or type, yet sign() covers both fields, so such a grant verifies
  // only if they were left at 0 and empty.
  if (grant.method == "PUT") {
    url += "&size=" + std::to_string(grant.sizeBytes) +
           "&type=" + httplib::detail::encode_query_param(grant.contentType);
  }
  return url + "&sig=" + sign(grant);
}

UrlSigner::Verdict UrlSigner::verify(const std::string& method, const std::string& key,
                                     const std::string& expires, const std::string& size,
                                     const std::string& type, const std::string& signature,
                                     std::int64_t nowSec, SignedGrant& grant) const {
  // Starting from defaults gives a non-PUT grant the size 0 and empty type that its signature was
  // made over. The grant is filled even when the verdict is a refusal, so read the verdict first.
  grant = SignedGrant{};
  grant.method = method;
  grant.key = key;
  if (!parseInt(expires, grant.expiresAtSec)) return Verdict::badSignature;
  if (method == "PUT") {
    if (!parseInt(size, grant.sizeBytes)) return Verdict::badSignature;
    grant.contentType = type;
  }
  if (!constantTimeEquals(sign(grant), signature)) return Verdict::badSignature;
  // The signature first: an attacker learns nothing from telling expired from forged.
  if (nowSec >= grant.expiresAtSec) return Verdict::expired;
  return Verdict::ok;
}

}  // namespace kivo::devserver
