#pragma once

#include "core/channels/event_sink.h"
#include "core/channels/stream_handler.h"
#include "core/errors/kivo_error.h"

#include <QByteArray>
#include <QObject>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

namespace kivo::host {

// Carries captured mono PCM from the capture threads to the app library over the event
// channel "com.zivera.corvane/desktop_audio_loopback_frames". Microphone and system audio
// gather in two buffers and go out together as one frame event so the app can mix them side
// by side.
//
// Blocks that say when they were heard are laid on one timeline: a source's first block
// after a listen is padded or trimmed to where the timeline stands, a gap in a source (lost
// audio, a stall) becomes silence, audio from before what was already sent is dropped, and
// the slow drift between two device clocks is evened out by a few ms of silence added or
// taken at a quiet moment. An event then carries the same stretch of time from both: it goes
// out once both sources have 50 ms in common, or once one of them has gone quiet for a while
// (its part is sent as silence). Blocks without a time keep the simple rule: whenever either
// buffer holds 2400 samples, both go out.
//
// Appends are thread-safe. onListen/onCancel/flush and event delivery belong to the main
// thread; events reach the sink there, in the order they were drained.
class DesktopAudioFrameStream final : public QObject {
public:
  static constexpr const char* kChannelName = "com.zivera.corvane/desktop_audio_loopback_frames";
  static constexpr int kFlushThresholdSamples = 2400;
  static constexpr int kDefaultMicRateHz = 48000;
  static constexpr int kDefaultLoopbackRateHz = 44100;
  // System audio can run before anybody listens; without a cap a forgotten capture would
  // grow without end. Ten seconds keeps memory small and is far more than any listener
  // would want replayed (they are discarded on listen anyway).
  static constexpr int kMaxUnsentSeconds = 10;
  static constexpr const char* kLoopbackStreamPlayingKey = "loopbackStreamPlaying";
  // Timed blocks: the stretch an event carries at least, and how long a source may deliver
  // nothing before the other goes on without it (sending silence in its place). Past
  // kForgetSourceUs the source counts as stopped and is no longer filled in.
  static constexpr qint64 kEventSpanUs = 50'000;
  // A busy machine or sound server can hold both sources back for a second and then deliver
  // in bursts, so the wait is longer than that.
  static constexpr qint64 kSourceStallUs = 1'500'000;
  static constexpr qint64 kForgetSourceUs = 5'000'000;
  // One source may run this far ahead of the other before the other's missing part is sent
  // as silence. A monitor runs ahead by as much as its sink has rendered but not played yet,
  // which is up to about two seconds.
  static constexpr qint64 kMaxLeadUs = 5'000'000;
  // A block this far from where the timeline expects it is a jump (a gap, or audio from the
  // past), put right at once; anything smaller is drift, evened out once it exceeds
  // kDriftLimitUs at a quiet moment, or kForcedDriftUs anyway, by at most kMaxDriftStepUs
  // once per kDriftStepIntervalUs: two clocks part by a fraction of a ms per second.
  static constexpr qint64 kJumpUs = 100'000;
  static constexpr qint64 kJumpAgreementUs = 20'000;
  static constexpr qint64 kDriftLimitUs = 8'000;
  static constexpr qint64 kForcedDriftUs = 30'000;
  static constexpr qint64 kMaxDriftStepUs = 10'000;
  static constexpr qint64 kDriftStepIntervalUs = 1'000'000;
  // A block whose loudest sample stays below this (-40 dBFS) is quiet enough to stretch.
  static constexpr int kQuietPeak = 328;

  // The process-wide instance, made on first use and owned by the main thread.
  static DesktopAudioFrameStream& shared();

  // Separate instances are for tests; the host uses `shared`.
  DesktopAudioFrameStream();
  ~DesktopAudioFrameStream() override;

  // `heardAtUs`: when the first sample was heard (captured by the microphone, played by the
  // application's sink), on steadyClockUs(); none when the source cannot tell.
  void appendMicrophone(std::span<const qint16> samples, int rateHz,
                        std::optional<qint64> heardAtUs = std::nullopt);
  void appendSystemLoopback(std::span<const qint16> samples, int rateHz,
                            std::optional<qint64> heardAtUs = std::nullopt);

  // The steady clock heard times are on, in µs (CLOCK_MONOTONIC, as the sound server's).
  [[nodiscard]] static qint64 steadyClockUs();
  // Tests: the clock that tells whether a source still delivers.
  void setClockForTesting(std::function<qint64()> nowUs);

