// A downloaded transcript is outside bytes: reading it must never crash, and every segment it
// yields must be one the store and the player can use as it is.
#include "core/models/transcript_segment_dto.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const kivo::TranscriptSegmentDto& segment) {
  std::fprintf(stderr, "%s: %s\n", what, segment.toJson().dump().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const auto& segment : kivo::TranscriptSegmentDto::parseJsonl(text)) {
    if (segment.text.isEmpty() || segment.text.trimmed() != segment.text) {
      fail("text not trimmed or empty", segment);
    }
    if (segment.speaker.isEmpty() || segment.speaker.trimmed() != segment.speaker) {
      fail("speaker not trimmed or empty", segment);
    }
    if (segment.startMs < 0 || segment.endMs < segment.startMs) {
      fail("bad time range", segment);
    }
    // What we write back must read back unchanged, through both readers.
    const auto line = QString::fromStdString(segment.toJson().dump());
    const auto again = kivo::TranscriptSegmentDto::parseJsonl(line);
    if (again.size() != 1 || again.front() != segment) {
      fail("JSONL round trip changed the segment", segment);
    }
    if (kivo::TranscriptSegmentDto::fromJson(segment.toJson()) != segment) {
      fail("fromJson round trip changed the segment", segment);
    }
  }
  return 0;
}
