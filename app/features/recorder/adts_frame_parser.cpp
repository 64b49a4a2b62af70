#include "features/recorder/adts_frame_parser.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kivo {

namespace {

constexpr std::array<int, 13> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kMaxSampleRateIndex = 12;
constexpr int kFallbackIndex = 6;
constexpr qsizetype kShortHeader = 7;
constexpr qsizetype kLongHeader = 9;  // with the 16-bit CRC
// Where the next frame starts is only known once this header is read, so a walk over a long
// recording would wait on main memory at every frame; asking for the bytes a few frames ahead
// keeps the headers arriving in cache before they are needed.
constexpr qsizetype kPrefetchDistance = 512;
constexpr qsizetype kTypicalFrameBytes = 128;
constexpr qsizetype kMaxReservedFrames = qsizetype(1) << 20;

}  // namespace

int AdtsFrameParser::sampleRateForIndex(int index) {
  if (index < 0 || index > kMaxSampleRateIndex) return 0;
  return kSampleRates[static_cast<std::size_t>(index)];
}

int AdtsFrameParser::sampleRateIndexFor(int sampleRate) {
  for (std::size_t i = 0; i < kSampleRates.size(); ++i) {
    if (kSampleRates[i] == sampleRate) return static_cast<int>(i);
  }
  return kFallbackIndex;
}

qint64 AdtsFrameParser::durationMsFor(qint64 frameCount, int sampleRate) {
  if (frameCount <= 0 || sampleRate <= 0) return 0;
  const double ms =
      static_cast<double>(frameCount) * kSamplesPerFrame * 1000.0 / static_cast<double>(sampleRate);
  return static_cast<qint64>(std::round(ms));  // std::round takes halves away from zero
}

AdtsScanResult AdtsFrameParser::scanValidAdtsBytes(QByteArrayView bytes, int fallbackSampleRate) {
  AdtsScanResult result;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype size = bytes.size();
  qsizetype pos = 0;
  int sampleRate = fallbackSampleRate;
  // Sized once from the buffer: recorded AAC frames run to a few hundred bytes, so this holds
  // a recording's frames without the list regrowing as it fills.
  result.frames.reserve(std::min<qsizetype>(size / kTypicalFrameBytes + 1, kMaxReservedFrames));

  while (size - pos >= kShortHeader) {
    const unsigned char* h = data + pos;
    if (size - pos > kPrefetchDistance) __builtin_prefetch(h + kPrefetchDistance);
    // 12-bit sync word 0xFFF and layer 0; the MPEG version bit and profile are not checked.
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || (h[1] & 0x06) != 0) break;
    const qsizetype headerLength = (h[1] & 0x01) != 0 ? kShortHeader : kLongHeader;
    if (size - pos < headerLength) break;

    const int rateIndex = (h[2] >> 2) & 0x0F;
    if (rateIndex > kMaxSampleRateIndex) break;
    // Taken before the length checks: a header that is cut off still decides the rate the
    // duration is computed with.
    sampleRate = kSampleRates[static_cast<std::size_t>(rateIndex)];

    const int frameLength = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (frameLength < headerLength || frameLength > size - pos) break;

    const int channelConfig = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    result.frames.append(
        AdtsFrameInfo{pos, frameLength, sampleRate, channelConfig == 0 ? 1 : channelConfig,
                      bytes.sliced(pos + headerLength, frameLength - headerLength)});
    pos += frameLength;
  }

  result.validByteLength = pos;
  result.frameCount = result.frames.size();
  result.discardedTail = size - pos;
  result.durationMs = durationMsFor(result.frameCount, sampleRate);
  return result;
}

}  // namespace kivo