  // Main thread. Sends whatever is buffered now, even below the threshold, so the last
  // partial block of a capture reaches the app when it stops.
  void flush();

  // Whether the captured application is playing: false once its stream ended (it closed or
  // stopped playing), true again when a stream of it plays. Sent to the listener as an event
  // of its own, {"loopbackStreamPlaying": bool}, after the audio buffered before it; it holds
  // no PCM, so an app that does not know it passes it over as an empty frame. A listener
  // that arrives while the application is silent is told at once. Thread-safe.
  void reportLoopbackStreamPlaying(bool playing);
  // System audio stopped: nothing to tell a later listener. Thread-safe.
  void forgetLoopbackStream();

  // Main thread: a new listener replaces the old one; both calls drop the buffered samples.
  std::optional<PlatformException> onListen(const QVariant& arguments, EventSink sink);
  std::optional<PlatformException> onCancel(const QVariant& arguments);

  // The handler to give EventChannel::setStreamHandler; it calls into this object.
  [[nodiscard]] StreamHandler streamHandler();

  // Whether someone listens right now (read under the lock).
  [[nodiscard]] bool hasListener() const;

  // Samples buffered for each source, for tests and diagnostics.
  [[nodiscard]] qsizetype bufferedMicSamples() const;
  [[nodiscard]] qsizetype bufferedLoopbackSamples() const;

  // Each sample as its low byte, then its high byte.
  [[nodiscard]] static QByteArray littleEndianData(const std::deque<qint16>& samples);

private:
  enum class Source { microphone, systemLoopback };

  // Where one source's timed blocks sit on the shared timeline.
  struct Timeline {
    // The source delivers timed blocks and its buffer has a place on the timeline.
    bool placed = false;
    // Timeline time (steady clock, µs) of the buffer's first sample, or of the next sample
    // when the buffer is empty.
    double startUs = 0;
    // How late blocks arrived against where they went when the source started.
    double biasUs = 0;
    // How much later than that they arrive now, smoothed; + means late.
    double driftUs = 0;
    qint64 lastAppendUs = 0;
    // Timeline time of the last drift step.
    double lastDriftStepUs = 0;
    // Silence went out in its place while it stalled: its next block is put right at once.
    bool filledIn = false;
    // A jump one block showed, waiting for the next to agree, and that block's length.
    double pendingJumpUs = 0;
    int pendingJumpBlocks = 0;
    std::size_t pendingJumpSamples = 0;
  };

  void append(Source source, std::span<const qint16> samples, int rateHz,
              std::optional<qint64> heardAtUs);
  // Lock held. Puts a timed block on the timeline, padding or dropping as its time says.
  void placeLocked(Source source, std::span<const qint16> samples, int rateHz, qint64 heardAtUs,
                   qint64 nowUs);
  // Lock held. The next event of timed audio: the stretch both sources cover (or the live one
  // alone covers), when it is at least kEventSpanUs long; with `everything`, all that is
  // buffered, the shorter source filled with silence.
  std::optional<QVariantMap> takeTimedLocked(qint64 nowUs, bool everything);
  [[nodiscard]] bool liveLocked(Source source, qint64 nowUs) const;
  [[nodiscard]] double endUsLocked(Source source) const;
  void resetTimelineLocked();
  [[nodiscard]] qint64 nowUs() const;
  // Lock held. Takes both buffers when someone listens and anything is buffered.
  std::optional<QVariantMap> drainLocked();
  // Lock held, so that events are queued in drain order even when both capture threads
  // drain at once; the sink itself is only called later, on the main thread.
  void emitLocked(std::optional<QVariantMap> event);
  void deliver(quint64 generation, const QVariantMap& event);
  [[nodiscard]] static QVariantMap loopbackStreamEvent(bool playing);

  mutable std::mutex m_lock;
  std::optional<EventSink> m_sink;
  // Bumped on every listen and cancel so that an event drained for an earlier listener is
  // never handed to a later one.
  quint64 m_generation = 0;
  std::deque<qint16> m_micBuffer;
  std::deque<qint16> m_loopbackBuffer;
  int m_micRateHz = kDefaultMicRateHz;
  int m_loopbackRateHz = kDefaultLoopbackRateHz;
  std::optional<bool> m_loopbackStreamPlaying;
  // Timed blocks arrived since the listen: events follow the shared timeline.
  bool m_timed = false;
  // Timeline time up to which events have gone out.
  double m_sentUs = 0;
  Timeline m_micTimeline;
  Timeline m_loopbackTimeline;
  std::function<qint64()> m_clock;
};

}  // namespace kivo::host
