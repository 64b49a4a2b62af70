#pragma once

#include "core/channels/event_channel.h"
#include "core/channels/method_channel.h"
#include "features/watch_companion/wear_companion_channel_bridge.h"

namespace kivo {

class BinaryMessenger;

// The watch companion over its two named channels. Where no native companion serves them
// (the desktop host has none) it acts as an empty companion: nothing staged, the default
// status, acknowledgements not delivered, no events. Any other platform error propagates.
class MethodChannelWearCompanionBridge final : public WearCompanionChannelBridge {
public:
  static constexpr const char* kMethodChannelName = "com.zivera.corvane/wear_companion";
  static constexpr const char* kEventChannelName = "com.zivera.corvane/wear_companion_events";

  explicit MethodChannelWearCompanionBridge(BinaryMessenger* messenger);

  // Elements that are not maps are skipped; a null answer is an empty list. Throws
  // WireTypeError when the answer is neither a list nor null, or an element fails to read.
  QCoro::Task<QList<StagedWatchRecording>> listStagedTransfers() override;
  QCoro::Task<void> markTransferUploaded(QString recordingId) override;
  // A null answer counts as false.
  QCoro::Task<bool> sendWatchAck(QString nodeId, QString recordingId, QString sourceChecksum,
                                 QString status) override;
  // A null answer is the default status.
  QCoro::Task<WatchConnectionStatusDto> getWatchConnectionStatus() override;
  // Sends {node_id} when a node id is known, an empty map otherwise.
  QCoro::Task<bool> requestWatchSync(std::optional<QString> nodeId) override;
  // Events that are not maps, or maps that do not read as a recording, are skipped; stream
  // errors are logged and the stream stays open.
  std::shared_ptr<StagedRecordingSubscription> watchStagedEvents(
      StagedRecordingCallback onRecording) override;

private:
  MethodChannel m_methods;
  EventChannel m_events;
};

}  // namespace kivo
