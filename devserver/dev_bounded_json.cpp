#include "dev_bounded_json.h"

#include <array>

namespace kivo::devserver {

JsonShape scanJsonShape(std::string_view text) {
  // Per open container (index 1 is the outermost): whether it is an object, and the commas
  // seen directly inside it.
  std::array<bool, kMaxJsonDepth + 1> isObject{};
  std::array<std::size_t, kMaxJsonDepth + 1> commas{};
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return JsonShape::tooDeep;
        isObject[depth] = c == '{';
        commas[depth] = 0;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth > 0 && isObject[depth] && ++commas[depth] >= kMaxJsonObjectMembers) {
          return JsonShape::tooWide;
        }
        break;
      default:
        break;
    }
  }
  return JsonShape::ok;
}

}  // namespace kivo::devserver
