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
  // None unless the text is a JSON object with numeric original_duration_ms and
  // trimmed_duration_ms; dropped_intervals, when present, must be an array (non-object items
  // are skipped, members of an object item must be numbers).
  [[nodiscard]] static std::optional<OffsetMap> parse(const std::string& json);

  // A position in the uploaded (trimmed) audio → the position in the original recording.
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
