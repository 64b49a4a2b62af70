#pragma once

#include "core/async/lifetime_guard.h"
#include "core/sync/note_sync_engine.h"
#include "features/home/recorder_sheet/voice_recorder_failure_notice.h"
#include "features/home/recorder_sheet/voice_recorder_processing_checklist.h"
#include "features/recorder/audio_capture_target_process.h"
#include "features/recorder/recording_finisher.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class BinaryMessenger;
class CrashSafeAacRecorder;
class DesktopAudioLoopbackService;
class LocalKivoDatabase;
class NativeAudioRemuxer;
class SileroVadService;
class TokenStorage;

// Where the recorder sheet stands, in the order a recording moves through.
enum class RecorderPipelineStage {
  idle,
  recording,
  pausedByInterrupt,
  trimmingVad,
  remuxingM4a,
  syncingCloud,
  completed,
  error,
};

// What the home screen hands the recorder sheet when it opens it.
struct VoiceRecorderSheetParams {
  QString workspaceId;
  std::shared_ptr<LocalKivoDatabase> database;
  std::shared_ptr<SileroVadService> vadService;
  std::shared_ptr<NativeAudioRemuxer> remuxer;
  std::shared_ptr<NoteSyncEngine> syncEngine;
  std::optional<QString> initialTitle;
  // The workspace's allow_desktop_system_audio policy (an unknown workspace allows it).
  bool allowDesktopSystemAudio = true;
  // Called once the recording reached the server, with the sync engine's result.
  std::function<void(NoteSyncResult)> onCompleted;
  // The channel to the host's desktop audio plug-in, for the sheet's own capture service.
  std::shared_ptr<BinaryMessenger> messenger;
  // Where crash-safe sessions are written; empty means the recorder's default (the app data
  // folder), which survives a reboot where the temporary directory may not.
  QString recorderBaseDirectory;
  // Where the trimmed and packed files go; empty means the finishing road's default, the
  // audio folder of the app data directory (a packed recording waits there until the server
  // holds it).
  QString processingDirectory;
  // The session a recording is synced with. Without a stored session the sheet asks for
  // pairing before anything records, rather than failing at the upload; none skips the check.
  std::shared_ptr<TokenStorage> tokens;
  // Opens the pairing screen (the home's own way there).
  std::function<void()> onPairingRequested;
};

// Everything the recorder sheet knows and does, without a widget: the start form's fields,
// the running clock, pause/resume and the simulated device switch, the processing chain
// (stop capture → stop session → trim → pack → sync) and the closing of the sheet.
//
// The recorder and the capture service belong to this object. Closing the sheet does not end
// it at once: it first stops the captures and the session (a session still open is marked
// "recoverable" so the home screen offers it again), lets any processing still running
// finish, and then deletes itself. Give it no parent when it must outlive its view.
class VoiceRecorderBottomSheetController final : public QObject {
  Q_OBJECT
public:
  static inline const QString kDefaultTitle = QStringLiteral("Catatan Rekaman Suara");
  static constexpr int kClockIntervalMs = 1000;

  explicit VoiceRecorderBottomSheetController(VoiceRecorderSheetParams params,
                                              QObject* parent = nullptr);
  ~VoiceRecorderBottomSheetController() override;

  // "MM:SS": whole minutes (not capped at two digits) and the remaining seconds, each at
  // least two digits.
  [[nodiscard]] static QString _formatTime(qint64 seconds);
  // "⚠️ N Interupsi / Jeda Terdeteksi".
  [[nodiscard]] static QString _buildGapsBadge(qsizetype gapCount);

