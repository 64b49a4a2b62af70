#include "features/recorder/pcm_audio_resampler_and_mixer.h"

#include "core/errors/kivo_error.h"

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

void requirePositiveRate(int sampleRateHz) {
  if (sampleRateHz < 1) {
    throw ArgumentError(QStringLiteral("sampleRateHz"),
                        QStringLiteral("Sample rate harus positif."));
  }
}

// Without SSE4.1 std::round is a libm call, a large share of the per-sample cost. v - trunc(v) is
// exact, so comparing it with one half rounds exactly like std::round, halves away from zero.
inline qint64 roundHalfAwayFromZero(double v) {
  const auto t = qint64(v);
  const double rest = v - double(t);
  // Written without branches: in real audio these comparisons go either way at random.
  return t + qint64(rest >= 0.5) - qint64(rest <= -0.5);
}

}  // namespace

qsizetype PcmAudioResamplerAndMixer::resampledLength(qsizetype sampleCount, int sampleRateHz) {
  requirePositiveRate(sampleRateHz);
  if (sampleCount == 0 || sampleRateHz == kOutputSampleRateHz) return sampleCount;
  const double step = double(sampleRateHz) / kOutputSampleRateHz;
  // std::llround rounds halves away from zero, so 2.5 output samples become 3, not 2.
  return std::max<qsizetype>(1, qsizetype(std::llround(double(sampleCount) / step)));
}

void PcmAudioResamplerAndMixer::resampleInto(std::span<const qint16> samples, int sampleRateHz,
                                             qint16* out, qsizetype outLength, qsizetype stride) {
  const auto n = qsizetype(samples.size());
  if (n == 0) return;
  if (sampleRateHz == kOutputSampleRateHz) {
    for (qsizetype i = 0; i < n; ++i) out[i * stride] = samples[size_t(i)];
    return;
  }
  if (n == 1) {
    for (qsizetype i = 0; i < outLength; ++i) out[i * stride] = samples[0];
    return;
  }
  const double step = double(sampleRateHz) / kOutputSampleRateHz;
  const qsizetype last = n - 1;
  const qint16* s = samples.data();
  for (qsizetype i = 0; i < outLength; ++i) {
    // The position is computed from the index, not accumulated, so a long block does not
    // drift away from the source timeline.
    const double p = double(i) * step;
    const qsizetype k = std::min(qsizetype(p), last);  // p >= 0: truncation is floor
    const double f = p - double(k);
    const qsizetype next = std::min(k + 1, last);
    out[i * stride] = qint16(
        std::clamp<qint64>(roundHalfAwayFromZero(s[k] * (1.0 - f) + s[next] * f), -32768, 32767));
  }
}

std::vector<qint16> PcmAudioResamplerAndMixer::resamplePcm16(std::span<const qint16> samples,
                                                             int sampleRateHz) {
  const qsizetype length = resampledLength(qsizetype(samples.size()), sampleRateHz);
  std::vector<qint16> out(static_cast<size_t>(length));
  resampleInto(samples, sampleRateHz, out.data(), length, 1);
  return out;
}

std::vector<qint16> PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(
    std::span<const qint16> loopbackSamples, int loopbackSampleRateHz,
    std::span<const qint16> micSamples, int micSampleRateHz) {
  const qsizetype micLength = resampledLength(qsizetype(micSamples.size()), micSampleRateHz);
  const qsizetype loopbackLength =
      resampledLength(qsizetype(loopbackSamples.size()), loopbackSampleRateHz);
  const qsizetype frames = std::max(micLength, loopbackLength);
  // Zero-filled, so the tail of the shorter source is silence without a second pass.
  std::vector<qint16> stereo(static_cast<size_t>(frames) * 2);
  resampleInto(micSamples, micSampleRateHz, stereo.data(), micLength, 2);
  resampleInto(loopbackSamples, loopbackSampleRateHz, stereo.data() + 1, loopbackLength, 2);
  return stereo;
}

}  // namespace kivo
