// Recovery scans whatever a crash left in a part file: the scan must never read past the
// buffer, loop, or report frames that do not tile the valid prefix exactly.
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/adts_resync_scanner.h"

#include <algorithm>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "adts scan invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const kivo::AdtsScanResult r = kivo::AdtsFrameParser::scanValidAdtsBytes(bytes);
  if (r.validByteLength + r.discardedTail != bytes.size()) fail("lengths do not add up");
  if (r.frameCount != r.frames.size()) fail("frame count");
  if (r.frameCount == 0 && (r.validByteLength != 0 || r.durationMs != 0)) fail("empty scan");
  qsizetype expected = 0;
  for (const kivo::AdtsFrameInfo& f : r.frames) {
    if (f.offset != expected) fail("frames do not tile");
    if (f.frameLength < 7 || f.channelCount < 1 || f.channelCount > 7) fail("frame fields");
    if (kivo::AdtsFrameParser::sampleRateIndexFor(f.sampleRate) == 6 && f.sampleRate != 24000) {
      fail("rate outside the table");
    }
    if (f.payload.data() < bytes.data() ||
        f.payload.data() + f.payload.size() != bytes.data() + f.offset + f.frameLength) {
      fail("payload outside its frame");
    }
    expected += f.frameLength;
  }
  if (expected != r.validByteLength) fail("valid length");
  // Whatever the valid prefix is, scanning it alone gives the same frames and nothing left.
  const kivo::AdtsScanResult again =
      kivo::AdtsFrameParser::scanValidAdtsBytes(bytes.first(r.validByteLength));
  if (again.frameCount != r.frameCount || again.discardedTail != 0) fail("prefix rescan");

  // The resynchronising scan: frames, unparsed bytes and the cut tail tile the stream in order,
  // every frame run rescans clean, and reading in small windows changes nothing.
  const kivo::AdtsStreamLayout whole = kivo::AdtsResyncScanner::scan(bytes, 24000);
  std::vector<kivo::ByteSpan> spans(whole.frameRuns.begin(), whole.frameRuns.end());
  spans.insert(spans.end(), whole.unparsed.begin(), whole.unparsed.end());
  if (whole.partialTail.length > 0) spans.push_back(whole.partialTail);
  std::sort(spans.begin(), spans.end(),
            [](const kivo::ByteSpan& a, const kivo::ByteSpan& b) { return a.offset < b.offset; });
  qint64 at = 0;
  for (const kivo::ByteSpan& span : spans) {
    if (span.offset != at || span.length <= 0) fail("resync spans do not tile");
    at = span.end();
  }
  if (at != bytes.size()) fail("resync spans do not cover the stream");
  qint64 frames = 0;
  for (const kivo::ByteSpan& run : whole.frameRuns) {
    const kivo::AdtsScanResult rescan =
        kivo::AdtsFrameParser::scanValidAdtsBytes(bytes.sliced(run.offset, run.length));
    if (rescan.discardedTail != 0) fail("resync run does not rescan clean");
    frames += rescan.frameCount;
  }
  if (frames != whole.frameCount) fail("resync frame count");
  kivo::AdtsResyncScanner windowed(24000);
  qsizetype offset = 0;
  qsizetype readUpTo = 0;
  for (;;) {
    readUpTo = std::min<qsizetype>(bytes.size(), readUpTo + 777);
    const bool atEnd = readUpTo == bytes.size();
    offset += windowed.feed(bytes.sliced(offset, readUpTo - offset), offset, atEnd);
    if (atEnd) break;
  }
  const kivo::AdtsStreamLayout pieces = windowed.layout();
  if (pieces.frameRuns != whole.frameRuns || pieces.unparsed != whole.unparsed ||
      !(pieces.partialTail == whole.partialTail)) {
    fail("windowed resync differs");
  }
  return 0;
}
