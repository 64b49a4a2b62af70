#include "core/sync/note_sync_scheduler.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_code.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/network/kivo_api_client.h"
#include "core/sync/sync_logging.h"

#include <QCoro/QCoroTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace kivo {

namespace {

using Json = nlohmann::ordered_json;

// How long the wait loops sleep at most before looking again: a kick or the server coming
// back resets the due times, and the loops notice within this.
constexpr std::chrono::milliseconds kPollSlice{250};

// An absent value becomes JSON null, so the key is still present in the output.
Json optionalText(const std::optional<QString>& text) {
  return text ? Json(text->toStdString()) : Json(nullptr);
}

// start × 2^(n-1), at most `cap`.
qint64 doubling(int n, std::chrono::milliseconds start, std::chrono::milliseconds cap) {
  // With a start of 1000 and a cap of 5000, n = 1 gives 1000, n = 3 gives 4000 and n = 4 reaches
  // 8000, which is cut to 5000. The loop ends once the cap is reached, so a large n cannot
  // overflow the delay.
  qint64 delay = start.count();
  for (int i = 1; i < n && delay < cap.count(); ++i) delay *= 2;
  return std::min<qint64>(delay, cap.count());
}

qint64 withJitter(qint64 delayMs) {
  // The factor lies between 0.8 and 1.2, so 1000 ms becomes roughly 800 to 1200 ms and failures
  // recorded together do not all retry together. Callers apply it after the cap, so a wait can
  // exceed the cap by up to a fifth.
  const double factor = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
  return std::max<qint64>(1, qint64(double(delayMs) * factor));
}

bool isUnauthorised(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    // An exception_ptr can only be inspected by throwing it again; a null one must be turned away
    // first, because rethrowing null is undefined.
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    return error.status() == 401;
  } catch (...) {
  }
  return false;
}

// Needs a non-null failure. A StateError has no wire code and yields none, while any other
// exception that is not a KivoApiException counts as a network error.
std::optional<QString> errorCodeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& error) {
    return error_code::wireName(error.code());
  } catch (const StateError&) {
    return std::nullopt;
  } catch (...) {
    return NoteSyncEngine::kNetworkErrorCode;
  }
}

}  // namespace

Json NoteSyncOutcome::toJson() const {
  Json json = Json::object();
  json["workspace_id"] = workspaceId.toStdString();
  json["note_id"] = optionalText(noteId);
  json["upload_id"] = optionalText(uploadId);
  json["state"] = state.toStdString();
  json["deduplicated"] = deduplicated;
  json["error_code"] = optionalText(errorCode);
  json["error"] = optionalText(errorText);
  return json;
}

int SyncPassReport::countOf(const QString& state) const {
  // States are compared as strings, so an outcome whose state was never set is listed under
  // "notes" but counted nowhere.
  return int(std::count_if(outcomes.begin(), outcomes.end(),
                           [&state](const NoteSyncOutcome& o) { return o.state == state; }));
}

Json SyncPassReport::toJson() const {
  Json json = Json::object();
  json["ready"] = countOf(NoteSyncOutcome::kReady);
  json["retrying"] = countOf(NoteSyncOutcome::kRetrying);
  json["failed"] = countOf(NoteSyncOutcome::kFailed);
  Json notes = Json::array();
  for (const NoteSyncOutcome& outcome : outcomes) notes.push_back(outcome.toJson());
  json["notes"] = std::move(notes);
  return json;
}

NoteSyncScheduler::NoteSyncScheduler(std::shared_ptr<NoteSyncEngine> engine,
                                     PendingAudioRepacker repacker, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_repacker(std::move(repacker)) {
  // Due times are measured on this clock, so it must run before the first track is scheduled.
  m_clock.start();
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &NoteSyncScheduler::_onTimer);
  m_probeTimer.setSingleShot(true);
  connect(&m_probeTimer, &QTimer::timeout, this, &NoteSyncScheduler::_probe);
  // The engine must not be null, but its API client may be; without one there is no reachability
  // signal to listen for.
  if (const auto& api = m_engine->apiClient()) {
    connect(api.get(), &KivoApiClient::serverReachable, this,
            &NoteSyncScheduler::_onServerReachable);
  }
  // The listener is stored in the engine, which can outlive this object; the QPointer turns null
  // on destruction, so a late event is dropped.
  const QPointer<NoteSyncScheduler> self(this);
  m_sweepTimer.setInterval(kSweepInterval);
  connect(&m_sweepTimer, &QTimer::timeout, this, &NoteSyncScheduler::kick);
  m_stageListenerId = m_engine->addStageListener([self](const SyncStageEvent& event) {
    if (!self) return;
    self->_onStageEvent(event);
  });
}

