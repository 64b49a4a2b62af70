#pragma once

#include <QtGlobal>

#include <pulse/def.h>

#include <functional>
#include <optional>
#include <span>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_channel_map;

namespace kivo::host {

// The pieces both capture classes share: a float record stream and the read loop that turns
// what it delivers into mono 16-bit blocks. All of it runs with the loop locked.
namespace pulse_record_stream {

// `heardAtUs` is when the block's first sample was heard, in µs of the frame stream's steady
// clock (DesktopAudioFrameStream::steadyClockUs): played by the sink for a monitor stream,
// captured by the device for a microphone. Unknown until the server has sent the stream's
// first timing report.
using MonoBlockSink = std::function<void(std::span<const qint16> samples, int rateHz,
                                         std::optional<qint64> heardAtUs)>;

// Connect flags of every record stream: the latency asked for, and timing reports that let
// drain() tell when each block was heard.
inline constexpr auto kRecordFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// A new, unconnected FLOAT32LE record stream; null when the library refuses the sample format.
pa_stream* create(pa_context* context, const char* name, int rateHz, int channels,
                  const pa_channel_map* channelMap);

// Takes every readable fragment off the stream, converts each to mono 16-bit and hands it to
// `sink` with the stream's rate and when it was heard. Holes (gaps the server reports without
// data) are dropped; the times of what follows them say how long they were.
void drain(pa_stream* stream, std::vector<float>& scratch, const MonoBlockSink& sink);

// Forgets the callbacks, disconnects when still connected and drops our reference. A stream
// still being created is disconnected as soon as the server has made it.
void release(pa_stream*& stream);

}  // namespace pulse_record_stream

}  // namespace kivo::host
