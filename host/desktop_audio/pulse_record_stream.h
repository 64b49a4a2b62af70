#pragma once

#include <QtGlobal>

#include <functional>
#include <span>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_channel_map;

namespace kivo::host {

// The pieces both capture classes share: a float record stream and the read loop that turns
// what it delivers into mono 16-bit blocks. All of it runs with the loop locked.
namespace pulse_record_stream {

using MonoBlockSink = std::function<void(std::span<const qint16> samples, int rateHz)>;

// A new, unconnected FLOAT32LE record stream; null when the library refuses the sample format.
pa_stream* create(pa_context* context, const char* name, int rateHz, int channels,
                  const pa_channel_map* channelMap);

// Takes every readable fragment off the stream, converts each to mono 16-bit and hands it to
// `sink` with the stream's rate. Holes (gaps the server reports without data) are dropped.
void drain(pa_stream* stream, std::vector<float>& scratch, const MonoBlockSink& sink);

// Forgets the callbacks, disconnects when still connected and drops our reference. A stream
// still being created is disconnected as soon as the server has made it.
void release(pa_stream*& stream);

}  // namespace pulse_record_stream

}  // namespace kivo::host
