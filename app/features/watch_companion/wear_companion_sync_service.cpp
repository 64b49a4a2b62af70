/*
 * Turns staged watch recordings into notes along two paths that meet in one ingest coroutine: a
 * subscription callback takes recordings as they are staged, and a batch walks the companion's
 * list one by one. Both paths claim the recording id in m_inFlight before the ingest and release
 * it afterwards. The ingest verifies the file, lets finishRecording produce and sync the note,
 * then acknowledges and marks the transfer. Coroutines here can resume after the service is
 * destroyed, so they copy the bridge pointer before their first co_await and touch members later
 * only when a LifetimeGuard reports the service alive.
 */
#include "features/watch_companion/wear_companion_sync_service.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/crypto/sha256.h"
#include "core/database/now_iso.h"
#include "core/errors/error_text.h"
#include "features/recorder/recording_finisher.h"
#include "features/watch_companion/watch_companion_logging.h"
#include "features/watch_companion/watch_ingest_rules.h"
#include "features/watch_companion/wear_companion_channel_bridge.h"
#include "features/watch_companion/wear_companion_sync_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace kivo {

WearCompanionSyncService::WearCompanionSyncService(
    std::shared_ptr<WearCompanionChannelBridge> bridge,
    std::shared_ptr<SileroVadService> vadService, std::shared_ptr<NativeAudioRemuxer> remuxer,
    std::shared_ptr<NoteSyncEngine> syncEngine)
    : m_bridge(std::move(bridge)),
      m_vadService(std::move(vadService)),
      m_remuxer(std::move(remuxer)),
      m_syncEngine(std::move(syncEngine)) {}

// Relies on dispose() swallowing a failing cancel, since an exception must not leave a destructor.
WearCompanionSyncService::~WearCompanionSyncService() {
  dispose();
}

void WearCompanionSyncService::startListening(SyncResultCallback onSynced) {
  if (m_subscription) return;
  // The bridge is shared and can outlive this service, so the callback holds a QPointer and does
  // nothing once the service is destroyed, where a captured `this` would dangle.
  QPointer<WearCompanionSyncService> self(this);
  auto onRecording = [self, onSynced = std::move(onSynced)](const StagedWatchRecording& recording) {
    if (self) self->onStagedEvent(recording, onSynced);
  };
  // Set only when the bridge returns: if watchStagedEvents throws, m_subscription stays empty and
  // a later startListening can try again.
  m_subscription = m_bridge->watchStagedEvents(std::move(onRecording));
}

void WearCompanionSyncService::onStagedEvent(const StagedWatchRecording& recording,
                                             const SyncResultCallback& onSynced) {
  // Marked here, before anything can suspend, so a second event for the same recording
  // arriving in the same turn of the event loop is already turned away.
  if (m_inFlight.contains(recording.recordingId)) {
    qCDebug(lcWatch) << "Recording" << recording.recordingId << "is already being ingested";
    return;
  }
  m_inFlight.insert(recording.recordingId);
  spawn(ingestFromEvent(recording, onSynced), this);
}

// Takes both arguments by value, because the references handed to onStagedEvent need not live past
// the first suspension. Nobody awaits this task for its outcome, so it logs every exception
// itself.
QCoro::Task<void> WearCompanionSyncService::ingestFromEvent(StagedWatchRecording recording,
                                                            SyncResultCallback onSynced) {
  const LifetimeGuard guard(this);
  const QString recordingId = recording.recordingId;
  try {
    QCoro::Task<NoteSyncResult> ingest = ingestStagedRecording(recording);
    const NoteSyncResult result = co_await ingest;
    if (onSynced) {
      // A separate try keeps a failing callback from being logged as a failed ingest: by now the
      // recording has been acknowledged and marked uploaded.
      try {
        onSynced(result);
      } catch (...) {
        qCWarning(lcWatch) << "Watch sync callback failed:" << errorText(std::current_exception());
      }
    }
  } catch (...) {
    // The recording stays staged; the next batch tries it again.
    qCWarning(lcWatch) << "Ingest of staged watch recording" << recordingId
                       << "failed:" << errorText(std::current_exception());
  }
  // Reached after success and failure alike; without it the id would stay claimed and later events
  // and batches would skip the recording. The claim lasts until onSynced has returned.
  if (guard.isAlive()) m_inFlight.remove(recordingId);
}