  [[nodiscard]] const QString& workspaceId() const { return m_params.workspaceId; }
  [[nodiscard]] bool allowsSystemAudio() const { return m_params.allowDesktopSystemAudio; }
  [[nodiscard]] RecorderPipelineStage stage() const { return m_stage; }
  [[nodiscard]] qint64 elapsedSeconds() const { return m_elapsedSeconds; }
  // The failure line shown: the action's prefix and the mapped message.
  [[nodiscard]] const std::optional<QString>& errorText() const { return m_errorText; }
  // The failure that put the sheet in its error stage, as the user reads it.
  [[nodiscard]] const std::optional<VoiceRecorderFailureNotice>& failureNotice() const {
    return m_failure;
  }
  // "Coba Lagi" is offered: a start that may pass now (the form comes back), or processing
  // that takes up where it stopped.
  [[nodiscard]] bool canRetry() const;
  // Recording or paused: a session runs that one stray key press must not end.
  [[nodiscard]] bool isRecording() const {
    return m_stage == RecorderPipelineStage::recording ||
           m_stage == RecorderPipelineStage::pausedByInterrupt;
  }
  // The processing steps as they end, for the list under the current stage.
  [[nodiscard]] const VoiceRecorderProcessingChecklist& processingChecklist() const {
    return m_checklist;
  }
  [[nodiscard]] const QString& title() const { return m_title; }
  // The switch as shown: always off when the workspace forbids system audio.
  [[nodiscard]] bool systemAudioSwitch() const {
    return m_systemAudioSwitch && m_params.allowDesktopSystemAudio;
  }
  [[nodiscard]] bool consentChecked() const { return m_consent; }
  // The applications playing audio now, as the host lists them: the ones that can be
  // captured.
  [[nodiscard]] const QList<AudioCaptureTargetProcess>& targets() const { return m_targets; }
  // The built-in meeting applications the host did not find running, shown as hints only.
  [[nodiscard]] const QList<AudioCaptureTargetProcess>& targetHints() const {
    return m_targetHints;
  }
  // "Zoom (tidak sedang berjalan)".
  [[nodiscard]] static QString targetHintText(const AudioCaptureTargetProcess& hint);
  // -1 while no capturable application is listed.
  [[nodiscard]] int selectedTargetIndex() const { return m_selectedTarget; }
  [[nodiscard]] bool hasSelectedTarget() const {
    return m_selectedTarget >= 0 && m_selectedTarget < m_targets.size();
  }
  // The host is being asked for its applications.
  [[nodiscard]] bool isLoadingTargets() const { return m_loadingTargets; }
  [[nodiscard]] int deviceSwitchCount() const { return m_deviceSwitchCount; }
  [[nodiscard]] bool clockRunning() const { return m_clock.isActive(); }
  // An action (start, pause, resume, switch, processing) is running.
  [[nodiscard]] bool isBusy() const { return m_busy; }
  [[nodiscard]] bool isClosed() const { return m_closed; }

  // No session is stored: the sheet says pairing is needed and offers it; nothing records.
  [[nodiscard]] bool needsPairing() const { return m_session == SessionCheck::missing; }
  [[nodiscard]] const std::function<void()>& pairingRoad() const {
    return m_params.onPairingRequested;
  }

  [[nodiscard]] bool canStart() const;
  [[nodiscard]] QString startButtonText() const;
  [[nodiscard]] bool isCapturingSystemAudio() const;
  // "SEDANG MEREKAM AUDIO SISTEM • <target> (48↔44.1 kHz)"; while the application plays
  // nothing (its stream ended), a line that says so and what is still being recorded.
  [[nodiscard]] QString systemAudioIndicatorText() const;
  [[nodiscard]] bool isSystemAudioStreamEnded() const;
  // Meeting mode records the microphone alongside the application. When the microphone could
  // not be started the recording goes on with the application's audio alone, and this line
  // tells the user so for as long as it records.
  [[nodiscard]] std::optional<QString> microphoneProblemLine() const;
  [[nodiscard]] qsizetype gapCount() const;
  [[nodiscard]] bool isPaused() const {
    return m_stage == RecorderPipelineStage::pausedByInterrupt;
  }

  // The last lost block's failure, until a block is written again, with the audio lost so far
  // in this recording: "<error> (N ms audio hilang)".
  [[nodiscard]] std::optional<QString> ingestErrorLine() const;
  [[nodiscard]] qint64 lostAudioMs() const { return m_lostAudioMs; }

  [[nodiscard]] CrashSafeAacRecorder* recorder() const { return m_recorder.get(); }
  [[nodiscard]] DesktopAudioLoopbackService* captureService() const { return m_service; }

  void setTitle(const QString& title);
  // Turning the switch off also clears the consent. Ignored when the workspace forbids it.
  void setSystemAudioSwitch(bool on);
  void setConsent(bool checked);
  void selectTarget(int index);

  // Asks the host which applications play audio now; the selection stays on the same
  // application when it is still listed. Also the refresh button's action.
  QCoro::Task<void> _loadLoopbackTargets();
  // Looks whether a session is stored; runs when the sheet opens and again at start.
  QCoro::Task<void> _checkSession();
  QCoro::Task<void> _startRecording();
  QCoro::Task<void> _pauseRecording();
  QCoro::Task<void> _resumeRecording();
  QCoro::Task<void> _handleAudioDeviceSwitch();
  QCoro::Task<void> _stopAndProcessRecording();
  // "Coba Lagi" in the error stage: after a start failure, releases what the start opened and
  // shows the form again; after a processing failure, runs the finishing road again from
  // where it stopped (a packed recording is not packed again, a finished upload is not sent
  // again, completed stages are skipped).
  QCoro::Task<void> _retry();
  // One second of the clock.
  void _onClockTick();

