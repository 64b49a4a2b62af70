#pragma once

#include "pulse_audio_session.h"

#include <atomic>
#include <memory>

namespace kivo::host {

class DesktopAudioFrameStream;

// Captures the default input device with its own channel count, as float at 48 kHz (the
// sound server resamples a device that runs at another rate), and appends each block as mono
// 16-bit microphone samples to the frame stream. The engine is made once with the plug-in and
// reused for every start.
class MicrophoneCaptureEngine final {
public:
  static constexpr int kCaptureRateHz = 48000;

  MicrophoneCaptureEngine(PulseAudioSession& session, DesktopAudioFrameStream& frames);
  ~MicrophoneCaptureEngine();

  // Blocking; not on the loop thread. Returns at once when already running. Throws
  // DesktopAudioError "MIC_START_FAILED" with the reason (no input device, access refused,
  // server unreachable, stream failure).
  void start();
  // Stops and forgets the stream; does nothing when not running.
  void stop();
  // True from a successful start until stop, or until the server dropped the stream.
  [[nodiscard]] bool isRunning() const;
  // The sample rate of the running (or last) capture, 0 before the first start.
  [[nodiscard]] int sampleRateHz() const;

  // 1024 frames below 20480 Hz, else 50 ms worth (rate / 20).
  [[nodiscard]] static int tapBufferFrames(int rateHz);

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kivo::host