QCoro::Task<QList<NoteSyncResult>> WearCompanionSyncService::syncPendingTransfers(
    IngestErrorCallback onError) {
  const LifetimeGuard guard(this);
  const std::shared_ptr<WearCompanionChannelBridge> bridge = m_bridge;
  QCoro::Task<QList<StagedWatchRecording>> listing = bridge->listStagedTransfers();
  // A snapshot: recordings staged while the loop below runs are not part of this batch.
  const QList<StagedWatchRecording> staged = co_await listing;

  QList<NoteSyncResult> results;
  for (const StagedWatchRecording& recording : staged) {
    // The previous ingest may have outlived the service, so this check comes before the loop
    // touches a member again. Results gathered so far are still returned.
    if (guard.isGone()) break;
    const QString recordingId = recording.recordingId;
    // Tested per recording, not once for the list, because an event can claim an id while an
    // earlier recording of the batch is suspended.
    if (m_inFlight.contains(recordingId)) continue;
    m_inFlight.insert(recordingId);

    std::exception_ptr failure;
    try {
      QCoro::Task<NoteSyncResult> ingest = ingestStagedRecording(recording);
      results.append(co_await ingest);
    } catch (...) {
      failure = std::current_exception();
    }
    // Called outside the ingest's try block, so an exception from onError is not mistaken for an
    // ingest failure. It ends the batch: the remaining recordings are not attempted and the
    // results are not returned, but the id is released first so that it can be retried.
    if (failure && onError) {
      try {
        onError(recording, failure);
      } catch (...) {
        if (guard.isAlive()) m_inFlight.remove(recordingId);
        throw;
      }
    } else if (failure) {
      qCDebug(lcWatch) << "Skipping staged watch recording" << recordingId << ":"
                       << errorText(failure);
    }
    if (guard.isAlive()) m_inFlight.remove(recordingId);
  }

  // A batch without a success leaves the time and count as they were. Otherwise the count is
  // replaced: starting at 5, three successes raise it to 8 through recordSuccess, and this block
  // then sets it to 3.
  if (guard.isAlive() && !results.isEmpty()) {
    m_lastSyncAtIso = nowIso();
    m_syncedCount = int(results.size());
  }
  co_return results;
}

// Neither checks nor sets m_inFlight; the event and batch paths claim the id before calling.
// Errors travel in the task and surface where it is awaited.
QCoro::Task<NoteSyncResult> WearCompanionSyncService::ingestStagedRecording(
    StagedWatchRecording recording) {
  const LifetimeGuard guard(this);
  // Copied before the first suspension: an ingest that has started runs to its end even if
  // the service is torn down meanwhile; only the bookkeeping is skipped then.
  const std::shared_ptr<WearCompanionChannelBridge> bridge = m_bridge;
  const std::shared_ptr<SileroVadService> vadService = m_vadService;
  const std::shared_ptr<NativeAudioRemuxer> remuxer = m_remuxer;
  const std::shared_ptr<NoteSyncEngine> syncEngine = m_syncEngine;
  const QString recordingId = recording.recordingId;
  const QString checksum = recording.sourceChecksum;
  const QString aacPath = recording.aacFilePath;

  if (!watch_ingest::isWellFormedChecksum(checksum)) {
    throw WearCompanionSyncException(
        QStringLiteral("Invalid source_checksum format: expected 64 lowercase hex characters."),
        recordingId);
  }
  // False for a directory as well as for a missing path, so hashing starts only on something that
  // is a file.
  if (!QFileInfo(aacPath).isFile()) {
    throw WearCompanionSyncException(
        QStringLiteral("Staged AAC file does not exist at ") + aacPath + QLatin1Char('.'),
        recordingId);
  }
  // Hashes the untouched AAC before any trimming or packing. The same checksum later serves as the
  // deduplication key and goes into the acknowledgement, so a file that does not match must stop
  // here, or its note would be filed under another recording's checksum.
  QCoro::Task<QString> hashing = computeFileSha256Hex(aacPath);
  const QString actualChecksum = co_await hashing;
  if (!watch_ingest::checksumsMatch(checksum, actualChecksum)) {
    throw WearCompanionSyncException(
        QStringLiteral("SHA-256 checksum mismatch for staged watch audio."), recordingId);
  }

  RecordingFinishRequest request;
  request.chunkPaths = QStringList{aacPath};
  request.title = watch_ingest::noteTitle(recording.title, recordingId);
  request.workspaceId = recording.workspaceId;
  request.sourceType = NoteSourceType::watch;
  // The server deduplicates by the checksum of the watch's original AAC file, so the same
  // recording sent twice becomes one note even though the M4A packed here differs.
  request.sourceChecksumOverride = checksum;
  // The trimmed intermediate and the packed M4A go to the app data directory (the road's
  // default): the M4A is owed to the server until it holds it, and survives a reboot.
  request.durations = [declaredSec = recording.durationSec](const SileroVadTrimResult& trim,
                                                            const AudioRemuxResult& pack) {
    // The uploaded length comes from the packed file, the original length from the watch's
    // declaration or the trim's offset map. For example, a declared 600 s that packs to 540 s
    // gives 540 uploaded and 600 original.
    const qint64 uploadSec = pack.durationSec;
    return RecordingDurations{uploadSec,
                              watch_ingest::originalDurationSec(
                                  declaredSec, trim.offsetMap.originalDurationMs(), uploadSec)};
  };
  const RecordingFinishServices services{vadService, remuxer, syncEngine};
  QCoro::Task<FinishedRecording> finishing = finishRecording(services, std::move(request));
  FinishedRecording finished;
  try {
    finished = co_await finishing;
  } catch (const SyncDeferredError& deferred) {
    // The packed recording is owed to the sync scheduler, which finishes the note; the
    // transfer stays staged and unacknowledged, and the ingest reports the cause itself.
    std::rethrow_exception(deferred.cause());
  }
  const NoteSyncResult result = finished.sync;

  // A deduplicated result counts as success too: the note exists already, so the transfer is
  // acknowledged and marked like a new one, only with a different status.
  const QString ackStatus =
      QString::fromLatin1(result.deduplicated ? WearCompanionChannelBridge::kAckDuplicate
                                              : WearCompanionChannelBridge::kAckOk);
  // The returned flag is dropped, so an acknowledgement that did not reach the watch does not hold
  // back marking. An exception does: marking is skipped, the transfer stays staged, and a later
  // ingest sends the same checksum again.
  QCoro::Task<bool> acknowledging =
      bridge->sendWatchAck(recording.nodeId, recordingId, checksum, ackStatus);
  (void)co_await acknowledging;
  QCoro::Task<void> marking = bridge->markTransferUploaded(recordingId);
  co_await marking;

  if (guard.isAlive()) recordSuccess();
  co_return result;
}

