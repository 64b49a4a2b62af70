#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace kivo::host {

// One application that plays audio right now: a sink input of the sound server.
struct PulseTargetProcess {
  qint64 pid = 0;           // application.process.id (0 when the stream does not say)
  QString bundleOrExe;      // application.process.binary, else application.id
  QString displayName;      // application.name, else bundleOrExe
  quint32 sinkInputIndex = 0;
  quint32 sinkIndex = 0;
  bool corked = false;  // paused by the application: there but not playing
};

// The plug-in's one connection to the sound server (PulseAudio, or PipeWire's pulse layer):
// one threaded main loop and one context. Connects lazily and connects again after the
// server went away, so a restarted server is picked up by the next call.
//
// Blocking calls: use them from any thread except the loop's own (the plug-in runs them on a
// worker). Stream callbacks of the capture classes run on the loop thread.
class PulseAudioSession final {
public:
  explicit PulseAudioSession(QString clientName = QStringLiteral("Kivo AI"));
  ~PulseAudioSession();
  PulseAudioSession(const PulseAudioSession&) = delete;
  PulseAudioSession& operator=(const PulseAudioSession&) = delete;

  // Whether the server can be reached now (connecting if needed). `reason` gets the
  // server's or the library's message when it cannot.
  bool ensureConnected(QString* reason = nullptr);

  // The applications playing audio, in the server's order: never this process, never
  // event/notification sounds (media.role "event"), never a stream without binary or id.
  // Throws DesktopAudioError "SCK_ENUM_ERROR" with the server's message.
  std::vector<PulseTargetProcess> listTargetProcesses();

  // For the capture classes; valid while connected. Lock the loop around every use.
  [[nodiscard]] pa_threaded_mainloop* mainloop() const;
  [[nodiscard]] pa_context* context() const;

  // For the capture classes: told on the loop thread (lock held) about every sink-input
  // event of the current context: the context it came from, the pa_subscription_event_type
  // bits and the sink input's index. Add and remove with the loop locked, never from the
  // loop thread's callbacks.
  using SinkInputObserver = std::function<void(pa_context*, int eventType, std::uint32_t index)>;
  int addSinkInputObserver(SinkInputObserver observer);
  void removeSinkInputObserver(int id);

private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace kivo::host
