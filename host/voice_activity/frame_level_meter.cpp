#include "voice_activity/frame_level_meter.h"

#include "voice_activity/aac_payload_decoder.h"
#include "voice_activity/voice_activity_error.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace kivo::host {

namespace {

// Enough payloads to outvote a few damaged ones at the start of a recording.
constexpr std::size_t kVotingPayloads = 64;
// A chunk this long makes its one extra warm-up frame negligible; a stream is cut into about
// four chunks per thread so that a slow chunk does not hold up the rest.
constexpr std::size_t kMinChunkFrames = 512;
constexpr std::size_t kChunksPerThread = 4;
// How often a chunk looks at the cancel flag.
constexpr std::size_t kCancelCheckFrames = 64;

struct Chunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  qsizetype decoded = 0;
  std::exception_ptr error;
};

}  // namespace

std::optional<int> streamChannelCount(std::span<const QByteArrayView> payloads) {
  int mono = 0;
  int stereo = 0;
  for (const QByteArrayView payload : payloads.first(std::min(payloads.size(), kVotingPayloads))) {
    if (const std::optional<int> count = AacPayloadDecoder::channelCountOf(payload)) {
      ++(*count == 1 ? mono : stereo);
    }
  }
  if (mono == 0 && stereo == 0) return std::nullopt;
  return mono > stereo ? 1 : 2;
}

std::size_t decodeChunkFrames(std::size_t frameCount, const QThreadPool& pool) {
  const auto threads = std::size_t(std::max(1, pool.maxThreadCount()));
  return std::max(kMinChunkFrames,
                  (frameCount + threads * kChunksPerThread - 1) / (threads * kChunksPerThread));
}

qsizetype measureFrameLevelsInto(FrameLevels& levels, std::size_t first,
                                 std::span<const QByteArrayView> payloads, QByteArrayView before,
                                 std::size_t chunkFrames, int sampleRate, QThreadPool& pool,
                                 const std::atomic<bool>* cancelled) {
  const int channels = levels.channels;
  // Fails here, on the caller's thread, for a rate or layout no decoder can take.
  AacPayloadDecoder probe(sampleRate, channels);
  if (payloads.empty()) return 0;
  if (chunkFrames == 0 || first % chunkFrames != 0 ||
      (first + payloads.size()) * std::size_t(channels) > levels.levelsDb.size()) {
    throw VoiceActivityError(QStringLiteral("VAD_FAILED"),
                             QStringLiteral("Frames %1 to %2 do not fit the measured stream")
                                 .arg(first)
                                 .arg(first + payloads.size()));
  }

  // Chunk bounds within the batch.
  std::vector<Chunk> chunks;
  for (std::size_t begin = 0; begin < payloads.size(); begin += chunkFrames) {
    chunks.push_back(Chunk{begin, std::min(payloads.size(), begin + chunkFrames), 0, nullptr});
  }

  float* out = levels.levelsDb.data() + first * std::size_t(channels);
  const auto decodeChunk = [&](Chunk& chunk) {
    try {
      AacPayloadDecoder decoder(sampleRate, channels);
      std::vector<float> scratch(static_cast<std::size_t>(channels));
      if (chunk.begin > 0) {
        (void)decoder.decode(payloads[chunk.begin - 1], scratch);
      } else if (first > 0) {
        (void)decoder.decode(before, scratch);
      }
      for (std::size_t j = chunk.begin; j < chunk.end; ++j) {
        if (cancelled && (j - chunk.begin) % kCancelCheckFrames == 0 && cancelled->load()) return;
        const std::span<float> frameLevels(out + j * std::size_t(channels), std::size_t(channels));
        if (decoder.decode(payloads[j], frameLevels)) ++chunk.decoded;
      }
    } catch (...) {
      chunk.error = std::current_exception();
    }
  };
  QtConcurrent::blockingMap(&pool, chunks, decodeChunk);

  if (cancelled && cancelled->load()) {
    throw VoiceActivityError(QStringLiteral("VAD_FAILED"),
                             QStringLiteral("Voice-activity scoring was cancelled"));
  }
  qsizetype decoded = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.error) std::rethrow_exception(chunk.error);
    decoded += chunk.decoded;
  }
  return decoded;
}

MeasuredStream measureFrameLevels(std::span<const QByteArrayView> payloads, int sampleRate,
                                  int channels, QThreadPool& pool,
                                  const std::atomic<bool>* cancelled) {
  MeasuredStream stream;
  stream.levels.channels = channels;
  stream.levels.levelsDb.assign(payloads.size() * std::size_t(std::max(channels, 0)),
                                std::numeric_limits<float>::quiet_NaN());
  stream.decodedFrames =
      measureFrameLevelsInto(stream.levels, 0, payloads, {},
                             decodeChunkFrames(payloads.size(), pool), sampleRate, pool, cancelled);
  return stream;
}

}  // namespace kivo::host
