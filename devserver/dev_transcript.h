#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::devserver {

// Speaker labels by channel: the recorder puts the user's microphone on the left and the
// meeting application's audio on the right.
inline constexpr const char* kLeftSpeaker = "Saya";
inline constexpr const char* kRightSpeaker = "Peserta";

// One recognised stretch of speech, in milliseconds on the uploaded (trimmed) timeline.
struct TranscriptSegment {
  std::string speaker;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string text;
  std::optional<double> confidence;
};

// One JSON object per line with keys speaker, start_ms, end_ms, text[, confidence] in that
// order; every line ends with "\n". No segments gives an empty text.
[[nodiscard]] std::string transcriptJsonl(const std::vector<TranscriptSegment>& segments);

// Reads what transcriptJsonl wrote; lines that are not such objects are skipped.
[[nodiscard]] std::vector<TranscriptSegment> parseTranscriptJsonl(const std::string& text);

}  // namespace kivo::devserver
