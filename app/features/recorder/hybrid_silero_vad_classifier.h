#pragma once

#include "core/channels/method_channel.h"
#include "features/recorder/adts_frame_parser.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <memory>

namespace kivo {

// The frames to score, read on demand: a long recording's payloads are streamed into the
// detector's message (or through the fallback) instead of being held next to it. Used from a
// worker thread, so an implementation must not change once handed over.
class AdtsPayloadSource {
public:
  virtual ~AdtsPayloadSource() = default;

  [[nodiscard]] virtual qsizetype frameCount() const = 0;
  [[nodiscard]] virtual int sampleRateOf(qsizetype frame) const = 0;
  [[nodiscard]] virtual qsizetype payloadSizeOf(qsizetype frame) const = 0;
  // Hands every payload to `visit` in frame order; a view is valid during its call only.
  // May block on file reads and throw what they throw.
  virtual void forEachPayload(const std::function<void(QByteArrayView)>& visit) const = 0;
};

// Speech probabilities for AAC frames without decoding them: a native voice-activity detector
// answers over a method channel when the platform has one, otherwise a byte-statistics
// heuristic on the compressed payload stands in.
class HybridSileroVadClassifier final {
public:
  static constexpr const char* kChannelName = "com.zivera.corvane/silero_vad";
  static constexpr const char* kScoreMethod = "scoreAdtsFrames";

  explicit HybridSileroVadClassifier(MethodChannel channel);

  // One probability in [0, 1] per frame, in order. The frames' payload views must stay valid
  // until the task completes. The native detector is asked once with every payload; a missing
  // detector, an error answer or an answer of the wrong shape selects the energy fallback for
  // all frames. Other failures (the messenger gone, an undecodable answer) propagate.
  QCoro::Task<QList<double>> scoreSpeechProbabilities(QList<AdtsFrameInfo> frames);
  // The same for frames read from `source`. The message is built and the fallback computed on
  // the thread pool, reading the source once each; only the call itself runs on this thread.
  QCoro::Task<QList<double>> scoreSpeechProbabilitiesFrom(
      std::shared_ptr<const AdtsPayloadSource> source);

  // The detector's call for `source`, byte for byte what StandardMessageCodec encodes for
  // scoreAdtsFrames({"sampleRate": sampleRate, "frames": [payloads...]}), allocated
  // once at its exact size.
  [[nodiscard]] static QByteArray encodeScoreCall(int sampleRate, const AdtsPayloadSource& source);

  // 0.0 for an empty payload; 0.92 when at least 15 % of the bytes are neither 0x00 nor 0xFF
  // (compressed speech is dense, encoded silence is mostly padding), 0.05 otherwise.
  [[nodiscard]] static double _scorePayloadEnergy(QByteArrayView payload);

  [[nodiscard]] const MethodChannel& channel() const noexcept { return m_channel; }

private:
  MethodChannel m_channel;
};

}  // namespace kivo