  // The sheet went away: stops the clock and the captures at once, stops a session still
  // open once no action runs any more, marks it "recoverable", then deletes this object.
  // Idempotent.
  void close();

signals:
  void changed();
  void stageChanged(kivo::RecorderPipelineStage stage);
  // Peaks (0 … 32767) of the block just written, for the level meters.
  void levelsReported(int micPeak, int systemPeak);
  // Closing finished; the object is deleted from the event loop right after.
  void released();

private:
  // Counts an action as running for as long as its coroutine lives, so closing can wait for
  // it before it stops the session underneath it.
  class ActionScope final {
  public:
    enum class Kind { background, userAction, start };
    ActionScope(VoiceRecorderBottomSheetController* owner, Kind kind);
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

  private:
    VoiceRecorderBottomSheetController* m_owner;
    // Only the self-deletion at the end of close() is expected to end the controller, and
    // it waits for every scope; anything else ending it meanwhile leaves nothing to count.
    LifetimeGuard m_ownerGuard;
    Kind m_kind;
  };

  void _setStage(RecorderPipelineStage stage);
  enum class RetryRoad { none, start, processing };
  // Shows the mapped failure in the error stage; "Coba Lagi" takes `retry` when trying again
  // may help.
  void _fail(const std::exception_ptr& failure, const QString& prefix, RetryRoad retry);
  // The finishing road of the stopped session: the whole road, or only what is owed once
  // the recording is packed.
  QCoro::Task<void> _runFinishingRoad();
  QCoro::Task<void> _returnToStartForm();
  void _startClock();
  void _stopClock();
  // The file in processingDirectory; empty (the road's default) without one.
  [[nodiscard]] QString _processingPath(const QString& fileName) const;
  QCoro::Task<void> _markRecoverable(QString sessionId);
  // Meeting mode: the microphone next to the application's audio. A microphone that cannot
  // start does not cost the meeting's audio; the failure is kept for the sheet to show.
  QCoro::Task<void> _startMeetingMicrophone();
  // The processing road's first step: stops what records, the microphone of a meeting
  // recording included, so that the last blocks of both reach the session before it closes.
  QCoro::Task<void> _stopCaptures();
  void _actionFinished();
  QCoro::Task<void> _releaseCaptures();
  QCoro::Task<void> _finishClosing();

  enum class SessionCheck { unknown, present, missing };

  VoiceRecorderSheetParams m_params;
  SessionCheck m_session = SessionCheck::unknown;
  std::unique_ptr<CrashSafeAacRecorder> m_recorder;
  DesktopAudioLoopbackService* m_service;

  RecorderPipelineStage m_stage = RecorderPipelineStage::idle;
  qint64 m_elapsedSeconds = 0;
  std::optional<QString> m_errorText;
  std::optional<VoiceRecorderFailureNotice> m_failure;
  RetryRoad m_retryRoad = RetryRoad::none;
  VoiceRecorderProcessingChecklist m_checklist;
  // The road of the stopped session, kept for a retry.
  std::optional<RecordingFinishRequest> m_finishRequest;
  std::optional<QString> m_stoppedSessionId;
  bool m_markedRecoverable = false;
  // Set once the recording is packed and owed to the server.
  std::optional<QString> m_owedUploadId;
  QString m_owedAudioPath;
  QString m_title;
  bool m_systemAudioSwitch = false;
  bool m_consent = false;
  QList<AudioCaptureTargetProcess> m_targets;
  QList<AudioCaptureTargetProcess> m_targetHints;
  int m_selectedTarget = -1;
  bool m_loadingTargets = false;
  int m_deviceSwitchCount = 0;
  QTimer m_clock;

  std::optional<QString> m_ingestError;
  qint64 m_lostAudioMs = 0;
  std::optional<QString> m_microphoneProblem;

  bool m_busy = false;
  bool m_starting = false;
  int m_inFlight = 0;
  bool m_closed = false;
  bool m_capturesReleased = false;
  bool m_finishing = false;
};

}  // namespace kivo

Q_DECLARE_METATYPE(kivo::RecorderPipelineStage)
