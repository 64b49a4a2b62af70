#pragma once

#include "voice_activity/speech_activity_detector.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <atomic>
#include <optional>
#include <span>

class QThreadPool;

namespace kivo::host {

// The channel count of a stream of raw AAC-LC access units, by a vote of the first elements
// of its first payloads (AacPayloadDecoder::channelCountOf); a tie goes to stereo, the
// recorder's layout. None when no payload opens with a channel element.
[[nodiscard]] std::optional<int> streamChannelCount(std::span<const QByteArrayView> payloads);

struct MeasuredStream {
  FrameLevels levels;
  qsizetype decodedFrames = 0;
};

// Decodes `payloads` (one stream's raw AAC-LC access units, in order) and measures every
// frame's level per channel. The stream is cut into chunks that are decoded side by side on
// `pool`, each by its own decoder, which first decodes the frame before its chunk without
// measuring it: the overlap of the transform then makes each chunk's first level the one a
// single pass through the whole stream would give. Frames that do not decode get NaN levels
// and are not counted in decodedFrames. When `cancelled` becomes true, decoding stops within a
// few frames and this throws VoiceActivityError "VAD_FAILED". Throws what AacPayloadDecoder's
// constructor throws.
[[nodiscard]] MeasuredStream measureFrameLevels(std::span<const QByteArrayView> payloads,
                                                int sampleRate, int channels, QThreadPool& pool,
                                                const std::atomic<bool>* cancelled = nullptr);

// How many frames measureFrameLevels gives each decoder for a stream of `frameCount` frames
// on `pool`: about four chunks per thread, and never fewer than 512 frames.
[[nodiscard]] std::size_t decodeChunkFrames(std::size_t frameCount, const QThreadPool& pool);

// The same measurement for a stream that arrives in batches. `payloads` are the frames from
// `first` on, `before` the one just ahead of them (empty for the stream's first batch), and
// `levels` is sized for the whole stream; `first` must be a multiple of `chunkFrames`. The
// batch is cut into chunks of `chunkFrames` at the very places the whole stream would be, each
// warmed up by the frame before it, so that the levels of a stream measured batch by batch are
// bit for bit those measureFrameLevels gives with that chunk size. Returns how many of the
// batch's frames decoded; fails as measureFrameLevels does.
[[nodiscard]] qsizetype measureFrameLevelsInto(FrameLevels& levels, std::size_t first,
                                               std::span<const QByteArrayView> payloads,
                                               QByteArrayView before, std::size_t chunkFrames,
                                               int sampleRate, QThreadPool& pool,
                                               const std::atomic<bool>* cancelled = nullptr);

}  // namespace kivo::host
