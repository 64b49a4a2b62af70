#include "dev_transcript.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "dev_bounded_json.h"

namespace kivo::devserver {

std::string transcriptJsonl(const std::vector<TranscriptSegment>& segments) {
  std::string out;
  for (const TranscriptSegment& s : segments) {
    nlohmann::ordered_json line;
    line["speaker"] = s.speaker;
    line["start_ms"] = s.startMs;
    line["end_ms"] = s.endMs;
    line["text"] = s.text;
    if (s.confidence) line["confidence"] = *s.confidence;
    // With replace, invalid UTF-8 becomes U+FFFD instead of making dump throw; indent -1 keeps the
    // object on one line.
    out += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

std::vector<TranscriptSegment> parseTranscriptJsonl(const std::string& text) {
  std::vector<TranscriptSegment> segments;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    const auto line = parseBoundedJson<nlohmann::json>(raw);
    if (!line.is_object()) continue;
    const auto speaker = line.find("speaker");
    const auto start = line.find("start_ms");
    const auto end = line.find("end_ms");
    const auto words = line.find("text");
    if (speaker == line.end() || !speaker->is_string() || start == line.end() ||
        !start->is_number_integer() || end == line.end() || !end->is_number_integer() ||
        words == line.end() || !words->is_string()) {
      continue;
    }
    TranscriptSegment s;
    s.speaker = speaker->get<std::string>();
    s.startMs = start->get<std::int64_t>();
    s.endMs = end->get<std::int64_t>();
    s.text = words->get<std::string>();
    const auto confidence = line.find("confidence");
    if (confidence != line.end() && confidence->is_number())
      s.confidence = confidence->get<double>();
    segments.push_back(std::move(s));
  }
  return segments;
}

}  // namespace kivo::devserver
