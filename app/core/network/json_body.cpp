/*
 * Decodes body bytes in two passes: a flat scan bounds the nesting first, and only then does the
 * library parse, so the recursion limit holds before a JSON value exists.
 */
#include "core/network/json_body.h"

namespace kivo {

namespace {

// The deepest nesting of arrays and objects outside strings; stops counting past the limit.
bool nestsWithin(const QByteArray& bytes, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped) {
        // The byte after a backslash is skipped unread: in "a\"[" the escaped quote does not end
        // the string, and the bracket stays uncounted.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::ordered_json> parseJsonBody(const QByteArray& bytes) {
  if (!nestsWithin(bytes, kMaxJsonBodyDepth)) return std::nullopt;
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(
      bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace kivo
