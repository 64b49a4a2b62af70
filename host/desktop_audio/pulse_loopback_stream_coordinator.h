#pragma once

#include "pulse_audio_session.h"

#include <QString>

#include <memory>
#include <optional>

namespace kivo::host {

class DesktopAudioFrameStream;

// Records one application's own audio: a record stream on the monitor of the sink its
// stream plays to, limited to that one stream (pa_stream_set_monitor_stream), 2 channels of
// float at the requested rate, turned into mono 16-bit and appended to the frame stream as
// system audio. Follows the application's stream when it moves to another sink, and picks up
// a new stream of the same application when the old one ended (a new process of the same
// program too, when the application was closed and opened again). Tells the frame stream
// when the application stops playing and when it plays again.
class PulseLoopbackStreamCoordinator final {
public:
  // One pass over the playing applications, first match wins: by `pid` when given (≥ 1),
  // else by `bundleOrExe` (compared exactly) when given. Throws DesktopAudioError:
  // "SCK_PERMISSION_OR_CONTENT_ERROR" (server unreachable / listing failed),
  // "TARGET_PROCESS_NOT_FOUND", "SCK_START_FAILED". Blocking; not on the loop thread.
  static std::unique_ptr<PulseLoopbackStreamCoordinator> start(PulseAudioSession& session,
                                                               DesktopAudioFrameStream& frames,
                                                               std::optional<qint64> pid,
                                                               std::optional<QString> bundleOrExe,
                                                               int loopbackRateHz);
  // Stops capturing (blocking, idempotent).
  ~PulseLoopbackStreamCoordinator();
  void stop();

  [[nodiscard]] const PulseTargetProcess& target() const;

  struct Impl;

private:
  explicit PulseLoopbackStreamCoordinator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kivo::host
