#pragma once

#include "core/models/local_entities.h"
#include "core/sync/note_sync_engine.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kivo {

// Where one note (or one owed upload) stands after the scheduler last worked on it.
struct NoteSyncOutcome {
  // "ready": every stage completed and the detail stored; "retrying": the last attempt failed
  // in a way that may pass later (a back-off runs); "failed": refused, not retried by itself.
  inline static const QString kReady = QStringLiteral("ready");
  inline static const QString kRetrying = QStringLiteral("retrying");
  inline static const QString kFailed = QStringLiteral("failed");

  QString workspaceId;
  // None while the audio has not reached the server yet.
  std::optional<QString> noteId;
  // The owed upload this started from, when it did.
  std::optional<QString> uploadId;
  QString state;
  bool deduplicated = false;
  // The error code recorded with the failure ("NETWORK_ERROR", a server code, …) and its text.
  std::optional<QString> errorCode;
  std::optional<QString> errorText;
  // The failure itself, for callers that rethrow it (not part of toJson).
  std::exception_ptr failure;

  [[nodiscard]] nlohmann::ordered_json toJson() const;
};

// What one pass (or a run of passes) did.
struct SyncPassReport {
  // Every note and upload worked on, in the order they were first taken up.
  QList<NoteSyncOutcome> outcomes;

  [[nodiscard]] int countOf(const QString& state) const;
  // {"ready": n, "retrying": n, "failed": n, "notes": [outcome, …]}
  [[nodiscard]] nlohmann::ordered_json toJson() const;
};

// One failure a note tile can show: a stage the server refused, or an upload that can never
// pass (its audio gone, or refused).
struct NoteSyncFailure {
  QString workspaceId;
  std::optional<QString> noteId;
  std::optional<QString> uploadId;
  QString title;
  // The stage refused ("transcribe", "summarize", "embed"), "detail" (the server's note
  // detail named another note or workspace) or "upload".
  QString stage;
  QString errorCode;
};

// Per stage, as each attempt ends (for printing progress).
using SyncStageCallback = std::function<void(const SyncStageEvent&)>;

// Resumes whatever the sync engine has not finished, by itself: every owed upload
// (local_pending_uploads, "pending") and every note whose stage queue holds "pending" or
// "retryable_error" items, in every workspace.
//
// Back-off, per note (and per owed upload): a transport failure, a time-out or any other
// retryable failure waits 2 s, doubling up to 5 min, with ±20 % jitter. A 409
// IDEMPOTENCY_CONFLICT means the server is still running the stage under its key: it is asked
// again with the same key on a short schedule (2 s doubling up to 15 s) that does not count
// towards the long back-off. Every retry uses the queue item's stored idempotency key.
//
// When a request finds the server again after a transport failure (KivoApiClient's
// serverReachable), everything waiting runs at once. While something waits on an
// unreachable server, a cheap probe asks the server on its own short schedule (2 s doubling
// up to 30 s), so the return is noticed without waiting out a long back-off.
//
// Work another caller left owed (a stage or an upload that failed under the recorder sheet,
// say) is taken up as soon as the engine reports the failure, and a started scheduler also
// sweeps for owed work every five minutes.
//
// Refusals ("failed" queue items, a pending upload marked "failed") stop: they are not
// retried automatically; the engine marks the note's sync_status "failed" and failures()
// tells which code refused it.
//
// The engine's per-note single flight means the recorder sheet (or any finishRecording) and
// the scheduler never send a stage twice at once; here, each note runs in at most one job at
// a time, and different notes run concurrently.
//
// Lives on the UI thread; the registry owns it (noteSyncSchedulerProvider) and stops it at
// teardown.
class NoteSyncScheduler final : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kBackoffStart{2000};
  static constexpr std::chrono::milliseconds kBackoffCap{5 * 60 * 1000};
  static constexpr std::chrono::milliseconds kConflictCap{15000};
  static constexpr std::chrono::milliseconds kProbeCap{30000};
  // A started scheduler also looks for owed work this often, whatever told it.
  static constexpr std::chrono::milliseconds kSweepInterval{5 * 60 * 1000};
  // Starts that may begin packing a stranded recording again before it goes to the recovery
  // banner instead (a kill or a crash mid-packing is survived this many times).
  static constexpr qint64 kMaxRecordingResumeAttempts = 3;

  NoteSyncScheduler(std::shared_ptr<NoteSyncEngine> engine, PendingAudioRepacker repacker,
                    QObject* parent = nullptr);
  ~NoteSyncScheduler() override;

  // What takes up recordings stopped but never handed off; without one they are left to
  // the recovery banner.
  void setStrandedRecordingFinisher(StrandedRecordingFinisher finisher);

  // Runs a first pass now (after resuming the recordings an earlier run stranded), then keeps
  // running what becomes due (back-off timers, the server coming back, kick()).
  void start();
  // No further passes start; jobs already running finish.
  void stop();
  [[nodiscard]] bool isStarted() const noexcept { return m_started; }
  // Runs everything that is due now (and anything waiting on the server), without waiting
  // for its back-off. Works stopped too (one pass).
  void kick();

  // One pass over everything owed (in every workspace, or only in `workspaceId`) whose
  // back-off is over; awaited to its end. Never throws for a note's failure: each note's
  // outcome is in the report.
  QCoro::Task<SyncPassReport> runPass(std::optional<QString> workspaceId = std::nullopt);

  // Takes up every recording that was stopped but never handed to the sync engine (the app
  // or kivo-cli was killed while trimming or packing it, or before its upload was recorded),
  // in every workspace or only in `workspaceId`: each is packed again and becomes an owed
  // upload that the passes then finish. One that cannot be packed is offered in the recovery
  // banner instead ("recoverable"). Returns the sessions that became owed. Meant for the
  // start, before this process stops recordings of its own: a session stopped meanwhile is
  // its own road's to finish.
  QCoro::Task<QStringList> resumeStrandedRecordings(
      std::optional<QString> workspaceId = std::nullopt);

  // Passes, with the back-offs in between, until nothing owed in scope is left but refusals:
  // every note touched is ready or failed (or waits for a session: without one nothing can
  // pass, and the report says "retrying"). `onStage` sees every stage attempt.
  QCoro::Task<SyncPassReport> runUntilSettled(std::optional<QString> workspaceId = std::nullopt,
                                              SyncStageCallback onStage = {});

  // Works on one note until it is ready or refused, waiting out the back-offs in between.
  // Returns its outcome when ready; a refusal, or a failure for want of a session, is thrown as
  // the failure itself. `onStage` sees every stage attempt of the note.
  QCoro::Task<NoteSyncOutcome> syncNoteUntilSettled(QString noteId, QString workspaceId,
                                                    SyncStageCallback onStage = {});
  // The same for an owed upload: uploads it, then works on its note.
  QCoro::Task<NoteSyncOutcome> syncUploadUntilSettled(QString uploadId, QString workspaceId,
                                                      SyncStageCallback onStage = {});

  // The refusals of a workspace: stages the server refused and uploads that cannot pass.
  QCoro::Task<QList<NoteSyncFailure>> failures(QString workspaceId);

  // Milliseconds until the next job is due (0: something is due now); none: nothing waits.
  [[nodiscard]] std::optional<qint64> msUntilNextDue() const;