// Runs for stage attempts of any caller of the shared engine. The signals go out for every
// outcome, but only a retryable error can create a track here.
void NoteSyncScheduler::_onStageEvent(const SyncStageEvent& event) {
  emit stageFinished(event.workspaceId, event.noteId, event.stage, event.outcome,
                     event.errorCode.value_or(QString()));
  const bool isUpload = event.stage == SyncStageEvent::kUploadStage;
  if (isUpload && event.uploadId) {
    emit pendingUploadUpdated(event.workspaceId, *event.uploadId);
  }
  if (!event.noteId.isEmpty()) emit noteUpdated(event.workspaceId, event.noteId);
  if (event.outcome != NoteSyncEngine::kRetryableError) return;
  // Work another caller (the recorder sheet, the home) left owed: take it up with its own
  // back-off. Work this scheduler runs itself is scheduled when its job ends.
  const Kind kind = isUpload ? Kind::upload : Kind::note;
  const QString id = isUpload ? event.uploadId.value_or(QString()) : event.noteId;
  if (id.isEmpty()) return;
  const QString key = trackKey(kind, event.workspaceId, id);
  // _runTrack registers its track before it calls the engine, so the scheduler's own jobs are
  // found here and keep the back-off counts they already have.
  if (m_tracks.contains(key)) return;
  Track& track = m_tracks[key];
  track.kind = kind;
  track.workspaceId = event.workspaceId;
  track.id = id;
  const qint64 now = nowMs();
  // This code means the request is still being processed under its key, so it counts as a conflict
  // rather than a failure and waits the plain start delay without jitter.
  if (event.errorCode == error_code::wireName(ErrorCode::idempotencyConflict)) {
    track.conflicts = 1;
    track.dueAtMs = now + kBackoffStart.count();
  } else {
    track.failures = 1;
    track.needsSession = event.errorCode == error_code::wireName(ErrorCode::unauthorized);
    track.dueAtMs = now + withJitter(kBackoffStart.count());
    const auto& api = m_engine->apiClient();
    track.waitingForServer = api && api->serverUnreachable();
    // One probe chain serves all waiting tracks; the flag keeps a second failure from restarting
    // it and resetting its delay.
    if (track.waitingForServer && !m_probing) {
      m_probing = true;
      m_probeDelay = kBackoffStart;
      m_probeTimer.start(m_probeDelay);
    }
  }
  _reschedule();
}

NoteSyncScheduler::~NoteSyncScheduler() {
  m_engine->removeStageListener(m_stageListenerId);
}

QString NoteSyncScheduler::trackKey(Kind kind, const QString& workspaceId, const QString& id) {
  // The prefix keeps an upload and a note with equal ids apart, and the workspace keeps tenants
  // apart: note n7 in ws1 becomes "note:ws1:n7".
  return (kind == Kind::upload ? QStringLiteral("upload:") : QStringLiteral("note:")) +
         workspaceId + QLatin1Char(':') + id;
}

qint64 NoteSyncScheduler::nowMs() const {
  return m_clock.elapsed();
}

void NoteSyncScheduler::start() {
  if (m_started) return;
  m_started = true;
  qCInfo(lcSync) << "sync scheduler started";
  m_sweepTimer.start();
  spawn(_startUp(), this);
}

QCoro::Task<void> NoteSyncScheduler::_startUp() {
  const LifetimeGuard guard(this);
  QCoro::Task<QStringList> resuming = resumeStrandedRecordings();
  co_await resuming;
  if (guard.isGone()) co_return;
  QCoro::Task<SyncPassReport> passing = runPass();
  co_await passing;
}

void NoteSyncScheduler::setStrandedRecordingFinisher(StrandedRecordingFinisher finisher) {
  m_strandedFinisher = std::move(finisher);
}

