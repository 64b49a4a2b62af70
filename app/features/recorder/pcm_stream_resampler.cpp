#include "features/recorder/pcm_stream_resampler.h"

#include "core/errors/kivo_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <QLoggingCategory>

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcStreamResampler, "kivo.recorder.resampler", QtInfoMsg)

// libswresample (and the libavutil and hardware-video libraries it brings) is loaded the first
// time a stream needs resampling, not when a program that links the recorder starts: most
// runs of the headless tools never resample, and a capture at 48 kHz never does.
struct Swresample {
  decltype(&swr_alloc_set_opts2) allocSetOpts2 = nullptr;
  decltype(&av_opt_set_sample_fmt) optSetSampleFmt = nullptr;
  decltype(&swr_init) init = nullptr;
  decltype(&swr_free) free = nullptr;
  decltype(&swr_inject_silence) injectSilence = nullptr;
  decltype(&swr_get_out_samples) getOutSamples = nullptr;
  decltype(&swr_convert) convert = nullptr;
};

#define KIVO_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

// Null when the library cannot be loaded (logged once).
const Swresample* swresample() {
  static const Swresample* const loaded = []() -> const Swresample* {
    void* library =
        dlopen(KIVO_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      qCWarning(lcStreamResampler) << "libswresample cannot be loaded:" << (why ? why : "");
      return nullptr;
    }
    static Swresample table;
    // Looked up through the handle, which also searches libavutil, loaded as its dependency.
    const auto bind = [library](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      return slot != nullptr;
    };
    if (!bind(table.allocSetOpts2, "swr_alloc_set_opts2") ||
        !bind(table.optSetSampleFmt, "av_opt_set_sample_fmt") || !bind(table.init, "swr_init") ||
        !bind(table.free, "swr_free") || !bind(table.injectSilence, "swr_inject_silence") ||
        !bind(table.getOutSamples, "swr_get_out_samples") || !bind(table.convert, "swr_convert")) {
      qCWarning(lcStreamResampler) << "libswresample lacks an entry point the resampler uses";
      return nullptr;
    }
    return &table;
  }();
  return loaded;
}

SwrContext* makeContext(int inputRateHz) {
  const Swresample* swr = swresample();
  if (!swr) return nullptr;
  SwrContext* context = nullptr;
  // Not const: this libswresample takes the layouts through non-const pointers.
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr->allocSetOpts2(&context, &mono, AV_SAMPLE_FMT_S16,
                         PcmStreamResampler::kOutputSampleRateHz, &mono, AV_SAMPLE_FMT_S16,
                         inputRateHz, 0, nullptr) < 0) {
    return nullptr;
  }
  // Filtering in float rather than in 16-bit fixed point keeps the filter's own rounding
  // below the 16-bit output's.
  swr->optSetSampleFmt(context, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
  if (swr->init(context) < 0) {
    swr->free(&context);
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
  // A context exists only once the library was loaded.
  if (m_context) swresample()->free(&m_context);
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
  if (owed > 0 && swresample()->injectSilence(m_context, kFlushSilenceSamples) >= 0) {
    appendConverted(nullptr, 0, out);
    if (qint64(out.size()) > owed) out.resize(std::size_t(owed));
  }
  release();
  return out;
}

void PcmStreamResampler::appendConverted(const qint16* input, int inputCount,
                                         std::vector<qint16>& out) {
  const int room = swresample()->getOutSamples(m_context, inputCount);
  if (room <= 0) return;
  const std::size_t before = out.size();
  out.resize(before + std::size_t(room));
  auto* target = reinterpret_cast<uint8_t*>(out.data() + before);
  const auto* source = reinterpret_cast<const uint8_t*>(input);
  const int written =
      swresample()->convert(m_context, &target, room, input ? &source : nullptr, inputCount);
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
