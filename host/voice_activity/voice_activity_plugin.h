#pragma once

#include "core/channels/binary_messenger.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <span>
#include <vector>

namespace kivo::host {

class ScoringSessions;

// The native voice-activity detector behind "com.zivera.corvane/silero_vad" (named after the
// channel the app calls; the detector itself is SpeechActivityDetector, not a neural network).
//
// "scoreAdtsFrames" takes {"sampleRate": int, "frames": [bytes, …]}: a recording's raw AAC-LC
// payloads without their ADTS headers, in order. It decodes them with libavcodec (mono or
// stereo, read from the payloads themselves; every ADTS rate), measures each frame's level
// and answers one speech probability in [0, 1] per frame. Failures are answered as platform
// errors, on which the app falls back to its payload heuristic:
//   "BAD_ARGS"                 arguments of the wrong shape (details: what is wrong)
//   "UNSUPPORTED_SAMPLE_RATE"  a rate outside the ADTS table
//   "AAC_DECODE_FAILED"        fewer than half of the payloads decode: not a recording this
//                              detector can judge
//   "VAD_FAILED"               anything else (the decoder cannot be opened, out of memory)
//
// A long recording is better sent in batches, so that neither side holds all its payloads at
// once; the answer is the very one scoreAdtsFrames gives for the whole recording, because the
// plug-in only measures the levels batch by batch (decoded in the same chunks as a single
// call) and judges the complete levels at the end:
//   "beginAdtsScoring"  {"sampleRate": int, "frameCount": int} → {"session": int,
//                       "batchFrames": int}
//   "measureAdtsFrames" {"session": int, "frames": [bytes, …]}: the next batchFrames payloads
//                       (fewer only for the last batch) → null
//   "finishAdtsScoring" {"session": int} → [probability, …], one per frame of the recording
//   "cancelAdtsScoring" {"session": int} → null; ends the session, known or not
// The errors are those above, BAD_ARGS also for an unknown session or a batch of the wrong
// size; any error ends its session. At most kMaxSessions are open at once: beginning one
// more ends the oldest.
//
// Other methods answer not-implemented.
//
// Calls arrive and are answered on the main thread, which does nothing else with them: reading
// the call, decoding and scoring run on a worker thread, one call after the other, and the
// frames are decoded in chunks side by side on the decode pool (the global thread pool unless
// told otherwise). The payloads are never copied: the handler keeps the encoded message and
// reads them where they lie.
class VoiceActivityPlugin final : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kPluginKey = "VoiceActivityPlugin";
  // More than a day of audio at the highest ADTS rate; a longer list is refused unread.
  static constexpr qsizetype kMaxFrames = qsizetype(1) << 23;
  // Streamed scorings open at once; each holds its recording's levels (a few bytes a frame).
  static constexpr int kMaxSessions = 4;

  // Serves the channel on `messenger`. The plug-in is a child of the messenger and goes with it.
  static VoiceActivityPlugin* registerWith(BinaryMessenger& messenger);

  explicit VoiceActivityPlugin(QThreadPool* decodePool = QThreadPool::globalInstance(),
                               QObject* parent = nullptr);
  // Stops a scoring under way (between two frames) and waits for it; its answer is dropped,
  // and the messenger answers the caller when it goes itself.
  ~VoiceActivityPlugin() override;

  // One encoded method call of the channel.
  void handleMessage(const QByteArray& message, BinaryMessenger::Reply reply);

  // The work of one call, on the calling thread (decoding on `pool`): one probability per
  // payload. Throws VoiceActivityError with the codes above.
  [[nodiscard]] static std::vector<double> scoreAdtsFrames(
      int sampleRate, std::span<const QByteArrayView> payloads, QThreadPool& pool,
      const std::atomic<bool>* cancelled = nullptr);

private:
  QThreadPool* m_decodePool;
  // The open streamed scorings; used on the worker thread only.
  std::shared_ptr<ScoringSessions> m_sessions;
  std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
  // Declared last: destroyed (and drained) first.
  QThreadPool m_worker;
};

}  // namespace kivo::host
