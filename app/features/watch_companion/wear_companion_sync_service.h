#pragma once

#include "core/sync/note_sync_engine.h"
#include "features/watch_companion/staged_recording_subscription.h"
#include "features/watch_companion/staged_watch_recording.h"
#include "features/watch_companion/watch_connection_status_dto.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class NativeAudioRemuxer;
class SileroVadService;
class WearCompanionChannelBridge;

// Turns recordings staged by the watch companion into notes: checks each file against the
// watch's checksum, trims and packs it like a phone recording, hands it to the sync engine as
// a `watch` note and acknowledges it back to the watch. A recording stays staged on the
// companion until it is marked uploaded, so a failed ingest is retried by the next batch.
//
// Runs on the UI event loop. Ingests started by events and by a batch may overlap; the set
// of recording ids in flight keeps one recording from being ingested twice at once.
class WearCompanionSyncService final : public QObject {
  Q_OBJECT

public:
  using SyncResultCallback = std::function<void(const NoteSyncResult& result)>;
  using IngestErrorCallback =
      std::function<void(const StagedWatchRecording& recording, std::exception_ptr error)>;

  WearCompanionSyncService(std::shared_ptr<WearCompanionChannelBridge> bridge,
                           std::shared_ptr<SileroVadService> vadService,
                           std::shared_ptr<NativeAudioRemuxer> remuxer,
                           std::shared_ptr<NoteSyncEngine> syncEngine);
  ~WearCompanionSyncService() override;

  // Ingests every recording the companion stages from now on and passes each result to
  // `onSynced` (a failing ingest or callback is ignored). A second call while listening
  // does nothing.
  void startListening(SyncResultCallback onSynced);

  // Ingests the staged recordings in list order, skipping those in flight. A failure goes to
  // `onError` when given and is skipped otherwise; if `onError` itself throws, that failure
  // propagates. Returns the results of the recordings ingested now.
  QCoro::Task<QList<NoteSyncResult>> syncPendingTransfers(IngestErrorCallback onError = {});

  // Checks, trims, remuxes, syncs and acknowledges one staged recording. Throws
  // WearCompanionSyncException for a malformed checksum (before the file is touched), a
  // missing file or a checksum mismatch; otherwise the failing step's error. The packed M4A
  // goes to the app data directory; when the upload or a stage fails after packing, it stays
  // owed to the sync scheduler (which finishes the note), and the recording stays staged
  // unless it succeeded.
  QCoro::Task<NoteSyncResult> ingestStagedRecording(StagedWatchRecording recording);

  // The companion's status; without its own last sync time it carries this service's.
  QCoro::Task<WatchConnectionStatusDto> getWatchConnectionStatus();
  QCoro::Task<QList<StagedWatchRecording>> listStagedTransfers();
  QCoro::Task<bool> requestWatchSync(std::optional<QString> nodeId);

  // Stops listening for staged recordings; startListening may begin again afterwards.
  void dispose();

  // When the last ingest succeeded (`_nowIso` form), none before the first.
  [[nodiscard]] std::optional<QString> lastSyncAtIso() const { return m_lastSyncAtIso; }
  // Recordings synced: +1 per ingest, set to the batch's count after a batch.
  [[nodiscard]] int syncedCount() const { return m_syncedCount; }
  [[nodiscard]] bool isListening() const { return m_subscription != nullptr; }
  [[nodiscard]] bool isInFlight(const QString& recordingId) const {
    return m_inFlight.contains(recordingId);
  }

private:
  void onStagedEvent(const StagedWatchRecording& recording, const SyncResultCallback& onSynced);
  QCoro::Task<void> ingestFromEvent(StagedWatchRecording recording, SyncResultCallback onSynced);
  void recordSuccess();

  std::shared_ptr<WearCompanionChannelBridge> m_bridge;
  std::shared_ptr<SileroVadService> m_vadService;
  std::shared_ptr<NativeAudioRemuxer> m_remuxer;
  std::shared_ptr<NoteSyncEngine> m_syncEngine;
  QSet<QString> m_inFlight;
  std::shared_ptr<StagedRecordingSubscription> m_subscription;
  std::optional<QString> m_lastSyncAtIso;
  int m_syncedCount = 0;
};

}  // namespace kivo
