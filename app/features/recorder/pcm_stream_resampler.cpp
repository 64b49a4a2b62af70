#include "features/recorder/pcm_stream_resampler.h"

#include "core/errors/kivo_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcStreamResampler, "kivo.recorder.resampler", QtInfoMsg)

SwrContext* makeContext(int inputRateHz) {
  SwrContext* context = nullptr;
  // Not const: this libswresample takes the layouts through non-const pointers.
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16,
                          PcmStreamResampler::kOutputSampleRateHz, &mono, AV_SAMPLE_FMT_S16,
                          inputRateHz, 0, nullptr) < 0) {
    return nullptr;
  }
  // Filtering in float rather than in 16-bit fixed point keeps the filter's own rounding
  // below the 16-bit output's.
  av_opt_set_sample_fmt(context, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
  if (swr_init(context) < 0) {
    swr_free(&context);
    return nullptr;
  }
  return context;
}

}  // namespace

PcmStreamResampler::PcmStreamResampler() = default;

PcmStreamResampler::~PcmStreamResampler() {
  release();
}

void PcmStreamResampler::release() {
  if (m_context) swr_free(&m_context);
  m_context = nullptr;
  m_inputRateHz = 0;
  m_inputCount = 0;
  m_outputCount = 0;
}

std::vector<qint16> PcmStreamResampler::process(std::span<const qint16> samples, int sampleRateHz) {
  if (sampleRateHz < 1) {
    throw ArgumentError(QStringLiteral("sampleRateHz"),
                        QStringLiteral("Sample rate harus positif."));
  }
  std::vector<qint16> out;
  if (m_context && sampleRateHz != m_inputRateHz) out = flush();
  if (sampleRateHz == kOutputSampleRateHz) {
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
  }
  if (samples.empty()) return out;
  if (!m_context) {
    m_context = makeContext(sampleRateHz);
    if (!m_context) {
      throw StateError(QStringLiteral("Resampler audio tidak dapat dibuat untuk ") +
                       QString::number(sampleRateHz) + QStringLiteral(" Hz."));
    }
    m_inputRateHz = sampleRateHz;
  }
  // swr_convert counts in int; a frame event is far smaller, but a direct caller need not be.
  constexpr std::size_t kMaxPerCall = std::numeric_limits<int>::max() / 4;
  for (std::size_t offset = 0; offset < samples.size(); offset += kMaxPerCall) {
    const std::size_t count = std::min(kMaxPerCall, samples.size() - offset);
    m_inputCount += qint64(count);
    appendConverted(samples.data() + offset, int(count), out);
  }
  return out;
}

std::vector<qint16> PcmStreamResampler::flush() {
  std::vector<qint16> out;
  if (!m_context) return out;
  // The filter gives nothing back until it has seen about half its length of input, not even
  // when flushed, so a short stream would vanish. Silence after the end pushes the rest out;
  // exactly the samples the input is worth are kept.
  const qint64 owed =
      qint64(std::llround(double(m_inputCount) * kOutputSampleRateHz / m_inputRateHz)) -
      m_outputCount;
  if (owed > 0 && swr_inject_silence(m_context, kFlushSilenceSamples) >= 0) {
    appendConverted(nullptr, 0, out);
    if (qint64(out.size()) > owed) out.resize(std::size_t(owed));
  }
  release();
  return out;
}

void PcmStreamResampler::appendConverted(const qint16* input, int inputCount,
                                         std::vector<qint16>& out) {
  const int room = swr_get_out_samples(m_context, inputCount);
  if (room <= 0) return;
  const std::size_t before = out.size();
  out.resize(before + std::size_t(room));
  auto* target = reinterpret_cast<uint8_t*>(out.data() + before);
  const auto* source = reinterpret_cast<const uint8_t*>(input);
  const int written = swr_convert(m_context, &target, room, input ? &source : nullptr, inputCount);
  if (written < 0) {
    out.resize(before);
    qCWarning(lcStreamResampler) << "Resampling failed; the block is lost";
    release();
    throw StateError(QStringLiteral("Resampling audio gagal."));
  }
  out.resize(before + std::size_t(written));
  m_outputCount += written;
}

}  // namespace kivo
