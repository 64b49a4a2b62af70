#pragma once

#include "core/channels/event_channel.h"
#include "core/channels/method_channel.h"
#include "features/recorder/audio_capture_target_process.h"
#include "features/recorder/native_platform_aac_encoder.h"
#include "features/recorder/pcm_stream_resampler.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {

class BinaryMessenger;
class CrashSafeAacRecorder;

// The app's side of the host's desktop audio: lists capturable applications, starts and stops
// per-application system audio and the microphone, and turns the host's PCM frame events into
// AAC in the crash-safe recorder (microphone left, system audio right, 48 kHz). The host is
// asked for 48 kHz from both sources; a source that still arrives at another rate goes
// through a resampler of its own that keeps its state across events (PcmStreamResampler).
//
// Frame events are written strictly in arrival order, one at a time: the recorder takes one
// append after the other, and audio out of order would be worse than audio lost. Events wait
// in a queue while an earlier one is being encoded; a device switch takes its turn in the same
// queue so its gap lands between the audio before and after it.
//
// The recorder passed to an operation must stay alive until the frames it was given for are
// written: detach (or stop) and await waitUntilIdle() before destroying it.
//
// Main thread only.
class DesktopAudioLoopbackService final : public QObject {
  Q_OBJECT

public:
  static constexpr const char* kMethodChannelName = "com.zivera.corvane/desktop_audio_loopback";
  static constexpr const char* kFrameChannelName =
      "com.zivera.corvane/desktop_audio_loopback_frames";

  explicit DesktopAudioLoopbackService(BinaryMessenger* messenger, QObject* parent = nullptr);
  ~DesktopAudioLoopbackService() override;
  DesktopAudioLoopbackService(const DesktopAudioLoopbackService&) = delete;
  DesktopAudioLoopbackService& operator=(const DesktopAudioLoopbackService&) = delete;

  // The host's capturable applications, or the built-in list when the host has none to offer
  // (no plug-in, an error answer, an empty or missing list).
  QCoro::Task<QList<AudioCaptureTargetProcess>> listTargetProcesses();
  // Only what the host lists now (the applications playing audio): empty when it lists none,
  // cannot list them or has no plug-in. Never the built-in names, which cannot be captured
  // unless the host finds them running.
  QCoro::Task<QList<AudioCaptureTargetProcess>> listRunningTargetProcesses();

  // Throws StateError when the workspace forbids system audio, consent is missing or the
  // recorder is not recording (checked in that order); PlatformException when the host
  // refuses the start. Callers check framesAttached() afterwards.
  QCoro::Task<void> startPerProcessCapture(bool workspaceAllowsSystemAudio,
                                           CrashSafeAacRecorder* recorder,
                                           AudioCaptureTargetProcess target, bool explicitConsent);
  // Detaches the frames, then asks the host to stop; host errors are ignored.
  QCoro::Task<void> stopPerProcessCapture();

  // Throws StateError when the recorder is not recording and
  // AudioCaptureUnavailableException when the host cannot deliver microphone frames.
  QCoro::Task<void> startMicrophoneCapture(CrashSafeAacRecorder* recorder);
  QCoro::Task<void> stopMicrophoneCapture();

  // Records the switch as a 250 ms gap at the current position. Does nothing unless system
  // audio is active and the recorder is recording.
  QCoro::Task<void> handleAudioDeviceSwitch(QString newDeviceName, CrashSafeAacRecorder* recorder);

  // Stops accepting frame events and cancels the subscription. Events already accepted are
  // still written.
  void detachNativeFrames();

  // Takes one frame event; it is written after every event accepted before it. Ignored
  // unless frames are accepted and the recorder is recording and not interrupted; reported
  // through ingestFailed when neither capture runs. Once accepted, the event is written even
  // if the capture stops before its turn comes.
  void onNativeAudioFrame(const QVariantMap& event, CrashSafeAacRecorder* recorder);

  // Mixes, encodes and appends one pair of blocks. Throws StateError when no capture is
  // active or the recorder is not recording. Frame events already arrive through
  // onNativeAudioFrame; a direct caller must not overlap an append still in progress.
  QCoro::Task<void> ingestDualAudioChunk(std::vector<qint16> loopbackSamples,
                                         int loopbackSampleRateHz, std::vector<qint16> micSamples,
                                         int micSampleRateHz, CrashSafeAacRecorder* recorder);

  // Resolves once every frame event and device switch accepted before the call has been
  // handled (written, or failed and reported). Stop paths await it before stopping the
  // recorder, so the last partial block is not lost.
  QCoro::Task<void> waitUntilIdle();

  // PCM of a frame event: bytes as little-endian pairs (an odd last byte is dropped), a list
  // of integers element by element (truncated to 16 bits), 16-bit vectors as they are;
  // anything else gives no samples.
  [[nodiscard]] static std::vector<qint16> _decodePcm16(const QVariant& value);

