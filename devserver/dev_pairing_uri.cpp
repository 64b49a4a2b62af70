/*
 * Takes a pairing URI apart by hand and accepts it only when the scheme, host and parameters fit
 * fixed rules. The text is trimmed, split into scheme, authority and query, and the query is split
 * into pairs before its parts are decoded. Required parameters are checked for presence first,
 * then for length and alphabet. The first failed check sets the error text and ends the parse, so
 * the order of checks decides which message the user sees.
 */
#include "dev_pairing_uri.h"

#include <cctype>
#include <map>

namespace kivo::devserver {
namespace {

// The cast to unsigned char matters: std::isspace is undefined for negative values, which bytes
// above 127 become where char is signed. Text made only of spaces gives an empty string.
std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns -1 for a non-hex character, which decodeComponent uses to tell a real escape from a
// stray percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query component decoding: "%XX" escapes and "+" for a space. A broken escape stays as
// written, which later fails the alphabet check.
std::string decodeComponent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // "%2D" gives 2 * 16 + 13 = 45, the character "-". The index then skips both digits, so
      // decoded output is never decoded again.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Empty text is refused, and so is "=" padding.
bool isBase64Url(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::optional<PairingUri> parsePairingUri(const std::string& raw, std::string& error) {
  const std::string text = trim(raw);
  const size_t schemeEnd = text.find("://");
  // Without "://" the scheme stays empty and the check below rejects the text.
  const std::string scheme = schemeEnd == std::string::npos ? "" : lower(text.substr(0, schemeEnd));
  std::string host;
  std::string query;
  if (schemeEnd != std::string::npos) {
    const size_t authorityStart = schemeEnd + 3;
    const size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    std::string authority = text.substr(authorityStart, authorityEnd == std::string::npos
                                                            ? std::string::npos
                                                            : authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    host = lower(authority.substr(0, authority.find(':')));
    const size_t queryStart = text.find('?', authorityStart);
    if (queryStart != std::string::npos) {
      const size_t fragment = text.find('#', queryStart);
      query =
          text.substr(queryStart + 1, fragment == std::string::npos ? std::string::npos
                                                                    : fragment - queryStart - 1);
    }
  }
  if (scheme != "kivo" || host != "pair") {
    error = "URI pairing tidak valid: skema dan host harus kivo://pair";
    return std::nullopt;
  }

  // The first value of each key wins, as with a URI library's single-value lookup.
  std::map<std::string, std::string> values;
  size_t start = 0;
  // Splitting happens on the raw text, so an escaped "%26" inside a value does not start a new
  // pair. With "sid=a&sid=b", emplace keeps "a". The loop ends at the last pair, where no further
  // "&" is found.
  while (start <= query.size() && !query.empty()) {
    const size_t end = query.find('&', start);
    const std::string pair =
        query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t eq = pair.find('=');
    const std::string key = decodeComponent(pair.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : decodeComponent(pair.substr(eq + 1));
    values.emplace(key, value);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Trims after decoding, so spaces written as "+" around a value vanish too. A missing key and an
  // empty value look the same to the callers below.
  auto read = [&values](const char* key) -> std::string {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : trim(it->second);
  };
  PairingUri uri;
  uri.sessionId = read("sid");
  uri.codeChallenge = read("cc");
  if (uri.sessionId.empty() || uri.codeChallenge.empty()) {
    error = R"(URI pairing tidak valid: parameter "sid" dan "cc" wajib ada.)";
    return std::nullopt;
  }
  // An S256 challenge is a 32-byte SHA-256 digest; 256 bits at 6 bits per character need 43
  // characters without padding.
  if (uri.codeChallenge.size() != 43 || !isBase64Url(uri.codeChallenge)) {
    error = R"(URI pairing tidak valid: "cc" wajib code_challenge S256 base64url 43 karakter.)";
    return std::nullopt;
  }
  if (uri.sessionId.size() > 64 || !isBase64Url(uri.sessionId)) {
    error = R"(URI pairing tidak valid: "sid" wajib base64url <= 64 karakter.)";
    return std::nullopt;
  }
  // The state is optional: an empty "st" counts as absent, but one that is present and malformed
  // fails the whole URI.
  const std::string state = read("st");
  if (!state.empty()) {
    if (state.size() > 128 || !isBase64Url(state)) {
      error = R"(URI pairing tidak valid: "st" wajib base64url <= 128 karakter.)";
      return std::nullopt;
    }
    uri.state = state;
  }
  return uri;
}

}  // namespace kivo::devserver
