// Recovery scans whatever a crash left in a part file: the scan must never read past the
// buffer, loop, or report frames that do not tile the valid prefix exactly.
#include "features/recorder/adts_frame_parser.h"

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
  return 0;
}
