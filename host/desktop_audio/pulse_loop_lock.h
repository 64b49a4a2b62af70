#pragma once

#include <QString>

#include <chrono>
#include <functional>

struct pa_threaded_mainloop;
struct pa_context;

namespace kivo::host {

// Holds the lock of a pulse threaded main loop for a scope. Never used on the loop's own
// thread: its callbacks already run with the lock held.
class PulseLoopLock final {
public:
  explicit PulseLoopLock(pa_threaded_mainloop* loop);
  ~PulseLoopLock();
  PulseLoopLock(const PulseLoopLock&) = delete;
  PulseLoopLock& operator=(const PulseLoopLock&) = delete;

  // Releases the lock while waiting for the loop thread to signal, until `done` holds or the
  // timeout passes (a wedged server must not hang the caller). Returns whether `done` held.
  // Callbacks that change what `done` looks at call pa_threaded_mainloop_signal(loop, 0).
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
  pa_threaded_mainloop* m_loop;
};

// How long a blocking call waits for the server before giving up.
inline constexpr std::chrono::milliseconds kPulseReplyTimeout{10000};

// A sentence for the person at the computer about the context's last error. These texts reach
// the recorder's error view, so the sound server's own wording ("Connection refused") goes to
// the log instead.
QString pulseErrorText(pa_context* context);
QString pulseErrorText(int error);

}  // namespace kivo::host
