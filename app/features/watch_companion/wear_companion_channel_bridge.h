#pragma once

#include "features/watch_companion/staged_recording_subscription.h"
#include "features/watch_companion/staged_watch_recording.h"
#include "features/watch_companion/watch_connection_status_dto.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

// What the client needs from the native watch companion: the recordings it has staged, the
// watch's state, and acknowledgements back to the watch.
class WearCompanionChannelBridge {
public:
  // Acknowledgement statuses sent back to the watch.
  static constexpr const char* kAckOk = "ACK_OK";
  static constexpr const char* kAckDuplicate = "DUPLICATE_SOURCE_CHECKSUM";

  using StagedRecordingCallback = std::function<void(const StagedWatchRecording& recording)>;

  virtual ~WearCompanionChannelBridge() = default;

  // The recordings staged and not yet marked uploaded.
  virtual QCoro::Task<QList<StagedWatchRecording>> listStagedTransfers() = 0;
  // Afterwards the recording is no longer listed.
  virtual QCoro::Task<void> markTransferUploaded(QString recordingId) = 0;
  // Whether the acknowledgement reached the watch.
  virtual QCoro::Task<bool> sendWatchAck(QString nodeId, QString recordingId,
                                         QString sourceChecksum, QString status) = 0;
  virtual QCoro::Task<WatchConnectionStatusDto> getWatchConnectionStatus() = 0;
  // Asks the companion to pull pending recordings from the watch; whether it will.
  virtual QCoro::Task<bool> requestWatchSync(std::optional<QString> nodeId) = 0;
  // Calls `onRecording` for each recording staged from now on, until cancelled.
  virtual std::shared_ptr<StagedRecordingSubscription> watchStagedEvents(
      StagedRecordingCallback onRecording) = 0;
};

}  // namespace kivo