// Touches members without a guard of its own, so the caller must have checked that the service is
// alive.
void WearCompanionSyncService::recordSuccess() {
  m_lastSyncAtIso = nowIso();
  ++m_syncedCount;
}

QCoro::Task<WatchConnectionStatusDto> WearCompanionSyncService::getWatchConnectionStatus() {
  const LifetimeGuard guard(this);
  const std::shared_ptr<WearCompanionChannelBridge> bridge = m_bridge;
  QCoro::Task<WatchConnectionStatusDto> asking = bridge->getWatchConnectionStatus();
  WatchConnectionStatusDto status = co_await asking;
  // The companion's own time wins. The guard is tested before m_lastSyncAtIso because the service
  // may have gone during the await, and && stops there.
  if (!status.lastSyncAtIso && guard.isAlive() && m_lastSyncAtIso) {
    status = status.copyWith({.stagedCount = std::nullopt, .lastSyncAtIso = m_lastSyncAtIso});
  }
  co_return status;
}

QCoro::Task<QList<StagedWatchRecording>> WearCompanionSyncService::listStagedTransfers() {
  // The local copy keeps the bridge alive across the await. No guard is needed, since no member is
  // read after it.
  const std::shared_ptr<WearCompanionChannelBridge> bridge = m_bridge;
  QCoro::Task<QList<StagedWatchRecording>> listing = bridge->listStagedTransfers();
  const QList<StagedWatchRecording> staged = co_await listing;
  co_return staged;
}

QCoro::Task<bool> WearCompanionSyncService::requestWatchSync(std::optional<QString> nodeId) {
  const std::shared_ptr<WearCompanionChannelBridge> bridge = m_bridge;
  QCoro::Task<bool> asking = bridge->requestWatchSync(std::move(nodeId));
  const bool accepted = co_await asking;
  co_return accepted;
}

void WearCompanionSyncService::dispose() {
  // Moved out before cancelling, so isListening() is already false while cancel() runs and a
  // nested dispose() returns at the null check. Ingests already running are not stopped.
  const std::shared_ptr<StagedRecordingSubscription> subscription = std::move(m_subscription);
  m_subscription.reset();
  if (!subscription) return;
  try {
    subscription->cancel();
  } catch (...) {
    qCDebug(lcWatch) << "Cancelling the staged-recording stream failed:"
                     << errorText(std::current_exception());
  }
}

}  // namespace kivo
