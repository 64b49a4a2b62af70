#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::devserver {

// The client cuts long silences out of a recording before uploading it and sends, with the
// note, where the cuts were. Transcripts are written on the original recording's timeline,
// so the note screen can line them up with what the user remembers of the meeting.
class OffsetMap final {
public:
  // No position in a map may pass this (about 31 years): every sum of positions then stays far
  // inside 64 bits.
  static constexpr std::int64_t kMaxPositionMs = 1'000'000'000'000;

  // None unless the text is a JSON object (nesting within the server's limit) whose numeric
  // original_duration_ms and trimmed_duration_ms lie in 0..kMaxPositionMs with the trimmed
  // audio no longer than the original. dropped_intervals, when present, must be an array whose
  // object items have numeric original_start_ms <= original_end_ms within the original
  // duration, not overlapping one another (in any order). kept_segments likewise: each object
  // item needs original_start_ms; the positions it has must be ordered and lie within their
  // durations. Non-object items are skipped; fractions are truncated.
  [[nodiscard]] static std::optional<OffsetMap> parse(const std::string& json);

  // A position in the uploaded (trimmed) audio → the position in the original recording,
  // within 0..original_duration_ms.
  [[nodiscard]] std::int64_t trimmedToOriginalMs(std::int64_t trimmedMs) const;

private:
  struct Interval {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  std::int64_t originalDurationMs_ = 0;
  std::int64_t trimmedDurationMs_ = 0;
  std::vector<Interval> dropped_;
  std::optional<std::int64_t> firstKeptOriginalStart_;
};

}  // namespace kivo::devserver
