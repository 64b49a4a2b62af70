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
  // The same for the `count` frames from `first` on (within frameCount()). By default through
  // forEachPayload, skipping the others; a source that can seek does better.
  virtual void forEachPayloadIn(qsizetype first, qsizetype count,
                                const std::function<void(QByteArrayView)>& visit) const;
};

// Speech probabilities for AAC frames without decoding them: a native voice-activity detector
// answers over a method channel when the platform has one, otherwise a byte-statistics
// heuristic on the compressed payload stands in.
class HybridSileroVadClassifier final {
public:
  static constexpr const char* kChannelName = "com.zivera.corvane/silero_vad";
  static constexpr const char* kScoreMethod = "scoreAdtsFrames";
  // The same scoring with the frames sent in batches, so that neither side ever holds the whole
  // recording's payloads (see VoiceActivityPlugin for the protocol).
  static constexpr const char* kBeginScoringMethod = "beginAdtsScoring";
  static constexpr const char* kMeasureMethod = "measureAdtsFrames";
  static constexpr const char* kFinishScoringMethod = "finishAdtsScoring";
  static constexpr const char* kCancelScoringMethod = "cancelAdtsScoring";

  explicit HybridSileroVadClassifier(MethodChannel channel);

  // One probability in [0, 1] per frame, in order. The frames' payload views must stay valid
  // until the task completes. The native detector is sent the payloads in the batches it asks
  // for, and judges them all together at the end; a detector that does not take batches (it
  // answers beginAdtsScoring with not-implemented or with something other than a session) is
  // asked once with every payload. A missing detector, an error answer or an answer of the
  // wrong shape selects the energy fallback for all frames. Other failures (the messenger
  // gone, an undecodable answer) propagate.
  QCoro::Task<QList<double>> scoreSpeechProbabilities(QList<AdtsFrameInfo> frames);
  // The same for frames read from `source`. The messages are built and the fallback computed
  // on the thread pool, reading the source once each; only the calls run on this thread, one
  // batch after the other, so that a single batch is held at a time.
  QCoro::Task<QList<double>> scoreSpeechProbabilitiesFrom(
      std::shared_ptr<const AdtsPayloadSource> source);

  // The detector's call for `source`, byte for byte what StandardMessageCodec encodes for
  // scoreAdtsFrames({"sampleRate": sampleRate, "frames": [payloads...]}), allocated
  // once at its exact size.
  [[nodiscard]] static QByteArray encodeScoreCall(int sampleRate, const AdtsPayloadSource& source);
  // The detector's measureAdtsFrames call for the `count` frames of `source` from `first` on,
  // byte for byte what StandardMessageCodec encodes for measureAdtsFrames({"session": session,
  // "frames": [payloads...]}), allocated once at its exact size.
  [[nodiscard]] static QByteArray encodeMeasureCall(qint64 session, const AdtsPayloadSource& source,
                                                    qsizetype first, qsizetype count);

  // 0.0 for an empty payload; 0.92 when at least 15 % of the bytes are neither 0x00 nor 0xFF
  // (compressed speech is dense, encoded silence is mostly padding), 0.05 otherwise.
  [[nodiscard]] static double _scorePayloadEnergy(QByteArrayView payload);

  [[nodiscard]] const MethodChannel& channel() const noexcept { return m_channel; }

private:
  MethodChannel m_channel;
};

}  // namespace kivo
