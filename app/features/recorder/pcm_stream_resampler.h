#pragma once

#include <QtGlobal>

#include <span>
#include <vector>

struct SwrContext;

namespace kivo {

// Brings one source's consecutive mono blocks to 48 kHz with libswresample's windowed-sinc
// filter. It keeps its filter state from one block to the next, so block boundaries leave no
// seam; PcmAudioResamplerAndMixer::resamplePcm16 starts every block afresh and interpolates
// linearly, which is fine for one block but not for a stream (a 3 kHz tone keeps only about
// 43 dB of signal over noise and distortion that way, a 10 kHz one about 20 dB).
//
// Blocks already at 48 kHz pass through untouched. The filter delays its output by a few
// samples; flush() hands them over when the source pauses or ends, and a change of rate
// flushes the old rate's tail ahead of the new samples, so no audio goes missing.
class PcmStreamResampler final {
public:
  static constexpr int kOutputSampleRateHz = 48000;

  PcmStreamResampler();
  ~PcmStreamResampler();
  PcmStreamResampler(const PcmStreamResampler&) = delete;
  PcmStreamResampler& operator=(const PcmStreamResampler&) = delete;

  // The next block of the source at `sampleRateHz`, as 48 kHz samples. Throws ArgumentError
  // "Sample rate harus positif." for a rate below 1.
  [[nodiscard]] std::vector<qint16> process(std::span<const qint16> samples, int sampleRateHz);
  // What the filter still holds; afterwards the resampler starts afresh.
  [[nodiscard]] std::vector<qint16> flush();
  // Whether samples of a rate other than 48 kHz went in since the last flush.
  [[nodiscard]] bool isHoldingState() const { return m_context != nullptr; }

private:
  void appendConverted(const qint16* input, int inputCount, std::vector<qint16>& out);
  void release();

  // More than the filter's reach at any input rate.
  static constexpr int kFlushSilenceSamples = 256;

  SwrContext* m_context = nullptr;
  int m_inputRateHz = 0;
  // Since the filter was made, for what a flush still owes.
  qint64 m_inputCount = 0;
  qint64 m_outputCount = 0;
};

}  // namespace kivo