  [[nodiscard]] bool isSystemAudioActive() const { return m_systemAudioActive; }
  [[nodiscard]] bool isMicrophoneActive() const { return m_microphoneActive; }
  [[nodiscard]] bool framesAttached() const { return m_framesAttached; }
  [[nodiscard]] bool isAcceptingFrames() const { return m_acceptingFrames; }
  [[nodiscard]] QString lastFrameStreamProblem() const { return m_lastFrameStreamProblem; }
  [[nodiscard]] qint64 ingestedBlockCount() const { return m_ingestedBlockCount; }
  [[nodiscard]] qint64 ingestedDurationMs() const { return m_ingestedDurationMs; }
  [[nodiscard]] std::optional<AudioCaptureTargetProcess> activeTarget() const {
    return m_activeTarget;
  }
  // The captured application's stream ended (it closed or stopped playing) and no new one
  // plays yet, as the host reports it; system audio capture itself goes on and picks the
  // application up again when it plays. Hosts that do not report it leave this false.
  [[nodiscard]] bool isSystemAudioStreamEnded() const { return m_systemAudioStreamEnded; }
  // Accepted frame events not yet written, the one being written included.
  [[nodiscard]] int pendingFrameCount() const { return m_pendingFrameCount; }

signals:
  // One block reached the recorder. Peaks are the largest absolute sample of each source
  // block as it arrived (0 for a silent or missing source), for a live level meter.
  void blockIngested(int durationMs, int micPeak, int systemPeak);
  // One frame event was lost; the text is the failure's text form.
  void ingestFailed(QString errorText);
  // Emitted first when a frame event is lost, with the failure itself, so a screen can word
  // it for the user while the raw text goes to the log.
  void blockFailed(std::exception_ptr failure);
  // Emitted just before ingestFailed with how much audio the lost event carried (the longer
  // of its two sources), so a screen can tell the user what a failing disk cost them.
  void blockLost(int durationMs, QString errorText);
  // Any of the state getters may have changed.
  void stateChanged();

private:
  // Completion of one queued step, awaited by whoever queued it.
  struct Completion {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    void finish(std::exception_ptr failure);
  };
  struct CompletionAwaiter {
    std::shared_ptr<Completion> completion;
    [[nodiscard]] bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> waiter) { completion->waiters.push_back(waiter); }
    void await_resume() const {}
  };
  struct QueuedStep {
    enum class Kind { frame, deviceSwitch, barrier, flushHeldBack, drainEncoder };
    Kind kind = Kind::barrier;
    CrashSafeAacRecorder* recorder = nullptr;
    // Both sources were running when the event arrived: their blocks are cut to a common
    // length (see _alignSources).
    bool alignSources = false;
    std::vector<qint16> loopbackSamples;
    int loopbackSampleRateHz = 0;
    std::vector<qint16> micSamples;
    int micSampleRateHz = 0;
    QString newDeviceName;
    std::shared_ptr<Completion> completion;
  };

  QCoro::Task<void> _subscribeNativeFrames(CrashSafeAacRecorder* recorder);
  void _enqueue(QueuedStep step);
  // Once every capture has stopped: ends the encoded stream into the recorder that took the
  // last blocks, after them.
  void _enqueueEncoderDrain();
  QCoro::Task<void> _drainQueue();
  QCoro::Task<void> _runStep(QueuedStep step);
  // ingestDualAudioChunk without the capture check, which frame events pass on arrival.
  QCoro::Task<void> _ingestBlock(std::vector<qint16> loopbackSamples, int loopbackSampleRateHz,
                                 std::vector<qint16> micSamples, int micSampleRateHz,
                                 CrashSafeAacRecorder* recorder);
  void _reportLostBlock(const QString& reason);
  QCoro::Task<void> _switchAudioDevice(QString newDeviceName, CrashSafeAacRecorder* recorder);
  // With both sources running, an event rarely holds the same stretch of time from each (one
  // buffer filled up, the other was part way). Mixing them as they come would pad the shorter
  // one with silence in every block: the recording would run longer than the meeting with
  // dropouts in one channel. So the part of the longer block that the other source has not
  // covered yet is held back and goes first into the next event.
  void _alignSources(QueuedStep& step);
  // Resamples both blocks of a frame event to 48 kHz. An event may carry nothing of one
  // source although it still runs, so the filters are flushed only when the frames are
  // let go (flushHeldBack): flushing earlier would restart a filter mid-stream, a click.
  void _bringToOutputRate(QueuedStep& step);
  // The event that tells whether the captured application plays; true when it was one.
  bool _takeLoopbackStreamEvent(const QVariantMap& event);
  // Writes what was held back (after a stop, or when a source stalled or changed rate).
  QCoro::Task<void> _writeHeldBack(CrashSafeAacRecorder* recorder);

  MethodChannel m_methodChannel;
  EventChannel m_frameChannel;
  NativePlatformAacEncoder m_encoder;
  std::shared_ptr<EventSubscription> m_subscription;
  // Bumped by every subscribe and detach, so a listen that resolves late knows it lost.
  quint64 m_subscriptionGeneration = 0;

  bool m_systemAudioActive = false;
  std::optional<AudioCaptureTargetProcess> m_activeTarget;
  bool m_systemAudioStreamEnded = false;
  bool m_microphoneActive = false;
  bool m_framesAttached = false;
  QString m_lastFrameStreamProblem;
  bool m_acceptingFrames = false;
  qint64 m_ingestedBlockCount = 0;
  qint64 m_ingestedDurationMs = 0;

  // Each source on its way to 48 kHz, in arrival order (see _bringToOutputRate).
  PcmStreamResampler m_micResampler;
  PcmStreamResampler m_loopbackResampler;
  // Samples held back by _alignSources, at their source's rate.
  std::vector<qint16> m_heldMic;
  int m_heldMicRateHz = 0;
  std::vector<qint16> m_heldLoopback;
  int m_heldLoopbackRateHz = 0;
  CrashSafeAacRecorder* m_heldRecorder = nullptr;
  // The recorder of the last block accepted since the encoder was last drained.
  CrashSafeAacRecorder* m_drainRecorder = nullptr;
  // Time of blocks the encoder took without giving bytes back yet; written with the next bytes.
  qint64 m_encoderHeldMs = 0;

  std::deque<QueuedStep> m_queue;
  bool m_draining = false;
  int m_pendingFrameCount = 0;
  // The step being run, so teardown can release whoever awaits it.
  std::shared_ptr<Completion> m_runningCompletion;
};

}  // namespace kivo