QCoro::Task<QStringList> NoteSyncScheduler::resumeStrandedRecordings(
    std::optional<QString> workspaceId) {
  const LifetimeGuard guard(this);
  QStringList resumed;
  if (!m_strandedFinisher) co_return resumed;
  const std::shared_ptr<LocalKivoDatabase> db = m_engine->database();
  const StrandedRecordingFinisher finisher = m_strandedFinisher;
  QList<LocalRecordingSessionEntity> sessions;
  try {
    sessions = co_await db->listStrandedSessions(workspaceId);
  } catch (...) {
    qCWarning(lcSync) << "could not list stopped recordings:"
                      << errorText(std::current_exception());
  }
  if (guard.isGone()) co_return resumed;
  for (const LocalRecordingSessionEntity& session : sessions) {
    const QString key = session.workspaceId + QLatin1Char(':') + session.sessionId;
    if (m_resumingSessions.contains(key)) continue;
    m_resumingSessions.insert(key);
    std::exception_ptr failure;
    try {
      // Counted on disk first: a packing that takes the process down (or is killed) at every
      // start would otherwise be tried again at every start, forever.
      QCoro::Task<qint64> counting =
          db->countRecordingResumeAttempt(session.sessionId, session.workspaceId);
      const qint64 attempt = co_await counting;
      if (guard.isGone()) co_return resumed;
      if (attempt > kMaxRecordingResumeAttempts) {
        throw StateError(
            QStringLiteral("packing was begun %1 times and never finished").arg(attempt - 1));
      }
      qCInfo(lcSync) << "finishing recording" << session.sessionId
                     << "stopped by an earlier run before it reached the sync engine (attempt"
                     << attempt << "of" << kMaxRecordingResumeAttempts << ")";
      QCoro::Task<void> finishing = finisher(session);
      co_await finishing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (guard.isGone()) co_return resumed;
    m_resumingSessions.remove(key);
    if (!failure) {
      resumed.append(session.sessionId);
      continue;
    }
    qCWarning(lcSync).noquote() << "recording" << session.sessionId
                                << "could not be packed again; offered for recovery:"
                                << errorText(failure);
    // The audio stays where it is; the recovery banner lets the user try again.
    try {
      co_await db->updateRecordingSessionStatus(session.sessionId, QStringLiteral("recoverable"),
                                                session.workspaceId);
      if (!guard.isGone()) emit recordingOfferedForRecovery(session.workspaceId, session.sessionId);
    } catch (...) {
      qCWarning(lcSync) << "could not offer recording" << session.sessionId
                        << "for recovery:" << errorText(std::current_exception());
    }
    if (guard.isGone()) co_return resumed;
  }
  co_return resumed;
}

void NoteSyncScheduler::stop() {
  // Clearing the flag first matters because _reschedule checks it: jobs already in flight are not
  // cancelled, and their end must not arm the timer again. The tracks and their back-offs stay for
  // a later start().
  m_started = false;
  m_timer.stop();
  m_sweepTimer.stop();
  m_probeTimer.stop();
  m_probing = false;
}

void NoteSyncScheduler::kick() {
  // Does not clear any back-off: the pass still skips tracks that are running or not yet due.
  // Overlapping passes therefore do not start the same track twice.
  spawn(runPass(), this);
}

std::optional<qint64> NoteSyncScheduler::msUntilNextDue() const {
  std::optional<qint64> next;
  const qint64 now = nowMs();
  for (const Track& track : m_tracks) {
    // A running track has no meaningful due time until its job ends, and counting its old one
    // would fire the timer for work that a pass would skip.
    if (track.running) continue;
    // Overdue work gives 0 rather than a negative wait: at 5000, due times of 4000 and 7000 give
    // 0. No result means that nothing is waiting.
    const qint64 wait = std::max<qint64>(0, track.dueAtMs - now);
    if (!next || wait < *next) next = wait;
  }
  return next;
}

void NoteSyncScheduler::_reschedule() {
  // While stopped, passes and settle calls can still run, but they leave no timer behind.
  if (!m_started) return;
  const std::optional<qint64> next = msUntilNextDue();
  if (!next) {
    m_timer.stop();
    return;
  }
  // Starting a running timer replaces its interval, so the latest call decides when the next pass
  // fires.
  m_timer.start(std::chrono::milliseconds(*next));
}

void NoteSyncScheduler::_onTimer() {
  if (m_started) kick();
}

void NoteSyncScheduler::_onServerReachable() {
  bool anyWaiting = false;
  for (Track& track : m_tracks) {
    if (!track.waitingForServer) continue;
    anyWaiting = true;
    track.waitingForServer = false;
    // The clock starts at zero, so a due time of 0 is never in the future. The failure count is
    // kept, so if the next attempt fails too the back-off goes on from where it was.
    track.dueAtMs = 0;
  }
  m_probeTimer.stop();
  m_probing = false;
  m_probeDelay = kBackoffStart;
  if (!anyWaiting) return;
  qCInfo(lcSync) << "server reachable again; resuming what waited for it";
  // The wait loops of syncNoteUntilSettled/runUntilSettled see the reset due times; a started
  // scheduler runs them now.
  if (m_started) kick();
}

void NoteSyncScheduler::_probe() {
  const bool anyWaiting = std::any_of(m_tracks.begin(), m_tracks.end(),
                                      [](const Track& t) { return t.waitingForServer; });
  // The chain ends itself once nothing waits for the server, and the next outage starts again from
  // the shortest delay.
  if (!anyWaiting) {
    m_probing = false;
    m_probeDelay = kBackoffStart;
    return;
  }
  spawn(_sendProbe(), this);
  // The next probe is armed without waiting for this one's answer. Delays double from
  // kBackoffStart up to kProbeCap, and _onServerReachable stops the timer when an answer arrives.
  m_probeDelay = std::min(m_probeDelay * 2, kProbeCap);
  m_probeTimer.start(m_probeDelay);
}

QCoro::Task<void> NoteSyncScheduler::_sendProbe() {
  // The local shared_ptr keeps the client alive across the wait even if the scheduler is destroyed
  // meanwhile. A failed request is swallowed, as the timer already holds the next attempt.
  const std::shared_ptr<KivoApiClient> api = m_engine->apiClient();
  if (!api) co_return;
  // Any answer at all, even an error status, means the server is there again; the client
  // then reports it (serverReachable). The answer itself does not matter.
  try {
    const QUrl url = api->_endpoint(QStringLiteral("/v1/health"));
    HttpHeaders noHeaders;
    QCoro::Task<HttpResponse> asking = api->_dispatch(QStringLiteral("GET"), url, noHeaders);
    (void)co_await asking;
  } catch (...) {
  }
}

void NoteSyncScheduler::_recordFailure(Track& track, const std::exception_ptr& failure) {
  const qint64 now = nowMs();
  if (NoteSyncEngine::isStillRunningOnServer(failure)) {
    // Not a failure: the server is still at it. Ask again soon with the same key.
    track.conflicts += 1;
    // The third conflict in a row waits four times kBackoffStart unless kConflictCap is lower. The
    // failure count is left alone, so a slow server does not lengthen the back-off of real errors.
    track.dueAtMs = now + doubling(track.conflicts, kBackoffStart, kConflictCap);
    track.waitingForServer = false;
    return;
  }
  track.conflicts = 0;
  track.failures += 1;
  // A track that needs a session keeps its due time and is still tried by passes, but
  // runUntilSettled does not wait for it.
  track.needsSession = isUnauthorised(failure);
  track.dueAtMs = now + withJitter(doubling(track.failures, kBackoffStart, kBackoffCap));
  const auto& api = m_engine->apiClient();
  track.waitingForServer = api && api->serverUnreachable();
  if (track.waitingForServer && !m_probing) {
    m_probing = true;
    m_probeDelay = kBackoffStart;
    m_probeTimer.start(m_probeDelay);
  }
}

QCoro::Task<NoteSyncOutcome> NoteSyncScheduler::_runTrack(
    Kind kind, QString workspaceId, QString id, std::optional<NoteUploadResult> uploaded) {
  const LifetimeGuard guard(this);
  const QString key = trackKey(kind, workspaceId, id);
  {
    Track& track = m_tracks[key];
    track.kind = kind;
    track.workspaceId = workspaceId;
    track.id = id;
    track.running = true;
  }
  const std::shared_ptr<NoteSyncEngine> engine = m_engine;
  const PendingAudioRepacker repacker = m_repacker;

  NoteSyncOutcome outcome;
  outcome.workspaceId = workspaceId;
  if (kind == Kind::upload) {
    outcome.uploadId = id;
  } else {
    outcome.noteId = id;
  }
  std::exception_ptr failure;
  std::optional<NoteUploadResult> upload;
  try {
    if (kind == Kind::upload) {
      QCoro::Task<std::optional<NoteUploadResult>> uploading =
          engine->uploadPendingAudio(id, workspaceId, repacker);
      upload = co_await uploading;
    } else {
      NoteUploadResult target =
          uploaded.value_or(NoteUploadResult{id, workspaceId, false, NoteStatus::uploaded});
      QCoro::Task<NoteSyncResult> processing = engine->processNoteStages(std::move(target));
      const NoteSyncResult result = co_await processing;
      outcome.deduplicated = result.deduplicated;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  guard.throwIfGone("NoteSyncScheduler");
  m_tracks[key].running = false;

  if (!failure) {
    m_tracks.remove(key);
    if (kind == Kind::upload) {
      emit pendingUploadUpdated(workspaceId, id);
      if (!upload) {
        // Someone else finished it in the meantime; its note is theirs to report.
        outcome.state = NoteSyncOutcome::kReady;
        co_return outcome;
      }
      // The audio is on the server: go on with the note at once.
      QCoro::Task<NoteSyncOutcome> noteWork =
          _runTrack(Kind::note, workspaceId, upload->noteId, upload);
      NoteSyncOutcome noteOutcome = co_await noteWork;
      noteOutcome.uploadId = id;
      co_return noteOutcome;
    }
    emit noteUpdated(workspaceId, id);
    outcome.state = NoteSyncOutcome::kReady;
    co_return outcome;
  }

  // Refused, or worth another try later?
  bool refused = false;
  outcome.errorText = errorText(failure);
  outcome.errorCode = errorCodeOf(failure);
  outcome.failure = failure;
  try {
    const std::shared_ptr<LocalKivoDatabase> db = engine->database();
    if (kind == Kind::upload) {
      const std::optional<LocalPendingUpload> row = co_await db->getPendingUpload(id, workspaceId);
      refused = !row || row->status == NoteSyncEngine::kUploadFailed;
      if (row && row->lastErrorCode) outcome.errorCode = row->lastErrorCode;
    } else {
      const QList<LocalSyncQueueItem> items =
          co_await db->listSyncQueueItemsForNote(id, workspaceId);
      for (const LocalSyncQueueItem& item : items) {
        if (item.status == NoteSyncEngine::kFailed) {
          refused = true;
          outcome.errorCode = item.lastErrorCode;
        }
      }
    }
  } catch (...) {
    // The store cannot tell: judge by the failure alone.
    refused = !NoteSyncEngine::isRetryableFailure(failure) && !isUnauthorised(failure);
  }
  guard.throwIfGone("NoteSyncScheduler");

  if (refused) {
    qCWarning(lcSync) << (kind == Kind::upload ? "upload" : "note") << id
                      << "refused:" << outcome.errorCode.value_or(QString())
                      << "- not retried by itself";
    m_tracks.remove(key);
    outcome.state = NoteSyncOutcome::kFailed;
  } else {
    Track& track = m_tracks[key];
    _recordFailure(track, failure);
    qCInfo(lcSync) << (kind == Kind::upload ? "upload" : "note") << id << "will be retried in"
                   << (track.dueAtMs - nowMs()) << "ms:" << outcome.errorCode.value_or(QString());
    outcome.state = NoteSyncOutcome::kRetrying;
  }
  if (kind == Kind::upload) {
    emit pendingUploadUpdated(workspaceId, id);
  } else {
    emit noteUpdated(workspaceId, id);
  }
  _reschedule();
  co_return outcome;
}

QCoro::Task<QList<std::pair<NoteSyncScheduler::Kind, std::pair<QString, QString>>>>
NoteSyncScheduler::_owedWork(std::optional<QString> workspaceId) {
  // The registry may dispose of the scheduler while the store answers.
  const LifetimeGuard guard(this);
  const std::shared_ptr<LocalKivoDatabase> db = m_engine->database();
  QStringList uploadStatuses;
  uploadStatuses << NoteSyncEngine::kUploadPending;
  QStringList itemStatuses;
  itemStatuses << NoteSyncEngine::kPending << NoteSyncEngine::kRetryableError;
  // Uploads marked failed are not asked for, so a refused recording stays out of the pass.
  const QList<LocalPendingUpload> uploads =
      co_await db->listPendingUploads(uploadStatuses, workspaceId);
  QList<LocalSyncQueueItem> items =
      co_await db->listSyncQueueItemsByStatuses(itemStatuses, workspaceId);
  // A note with a refused stage waits for someone to act: running its other stages would
  // send the refused one again first.
  QStringList refusedStatus;
  refusedStatus << NoteSyncEngine::kFailed;
  const QList<LocalSyncQueueItem> refused =
      co_await db->listSyncQueueItemsByStatuses(refusedStatus, workspaceId);
  std::set<QString> refusedNotes;
  for (const LocalSyncQueueItem& item : refused)
    refusedNotes.insert(trackKey(Kind::note, item.workspaceId, item.noteId));
  // If a note's transcribe item failed while summarize is pending, the pending item is dropped
  // too. The key includes the workspace, so a refusal in one does not hold back another.
  items.removeIf([&refusedNotes](const LocalSyncQueueItem& item) {
    return refusedNotes.count(trackKey(Kind::note, item.workspaceId, item.noteId)) > 0;
  });
  // Every stage done, but the note's detail never stored (the app closed, or the server went
  // away, right after the last stage): resuming the note only fetches and stores the detail.
  const QList<std::pair<QString, QString>> awaitingDetail =
      co_await db->listNotesAwaitingDetail(workspaceId);
  for (const auto& [noteWorkspace, noteId] : awaitingDetail) {
    // Only the workspace and note id are filled in, which is all that _collectWork reads from an
    // item.
    LocalSyncQueueItem marker;
    marker.workspaceId = noteWorkspace;
    marker.noteId = noteId;
    items.append(marker);
  }
  guard.throwIfGone("NoteSyncScheduler");
  co_return _collectWork(uploads, items, workspaceId);
}

QList<std::pair<NoteSyncScheduler::Kind, std::pair<QString, QString>>>
NoteSyncScheduler::_collectWork(const QList<LocalPendingUpload>& uploads,
                                const QList<LocalSyncQueueItem>& items,
                                const std::optional<QString>& workspaceId) const {
  QList<std::pair<Kind, std::pair<QString, QString>>> work;
  std::set<QString> seen;
  const auto add = [&](Kind kind, const QString& ws, const QString& id) {
    // A note with three unfinished stages appears as three items but gives one job, because the
    // set accepts its key once. Uploads are added first and so come first in the pass.
    if (seen.insert(trackKey(kind, ws, id)).second) work.append({kind, {ws, id}});
  };
  for (const LocalPendingUpload& upload : uploads) add(Kind::upload, upload.workspaceId, upload.id);
  for (const LocalSyncQueueItem& item : items) add(Kind::note, item.workspaceId, item.noteId);
  // Work that failed after its stages (the detail, say) is only known here.
  for (const Track& track : m_tracks) {
    if (!workspaceId || track.workspaceId == *workspaceId)
      add(track.kind, track.workspaceId, track.id);
  }
  return work;
}

QCoro::Task<SyncPassReport> NoteSyncScheduler::runPass(std::optional<QString> workspaceId) {
  const LifetimeGuard guard(this);
  SyncPassReport report;
  QList<std::pair<Kind, std::pair<QString, QString>>> work;
  try {
    // If the store cannot be read, the work list stays empty and the pass reports no outcomes
    // instead of throwing.
    work = co_await _owedWork(workspaceId);
  } catch (...) {
    qCWarning(lcSync) << "could not list what is owed:" << errorText(std::current_exception());
  }
  if (guard.isGone()) co_return report;

  const qint64 now = nowMs();
  std::vector<QCoro::Task<NoteSyncOutcome>> jobs;
  for (const auto& [kind, where] : work) {
    const QString key = trackKey(kind, where.first, where.second);
    const auto it = m_tracks.constFind(key);
    // Work without a track has no back-off and runs at once. A track that is running or due later
    // is left out of this pass's report.
    if (it != m_tracks.constEnd() && (it->running || it->dueAtMs > now)) continue;
    // Started here, each runs to its first wait: different notes go on concurrently.
    jobs.push_back(_runTrack(kind, where.first, where.second));
  }
  for (QCoro::Task<NoteSyncOutcome>& job : jobs) {
    try {
      // Jobs are awaited in the order they were started, so outcomes follow the work list and not
      // the order of completion.
      report.outcomes.append(co_await job);
    } catch (...) {
      // Only the scheduler's own end gets here; the other jobs end the same way.
    }
  }
  if (guard.isGone()) co_return report;
  _reschedule();
  emit passFinished();
  co_return report;
}

QCoro::Task<SyncPassReport> NoteSyncScheduler::runUntilSettled(std::optional<QString> workspaceId,
                                                               SyncStageCallback onStage) {
  const LifetimeGuard guard(this);
  const std::shared_ptr<NoteSyncEngine> engine = m_engine;
  struct Listening {
    std::shared_ptr<NoteSyncEngine> engine;
    int id = 0;
    ~Listening() {
      if (id) engine->removeStageListener(id);
    }
  } listening{engine, onStage ? engine->addStageListener(onStage) : 0};

  SyncPassReport total;
  QHash<QString, qsizetype> indexOf;
  const auto merge = [&total, &indexOf](const SyncPassReport& pass) {
    for (const NoteSyncOutcome& outcome : pass.outcomes) {
      const QString key = outcome.uploadId
                              ? QStringLiteral("u:") + *outcome.uploadId
                              : QStringLiteral("n:") + outcome.noteId.value_or(QString());
      // An upload that became a note is the same recording: keep one entry for it.
      const QString noteKey = QStringLiteral("n:") + outcome.noteId.value_or(QString());
      auto it = indexOf.constFind(key);
      if (it == indexOf.constEnd() && outcome.noteId) it = indexOf.constFind(noteKey);
      if (it != indexOf.constEnd()) {
        total.outcomes[*it] = outcome;
      } else {
        indexOf.insert(key, total.outcomes.size());
        total.outcomes.append(outcome);
      }
      if (outcome.noteId) indexOf.insert(noteKey, indexOf.value(key));
    }
  };

  while (true) {
    QCoro::Task<SyncPassReport> passing = runPass(workspaceId);
    const SyncPassReport pass = co_await passing;
    guard.throwIfGone("NoteSyncScheduler");
    merge(pass);
    const auto inScope = [&workspaceId](const Track& t) {
      return (!workspaceId || t.workspaceId == *workspaceId) && !t.needsSession;
    };
    if (std::none_of(m_tracks.begin(), m_tracks.end(), inScope)) break;
    // Wait for the earliest back-off in scope (or a kick, or the server coming back).
    while (true) {
      qint64 wait = -1;
      const qint64 now = nowMs();
      for (const Track& track : std::as_const(m_tracks)) {
        if (!inScope(track)) continue;
        const qint64 left =
            track.running ? kPollSlice.count() : std::max<qint64>(0, track.dueAtMs - now);
        if (wait < 0 || left < wait) wait = left;
      }
      if (wait <= 0) break;
      co_await QCoro::sleepFor(std::min(std::chrono::milliseconds(wait), kPollSlice));
      guard.throwIfGone("NoteSyncScheduler");
    }
  }
  co_return total;
}

QCoro::Task<NoteSyncOutcome> NoteSyncScheduler::_settle(Kind kind, QString workspaceId, QString id,
                                                        SyncStageCallback onStage) {
  const LifetimeGuard guard(this);
  const std::shared_ptr<NoteSyncEngine> engine = m_engine;
  // The note id once known (an upload learns it when the server creates the note).
  auto noteId = std::make_shared<QString>(kind == Kind::note ? id : QString());
  struct Listening {
    std::shared_ptr<NoteSyncEngine> engine;
    int id = 0;
    ~Listening() {
      if (id) engine->removeStageListener(id);
    }
  } listening{engine, 0};
  if (onStage) {
    // The id is shared by pointer because the loop below may fill it in after the listener was
    // added. While it is empty no event is passed on.
    listening.id = engine->addStageListener([noteId, onStage](const SyncStageEvent& event) {
      if (!noteId->isEmpty() && event.noteId == *noteId) onStage(event);
    });
  }

  Kind currentKind = kind;
  QString currentId = id;
  while (true) {
    // Wait while another job runs it or its back-off lasts.
    while (true) {
      // The track is looked up anew after every sleep, as it may have gone or changed. Waiting out
      // a running job keeps this loop from starting a second one for the same work.
      const auto it = m_tracks.constFind(trackKey(currentKind, workspaceId, currentId));
      if (it == m_tracks.constEnd()) break;
      const qint64 left = it->running ? kPollSlice.count() : it->dueAtMs - nowMs();
      if (left <= 0) break;
      co_await QCoro::sleepFor(std::min(std::chrono::milliseconds(left), kPollSlice));
      guard.throwIfGone("NoteSyncScheduler");
    }
    if (currentKind == Kind::upload) {
      // The upload's note may already be known from an earlier round.
      QCoro::Task<NoteSyncOutcome> running = _runTrack(Kind::upload, workspaceId, currentId);
      NoteSyncOutcome outcome = co_await running;
      guard.throwIfGone("NoteSyncScheduler");
      // An upload outcome with a note id means that the audio has arrived, so later rounds retry
      // only the note. Without one the upload itself failed, and the next round waits out its
      // back-off.
      if (outcome.noteId) {
        *noteId = *outcome.noteId;
        currentKind = Kind::note;
        currentId = *outcome.noteId;
      }
      if (outcome.state == NoteSyncOutcome::kReady) co_return outcome;
      // A 401 ends the wait although its track remains for later passes, because the caller has to
      // sign in before a retry can succeed. The original exception is passed on unchanged.
      if (outcome.state == NoteSyncOutcome::kFailed || isUnauthorised(outcome.failure))
        std::rethrow_exception(outcome.failure);
      continue;
    }
    QCoro::Task<NoteSyncOutcome> running = _runTrack(Kind::note, workspaceId, currentId);
    NoteSyncOutcome outcome = co_await running;
    guard.throwIfGone("NoteSyncScheduler");
    // A note job knows nothing of the upload it came from, so the id the caller asked about is put
    // back.
    if (kind == Kind::upload) outcome.uploadId = id;
    if (outcome.state == NoteSyncOutcome::kReady) co_return outcome;
    if (outcome.state == NoteSyncOutcome::kFailed || isUnauthorised(outcome.failure))
      std::rethrow_exception(outcome.failure);
  }
}

QCoro::Task<NoteSyncOutcome> NoteSyncScheduler::syncNoteUntilSettled(QString noteId,
                                                                     QString workspaceId,
                                                                     SyncStageCallback onStage) {
  // _settle takes the workspace before the id, the reverse of this method; both are QString, so a
  // swap would compile unnoticed.
  co_return co_await _settle(Kind::note, std::move(workspaceId), std::move(noteId),
                             std::move(onStage));
}

QCoro::Task<NoteSyncOutcome> NoteSyncScheduler::syncUploadUntilSettled(QString uploadId,
                                                                       QString workspaceId,
                                                                       SyncStageCallback onStage) {
  co_return co_await _settle(Kind::upload, std::move(workspaceId), std::move(uploadId),
                             std::move(onStage));
}

QCoro::Task<QList<NoteSyncFailure>> NoteSyncScheduler::failures(QString workspaceId) {
  // After this line only locals and the parameter are used, so the waits below need no lifetime
  // check.
  const std::shared_ptr<LocalKivoDatabase> db = m_engine->database();
  QList<NoteSyncFailure> found;
  QStringList refused;
  refused << NoteSyncEngine::kFailed;
  const QList<LocalSyncQueueItem> items =
      co_await db->listSyncQueueItemsByStatuses(refused, workspaceId);
  // Each failed item gives its own entry, so a note with two failed items is listed twice. If the
  // local note is not found, the title is left unset.
  for (const LocalSyncQueueItem& item : items) {
    NoteSyncFailure failure;
    failure.workspaceId = item.workspaceId;
    failure.noteId = item.noteId;
    failure.stage = item.stage;
    failure.errorCode = item.lastErrorCode.value_or(QString());
    const std::optional<LocalNoteEntity> note = co_await db->getLocalNote(item.noteId, workspaceId);
    if (note) failure.title = note->title;
    found.append(std::move(failure));
  }
  QStringList refusedUploads;
  refusedUploads << NoteSyncEngine::kUploadFailed;
  const QList<LocalPendingUpload> uploads =
      co_await db->listPendingUploads(refusedUploads, workspaceId);
  for (const LocalPendingUpload& upload : uploads) {
    NoteSyncFailure failure;
    failure.workspaceId = upload.workspaceId;
    // Upload entries carry the upload id and leave the note id unset, which tells them apart from
    // stage failures.
    failure.uploadId = upload.id;
    failure.title = upload.title;
    failure.stage = QStringLiteral("upload");
    failure.errorCode = upload.lastErrorCode.value_or(QString());
    found.append(std::move(failure));
  }
  co_return found;
}

}  // namespace kivo
