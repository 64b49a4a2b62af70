#include "dev_offset_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "dev_bounded_json.h"

namespace kivo::devserver {
namespace {

using Json = nlohmann::json;

// A position in 0..kMaxPositionMs, fractions truncated; none for anything else (negative,
// beyond the limit, not a number).
std::optional<std::int64_t> position(const Json& value) {
  constexpr std::int64_t kMax = OffsetMap::kMaxPositionMs;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > kMax) return std::nullopt;
    return v;
  }
  if (value.is_number_float()) {
    // Compared as a double before any conversion: casting an out-of-range double is undefined.
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < 0 || v > static_cast<double>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

// The member `key` of an item as a position; absent is none with `present` false.
bool optionalPosition(const Json& item, const char* key, std::optional<std::int64_t>& out) {
  const auto it = item.find(key);
  if (it == item.end()) return true;
  out = position(*it);
  return out.has_value();
}

// Where both ends are known the start comes first, and neither passes `limit`.
bool orderedWithin(const std::optional<std::int64_t>& start, const std::optional<std::int64_t>& end,
                   std::int64_t limit) {
  if (start && *start > limit) return false;
  if (end && *end > limit) return false;
  return !(start && end && *start > *end);
}

std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

}  // namespace

std::optional<OffsetMap> OffsetMap::parse(const std::string& text) {
  const Json json = parseBoundedJson<Json>(text);
  if (!json.is_object()) return std::nullopt;
  const auto original = json.find("original_duration_ms");
  const auto trimmed = json.find("trimmed_duration_ms");
  if (original == json.end() || trimmed == json.end()) return std::nullopt;
  const auto originalMs = position(*original);
  const auto trimmedMs = position(*trimmed);
  if (!originalMs || !trimmedMs || *trimmedMs > *originalMs) return std::nullopt;
  OffsetMap map;
  map.originalDurationMs_ = *originalMs;
  map.trimmedDurationMs_ = *trimmedMs;

  const auto readList = [&json](const char* key, auto&& each) {
    const auto list = json.find(key);
    if (list == json.end() || list->is_null()) return true;
    if (!list->is_array()) return false;
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      if (!each(item)) return false;
    }
    return true;
  };
  const bool droppedOk = readList("dropped_intervals", [&map](const Json& item) {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    if (!optionalPosition(item, "original_start_ms", start) ||
        !optionalPosition(item, "original_end_ms", end) || !start || !end ||
        !orderedWithin(start, end, map.originalDurationMs_)) {
      return false;
    }
    map.dropped_.push_back({*start, *end});
    return true;
  });
  std::vector<std::int64_t> keptStarts;
  const bool keptOk = readList("kept_segments", [&map, &keptStarts](const Json& item) {
    std::optional<std::int64_t> originalStart;
    std::optional<std::int64_t> originalEnd;
    std::optional<std::int64_t> trimmedStart;
    std::optional<std::int64_t> trimmedEnd;
    if (!optionalPosition(item, "original_start_ms", originalStart) || !originalStart ||
        !optionalPosition(item, "original_end_ms", originalEnd) ||
        !optionalPosition(item, "trimmed_start_ms", trimmedStart) ||
        !optionalPosition(item, "trimmed_end_ms", trimmedEnd) ||
        !orderedWithin(originalStart, originalEnd, map.originalDurationMs_) ||
        !orderedWithin(trimmedStart, trimmedEnd, map.trimmedDurationMs_)) {
      return false;
    }
    keptStarts.push_back(*originalStart);
    return true;
  });
  if (!droppedOk || !keptOk) return std::nullopt;
  std::sort(map.dropped_.begin(), map.dropped_.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < map.dropped_.size(); ++i) {
    if (map.dropped_[i].start < map.dropped_[i - 1].end) return std::nullopt;
  }
  if (!keptStarts.empty()) {
    map.firstKeptOriginalStart_ = *std::min_element(keptStarts.begin(), keptStarts.end());
  }
  return map;
}

std::int64_t OffsetMap::trimmedToOriginalMs(std::int64_t t) const {
  if (t <= 0) {
    // Silence cut from the very start: trimmed 0 is where the first kept audio begins.
    if (!dropped_.empty() && firstKeptOriginalStart_ && dropped_.front().start == 0) {
      return *firstKeptOriginalStart_;
    }
    return 0;
  }
  if (t >= trimmedDurationMs_) return originalDurationMs_;
  // parse() keeps every position within kMaxPositionMs, so these sums cannot overflow; they
  // saturate all the same rather than trust that from afar.
  for (const Interval& interval : dropped_) {
    if (interval.start > t) break;
    t = addSaturated(t, interval.end - interval.start);
  }
  return std::clamp<std::int64_t>(t, 0, originalDurationMs_);
}

}  // namespace kivo::devserver
