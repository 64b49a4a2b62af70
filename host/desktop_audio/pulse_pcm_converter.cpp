/*
 * Mixes interleaved audio down to mono by averaging each frame, with one path for float and one
 * for 16-bit input. Sums are kept in a wider type, so loud channels cannot overflow before the
 * division, and neither path keeps state between calls.
 */
#include "desktop_audio/pulse_pcm_converter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo::host::pulse_pcm_converter {

namespace {

// The limits are tested before the cast, because converting an out-of-range double to an integer
// is undefined. A mean of 1.5 scales to 49150.5 and becomes 32767.
qint16 fromScaledMean(double scaled) {
  if (scaled > 32767.0) return 32767;
  if (scaled < -32768.0) return -32768;
  return static_cast<qint16>(std::trunc(scaled));
}

}  // namespace

std::vector<qint16> monoPcm16FromFloat(std::span<const float> interleaved, int channels) {
  std::vector<qint16> out;
  if (channels <= 0) return out;
  const auto width = static_cast<std::size_t>(channels);
  // Rounds down: 7 samples in 2 channels make 3 frames, and the last sample is ignored.
  const std::size_t frames = interleaved.size() / width;
  out.reserve(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* first = interleaved.data() + frame * width;
    double sum = 0.0;
    bool finite = true;
    for (std::size_t c = 0; c < width; ++c) {
      const float value = first[c];
      // One bad sample (a driver glitch) must not turn into a full-scale click.
      if (!std::isfinite(value)) {
        finite = false;
        break;
      }
      sum += static_cast<double>(value);
    }
    // Channels of 0.5 and 0.25 average 0.375, which scales to 12287.625 and is stored as 12287.
    out.push_back(finite ? fromScaledMean(sum / static_cast<double>(channels) * 32767.0) : 0);
  }
  return out;
}

std::vector<qint16> monoPcm16FromInt16(std::span<const qint16> interleaved, int channels) {
  std::vector<qint16> out;
  if (channels <= 0) return out;
  const auto width = static_cast<std::size_t>(channels);
  const std::size_t frames = interleaved.size() / width;
  out.reserve(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const qint16* first = interleaved.data() + frame * width;
    qint64 sum = 0;
    for (std::size_t c = 0; c < width; ++c) sum += first[c];
    // Integer division truncates toward zero, which is the rounding the app expects.
    const qint64 mean = sum / channels;
    out.push_back(static_cast<qint16>(std::clamp<qint64>(mean, std::numeric_limits<qint16>::min(),
                                                         std::numeric_limits<qint16>::max())));
  }
  return out;
}

}  // namespace kivo::host::pulse_pcm_converter
