#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::devserver {

// How deep arrays and objects may nest in any JSON this server reads. Far more than any wire
// record needs; few enough that nothing walking a parsed value can exhaust a worker's stack.
inline constexpr std::size_t kMaxJsonDepth = 64;
// Members one object may have. nlohmann's ordered objects look each key up one by one, so an
// object of some ten thousand keys takes seconds of CPU to parse; no wire record comes near.
inline constexpr std::size_t kMaxJsonObjectMembers = 256;

enum class JsonShape { ok, tooDeep, tooWide };

// Whether the text stays within kMaxJsonDepth and kMaxJsonObjectMembers. A flat scan of the
// bytes (brackets and commas inside strings do not count), so a hostile text is refused before
// the parser or any recursive code sees it. Exact for valid JSON; invalid JSON is refused by
// the parser anyway.
[[nodiscard]] JsonShape scanJsonShape(std::string_view text);

// The parsed value, or a discarded one when the text is not JSON or not within the limits.
template <typename JsonT>
[[nodiscard]] JsonT parseBoundedJson(std::string_view text) {
  if (scanJsonShape(text) != JsonShape::ok) return JsonT(JsonT::value_t::discarded);
  return JsonT::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace kivo::devserver
