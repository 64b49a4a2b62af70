#pragma once

#include "core/channels/event_sink.h"
#include "core/channels/stream_handler.h"
#include "core/errors/kivo_error.h"

#include <QByteArray>
#include <QObject>
#include <QVariantMap>

#include <deque>
#include <mutex>
#include <optional>
#include <span>

namespace kivo::host {

// Carries captured mono PCM from the capture threads to the app library over the event
// channel "com.zivera.corvane/desktop_audio_loopback_frames". Microphone and system audio
// gather in two buffers; whenever either holds 2400 samples, both go out together as one
// frame event so the app can mix them side by side.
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

  // The process-wide instance, made on first use and owned by the main thread.
  static DesktopAudioFrameStream& shared();

  // Separate instances are for tests; the host uses `shared`.
  DesktopAudioFrameStream();
  ~DesktopAudioFrameStream() override;

  void appendMicrophone(std::span<const qint16> samples, int rateHz);
  void appendSystemLoopback(std::span<const qint16> samples, int rateHz);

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

  void append(Source source, std::span<const qint16> samples, int rateHz);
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
};

}  // namespace kivo::host
