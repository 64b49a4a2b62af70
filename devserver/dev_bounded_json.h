#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::devserver {

// How deep arrays and objects may nest in any JSON this server reads. Far more than any wire
// record needs; few enough that nothing walking a parsed value can exhaust a worker's stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when arrays and objects nest deeper than maxDepth somewhere in the text. A flat scan of
// the bytes (brackets inside strings do not count), so a hostile text is refused before any
// recursive code sees it. Exact for valid JSON; invalid JSON is refused by the parser anyway.
[[nodiscard]] bool nestsDeeperThan(std::string_view text, std::size_t maxDepth);

// The parsed value, or a discarded one when the text is not JSON or nests deeper than
// kMaxJsonDepth.
template <typename JsonT>
[[nodiscard]] JsonT parseBoundedJson(std::string_view text) {
  if (nestsDeeperThan(text, kMaxJsonDepth)) return JsonT(JsonT::value_t::discarded);
  return JsonT::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace kivo::devserver
