#include "desktop_audio/pulse_record_stream.h"

#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/pulse_pcm_converter.h"

#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>

namespace kivo::host::pulse_record_stream {

namespace {

// A latency beyond this is a nonsense report, not a time to shift audio by.
constexpr pa_usec_t kMaxLatencyUs = 10 * PA_USEC_PER_SEC;

}  // namespace

pa_stream* create(pa_context* context, const char* name, int rateHz, int channels,
                  const pa_channel_map* channelMap) {
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_FLOAT32LE;
  sampleFormat.rate = static_cast<uint32_t>(rateHz);
  sampleFormat.channels = static_cast<uint8_t>(channels);
  if (!pa_sample_spec_valid(&sampleFormat)) return nullptr;
  const pa_channel_map* map =
      channelMap && pa_channel_map_compatible(channelMap, &sampleFormat) ? channelMap : nullptr;
  return pa_stream_new(context, name, &sampleFormat, map);
}

void drain(pa_stream* stream, std::vector<float>& scratch, const MonoBlockSink& sink) {
  const pa_sample_spec* sampleFormat = pa_stream_get_sample_spec(stream);
  if (!sampleFormat || sampleFormat->channels == 0) return;
  const int channels = sampleFormat->channels;
  const int rateHz = static_cast<int>(sampleFormat->rate);
  // The latency of a record stream is how long ago the next sample to read was heard; on a
  // monitor it is negative while the sink has rendered audio it has not played yet.
  std::optional<qint64> heardAtUs;
  pa_usec_t latencyUs = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &latencyUs, &negative) == 0) {
    const qint64 now = DesktopAudioFrameStream::steadyClockUs();
    const auto latency = static_cast<qint64>(std::min<pa_usec_t>(latencyUs, kMaxLatencyUs));
    heardAtUs = negative ? now + latency : now - latency;
  }
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    if (bytes == 0) return;  // nothing queued after all
    const auto frames = static_cast<qint64>(bytes / (sizeof(float) * std::size_t(channels)));
    if (data) {
      // Copied out because the fragment need not be aligned for float access.
      scratch.resize(bytes / sizeof(float));
      std::memcpy(scratch.data(), data, scratch.size() * sizeof(float));
      const std::vector<qint16> mono = pulse_pcm_converter::monoPcm16FromFloat(scratch, channels);
      if (!mono.empty()) sink(mono, rateHz, heardAtUs);
    }
    // A hole takes its time too: what follows it was heard that much later.
    if (heardAtUs && rateHz > 0) *heardAtUs += frames * 1'000'000 / rateHz;
    pa_stream_drop(stream);
  }
}

namespace {

// A stream let go while the server was still creating it cannot be disconnected yet; left
// alone it would come up and record for nobody. It is ended as soon as it settles.
void endOnceSettled(pa_stream* stream, void*) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    pa_stream_disconnect(stream);
  } else if (!PA_STREAM_IS_GOOD(state)) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
  }
}

}  // namespace

void release(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_CREATING) {
    // Our reference passes to the callback, which drops it once the stream has ended.
    pa_stream_set_state_callback(stream, &endOnceSettled, nullptr);
  } else {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  stream = nullptr;
}

}  // namespace kivo::host::pulse_record_stream