signals:
  // A note's local row changed (a stage finished, the detail was stored, it failed).
  void noteUpdated(const QString& workspaceId, const QString& noteId);
  // An owed upload changed (it reached the server, or it was refused).
  void pendingUploadUpdated(const QString& workspaceId, const QString& uploadId);
  // A stage attempt ended: outcome "completed", "retryable_error" or "failed".
  void stageFinished(const QString& workspaceId, const QString& noteId, const QString& stage,
                     const QString& outcome, const QString& errorCode);
  // A pass ended.
  void passFinished();
  // A stopped recording could not be packed again and waits in the recovery banner.
  void recordingOfferedForRecovery(const QString& workspaceId, const QString& sessionId);

private:
  enum class Kind { upload, note };
  struct Track {
    Kind kind = Kind::note;
    QString workspaceId;
    QString id;
    int failures = 0;
    int conflicts = 0;
    qint64 dueAtMs = 0;
    bool running = false;
    bool waitingForServer = false;
    // The last attempt had no valid session: only signing in again makes it pass, so the
    // waiting calls (runUntilSettled, sync…UntilSettled) stop waiting for it.
    bool needsSession = false;
  };

  static QString trackKey(Kind kind, const QString& workspaceId, const QString& id);
  [[nodiscard]] qint64 nowMs() const;
  QCoro::Task<NoteSyncOutcome> _runTrack(Kind kind, QString workspaceId, QString id,
                                         std::optional<NoteUploadResult> uploaded = std::nullopt);
  QCoro::Task<NoteSyncOutcome> _settle(Kind kind, QString workspaceId, QString id,
                                       SyncStageCallback onStage);
  QCoro::Task<QList<std::pair<Kind, std::pair<QString, QString>>>> _owedWork(
      std::optional<QString> workspaceId);
  [[nodiscard]] QList<std::pair<Kind, std::pair<QString, QString>>> _collectWork(
      const QList<LocalPendingUpload>& uploads, const QList<LocalSyncQueueItem>& items,
      const std::optional<QString>& workspaceId) const;
  void _recordFailure(Track& track, const std::exception_ptr& failure);
  void _reschedule();
  void _onServerReachable();
  void _onStageEvent(const SyncStageEvent& event);
  void _onTimer();
  void _probe();
  QCoro::Task<void> _sendProbe();

  QCoro::Task<void> _startUp();

  std::shared_ptr<NoteSyncEngine> m_engine;
  PendingAudioRepacker m_repacker;
  StrandedRecordingFinisher m_strandedFinisher;
  // Sessions a resume is packing now, so overlapping resumes take each up once.
  QSet<QString> m_resumingSessions;
  QHash<QString, Track> m_tracks;
  QTimer m_timer;
  QTimer m_probeTimer;
  QTimer m_sweepTimer;
  std::chrono::milliseconds m_probeDelay = kBackoffStart;
  bool m_started = false;
  bool m_probing = false;
  int m_stageListenerId = 0;
  QElapsedTimer m_clock;
};

}  // namespace kivo
