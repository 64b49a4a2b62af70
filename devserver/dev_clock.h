#pragma once

#include <cstdint>
#include <string>

namespace kivo::devserver {

// Milliseconds since the Unix epoch, by the wall clock.
[[nodiscard]] std::int64_t nowMs();

// Today's UTC calendar date ("YYYY-MM-DD"), offset by whole days.
[[nodiscard]] std::string utcDate(std::int64_t dayOffset);

}  // namespace kivo::devserver
