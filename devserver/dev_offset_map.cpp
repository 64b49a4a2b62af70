/*
 * Translates positions in a recording with its silences cut out back to the original timeline.
 * Parsing reads both durations, the cut intervals and the earliest kept start from JSON, and sorts
 * the cuts. The lookup relies on that order: it walks the cuts from the front and adds back each
 * one that lies at or before the position.
 */
#include "dev_offset_map.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kivo::devserver {

std::optional<OffsetMap> OffsetMap::parse(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto original = json.find("original_duration_ms");
  const auto trimmed = json.find("trimmed_duration_ms");
  if (original == json.end() || !original->is_number() || trimmed == json.end() ||
      !trimmed->is_number()) {
    return std::nullopt;
  }
  OffsetMap map;
  // Read as double so that fractional numbers are accepted; the cast drops the fraction, so 1500.7
  // becomes 1500.
  map.originalDurationMs_ = static_cast<std::int64_t>(original->get<double>());
  map.trimmedDurationMs_ = static_cast<std::int64_t>(trimmed->get<double>());
  // A missing or null list counts as empty. One object item without its numbers fails the whole
  // parse.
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
  const auto number = [](const nlohmann::json& item, const char* key, std::int64_t& out) -> bool {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_number()) return false;
    out = static_cast<std::int64_t>(it->get<double>());
    return true;
  };
  const bool droppedOk = readList("dropped_intervals", [&](const nlohmann::json& item) {
    Interval interval;
    if (!number(item, "original_start_ms", interval.start) ||
        !number(item, "original_end_ms", interval.end)) {
      return false;
    }
    map.dropped_.push_back(interval);
    return true;
  });
  std::vector<std::int64_t> keptStarts;
  const bool keptOk = readList("kept_segments", [&](const nlohmann::json& item) {
    std::int64_t start = 0;
    if (!number(item, "original_start_ms", start)) return false;
    keptStarts.push_back(start);
    return true;
  });
  if (!droppedOk || !keptOk) return std::nullopt;
  std::sort(map.dropped_.begin(), map.dropped_.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  // The minimum is taken because the segments need not arrive in order. Without any, the start
  // stays unset.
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
  // The trimmed end maps to the full original length, so silence cut from the tail is included.
  if (t >= trimmedDurationMs_) return originalDurationMs_;
  // Interval starts are on the original timeline, and t moves onto it as cuts are added. With cuts
  // 1000-3000 and 5000-6000, 2500 becomes 4500 and stops; 3000 becomes 5000, meets the second cut
  // and ends at 6000.
  for (const Interval& interval : dropped_) {
    if (interval.start > t) break;
    // A reversed interval adds nothing instead of moving the position back.
    t += std::max<std::int64_t>(0, interval.end - interval.start);
  }
  return std::clamp<std::int64_t>(t, 0, originalDurationMs_);
}

}  // namespace kivo::devserver
