#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace kivo::host {

class DesktopAudioFrameStream;

// Removes the captured meeting application's voices from the microphone before the samples
// reach the frame stream. Without headphones the microphone hears the loudspeakers a few
// tens of milliseconds after the application played; the application's own captured audio
// is the far-end reference of WebRTC's echo canceller (10 ms frames, extended filter,
// delay-agnostic mode), and only the microphone is changed: the application's channel goes
// to the frame stream as it was captured, by its own capture path.
//
// The two sources arrive as blocks of about 50 ms from separate record streams. Each block is
// placed on the monotonic clock (when it was captured, estimated from when it arrived and how
// many samples the stream has delivered), and a microphone frame is cancelled only after
// every far-end frame played up to its capture time has been handed to the canceller. A
// microphone frame waits for that at most kMaxHoldMs; a far end that delivers nothing (the
// application went quiet or closed its stream) holds nothing back.
//
// The canceller works only while it can help: it is switched on (setEnabled), a far end is
// attached, and the application played something audible within the last kFarEndHangoverMs.
// Otherwise the microphone passes through untouched: a microphone-only recording, or a
// meeting that is silent, is recorded exactly as before. Noise suppression, gain control and
// the high-pass filter stay off, so the user's voice and the room are kept as they are.
//
// Thread-safe: the capture streams call in from the sound server's loop thread, the plug-in
// configures it from its worker thread.
class MicrophoneEchoCanceller final {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMicrophoneRateHz = 48000;
  static constexpr int kFrameMs = 10;
  static constexpr int kMaxHoldMs = 150;
  static constexpr int kFarEndHangoverMs = 1000;
  static constexpr int kFarEndStallMs = 400;
  // A 10 ms far-end frame at or below this level (dBFS, RMS) is silence.
  static constexpr double kFarEndSilenceDbfs = -60.0;

  struct Statistics {
    qint64 cancelledFrames = 0;  // microphone frames that went through the canceller
    qint64 passedFrames = 0;     // microphone frames passed through untouched
    qint64 farEndFrames = 0;     // far-end frames handed to the canceller
    // The canceller's own view, when it has one (-100 before it has measured anything).
    int echoReturnLossEnhancementDb = -100;
    int delayMedianMs = -1;
  };

  explicit MicrophoneEchoCanceller(DesktopAudioFrameStream& frames);
  ~MicrophoneEchoCanceller();
  MicrophoneEchoCanceller(const MicrophoneEchoCanceller&) = delete;
  MicrophoneEchoCanceller& operator=(const MicrophoneEchoCanceller&) = delete;

  // On unless switched off; may change while capturing (from the next frame on).
  void setEnabled(bool enabled);
  [[nodiscard]] bool isEnabled() const { return m_enabled.load(); }

  // A microphone capture starts or stops. Stopping sends what was still held back.
  void startMicrophone();
  void stopMicrophone();
  // Microphone samples (any block size) at their rate; cancelled samples, or the samples as
  // they came, go on to the frame stream as microphone audio.
  void appendMicrophone(std::span<const qint16> samples, int rateHz,
                        Clock::time_point arrival = Clock::now());

  // The application's capture starts or stops feeding the reference.
  void attachFarEnd();
  void detachFarEnd();
  // The application's samples, as they go to the frame stream. They are only read here.
  void appendFarEnd(std::span<const qint16> samples, int rateHz,
                    Clock::time_point arrival = Clock::now());

  [[nodiscard]] Statistics statistics() const;

private:
  // Where a stream's samples sit on the monotonic clock. Blocks reach us some time after
  // their last sample was captured, never before, so the earliest arrival seen (for the
  // samples delivered so far) is the best estimate; it follows a slower sound-card clock
  // slowly and starts afresh after a gap in the stream.
  struct StreamClock {
    bool anchored = false;
    Clock::time_point start;
    qint64 samples = 0;
    int rateHz = 0;
    // Capture time of the first of `count` new samples; counts them in.
    Clock::time_point place(qint64 count, int rate, Clock::time_point arrival);
    [[nodiscard]] Clock::time_point at(qint64 sample) const;
  };
  struct FarEndFrame {
    Clock::time_point start;
    int rateHz = 0;
    bool audible = false;
    std::vector<float> samples;
  };
  struct NearEndFrame {
    Clock::time_point start;
    std::vector<qint16> samples;
  };

  // Lock held. Cancels or passes every held microphone frame that may go now (all of them
  // with `force`), then appends the result to the frame stream.
  void releaseLocked(Clock::time_point now, bool force);
  void processFrameLocked(NearEndFrame& frame);
  // Hands the far-end frames captured up to `until` to the canceller (`feed`) or drops them.
  void feedFarEndUpToLocked(Clock::time_point until, bool feed);
  bool ensureProcessorLocked();

  DesktopAudioFrameStream& m_frames;
  std::atomic<bool> m_enabled{true};

  mutable std::mutex m_lock;
  std::unique_ptr<webrtc::AudioProcessing> m_processor;
  bool m_processorFailed = false;
  bool m_microphoneRunning = false;
  bool m_farEndAttached = false;
  StreamClock m_micClock;
  StreamClock m_farClock;
  // Capture time up to which the far end has delivered, and when it last delivered.
  Clock::time_point m_farEndReachedUntil;
  Clock::time_point m_farEndLastArrival;
  // Audible far end up to this capture time (plus the hangover): the canceller is wanted.
  Clock::time_point m_farEndActiveUntil;
  std::deque<FarEndFrame> m_farEnd;
  std::vector<float> m_farEndPartial;
  int m_farEndPartialRateHz = 0;
  std::deque<NearEndFrame> m_nearEnd;
  std::vector<qint16> m_nearEndPartial;
  Clock::time_point m_nearEndPartialStart;
  std::vector<qint16> m_output;
  std::vector<float> m_floatScratch;
  Statistics m_statistics;
};

}  // namespace kivo::host
