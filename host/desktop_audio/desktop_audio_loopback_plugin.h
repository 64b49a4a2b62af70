#pragma once

#include "aac_adts_encoder.h"
#include "desktop_audio_error.h"
#include "microphone_capture_engine.h"
#include "pulse_audio_session.h"
#include "pulse_loopback_stream_coordinator.h"

#include "core/channels/method_call.h"
#include "core/channels/method_result.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kivo {
class BinaryMessenger;
}

namespace kivo::host {

class DesktopAudioFrameStream;

// The native side of the desktop-audio services: lists the applications that play audio,
// records one application's own audio and the microphone, and encodes mixed PCM to AAC in
// ADTS framing, over the method channel "com.zivera.corvane/desktop_audio_loopback". Captured
// PCM travels back over the frame event channel served by DesktopAudioFrameStream.
//
// Calls arrive and are answered on the main thread. Talking to the sound server can block
// (connecting, starting a stream), so those steps run one at a time, in call order, on a
// private worker thread; their answers hop back to the main thread. Every call is answered.
class DesktopAudioLoopbackPlugin final : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kPluginKey = "DesktopAudioLoopbackPlugin";
  static constexpr const char* kMethodChannelName = "com.zivera.corvane/desktop_audio_loopback";
  static constexpr int kDefaultLoopbackRateHz = 44100;

  // Makes the method channel and the frame event channel on `messenger` and serves both.
  // The host keeps the plug-in for the life of its window.
  static std::unique_ptr<DesktopAudioLoopbackPlugin> registerWith(
      BinaryMessenger& messenger, DesktopAudioFrameStream& frames);

  // Serves no channel by itself; registerWith wires it up.
  explicit DesktopAudioLoopbackPlugin(DesktopAudioFrameStream& frames);
  ~DesktopAudioLoopbackPlugin() override;

  void handle(const MethodCall& call, MethodResult result);

  // What is being captured, for diagnostics and tests (main thread).
  [[nodiscard]] bool isSystemAudioActive() const { return m_streamController != nullptr; }
  [[nodiscard]] std::optional<qint32> activePid() const { return m_activePid; }
  [[nodiscard]] std::optional<QString> activeBundleId() const { return m_activeBundleId; }
  [[nodiscard]] bool isMicrophoneRunning() const;
  // The sound server connection both captures read on; a test holds its loop to stall them.
  [[nodiscard]] PulseAudioSession& session() { return m_session; }

private:
  using Coordinator = std::unique_ptr<PulseLoopbackStreamCoordinator>;

  void handleListTargetProcesses(MethodResult result);
  void handleStartPerProcessLoopback(const QVariant& arguments, MethodResult result);
  void handleStopPerProcessLoopback(MethodResult result);
  void handleStartMicrophoneCapture(MethodResult result);
  void handleStopMicrophoneCapture(MethodResult result);
  void handleEncodeStereoPcm16ToAdts(const QVariant& arguments, MethodResult result);
  void handleDrainAacEncoder(MethodResult result);
  void handleCheckScreenRecordingPermission(MethodResult result);
  void flushThenAnswer(MethodResult result);

  // Runs `work` on the worker thread and `done` with its outcome on the main thread. A
  // DesktopAudioError is passed on as it is; any other exception becomes `fallbackCode` with
  // the exception's text.
  template <typename T>
  void runInBackground(QString fallbackCode, std::function<T()> work,
                       std::function<void(std::variant<T, DesktopAudioError>)> done);

  DesktopAudioFrameStream& m_frames;
  PulseAudioSession m_session;
  Coordinator m_streamController;
  std::optional<qint32> m_activePid;
  std::optional<QString> m_activeBundleId;
  AacAdtsEncoder m_aacEncoder;
  MicrophoneCaptureEngine m_micCapture;
  // Reused between encode calls so a recording does not allocate per block.
  std::vector<qint16> m_pcmScratch;
  // Declared last: destroyed (and drained) first, while the capture objects still exist.
  QThreadPool m_worker;
};

}  // namespace kivo::host
