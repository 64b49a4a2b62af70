#pragma once

#include <QtGlobal>

#include <span>
#include <vector>

namespace kivo {

// Brings microphone and system-audio PCM to one 48 kHz stereo block: microphone in the left
// channel, system audio in the right, so a listener (and the transcriber) can still tell the
// speaker from the meeting. Runs on every frame event, so each operation allocates its output
// once and nothing per sample.
class PcmAudioResamplerAndMixer final {
public:
  static constexpr int kOutputSampleRateHz = 48000;

  PcmAudioResamplerAndMixer() = delete;

  // Number of samples resamplePcm16 returns for `sampleCount` samples at `sampleRateHz`.
  // Throws ArgumentError "Sample rate harus positif." for a rate below 1.
  [[nodiscard]] static qsizetype resampledLength(qsizetype sampleCount, int sampleRateHz);

  // Linear interpolation to 48 kHz, rounded half away from zero and clamped to 16 bits.
  // Throws ArgumentError "Sample rate harus positif." for a rate below 1.
  [[nodiscard]] static std::vector<qint16> resamplePcm16(std::span<const qint16> samples,
                                                         int sampleRateHz);

  // Interleaved stereo at 48 kHz as long as the longer source; the shorter one is padded with
  // silence. The sources are placed side by side, never summed or scaled.
  [[nodiscard]] static std::vector<qint16> muxMicAndLoopbackStereo(
      std::span<const qint16> loopbackSamples, int loopbackSampleRateHz,
      std::span<const qint16> micSamples, int micSampleRateHz);

private:
  // Writes resampledLength(samples.size(), sampleRateHz) samples to out[0], out[stride], ...
  static void resampleInto(std::span<const qint16> samples, int sampleRateHz, qint16* out,
                           qsizetype outLength, qsizetype stride);
};

}  // namespace kivo
