/*
 * Wires the watch feature together: the bridge is built on the messenger, and the sync service on
 * that bridge and on services from other features. Reading the service provider pulls in the rest
 * through the registry.
 */
#include "features/watch_companion/watch_companion_providers.h"

#include "core/channels/binary_messenger.h"
#include "core/providers/core_providers.h"
#include "core/sync/note_sync_providers.h"
#include "features/recorder/recorder_providers.h"
#include "features/watch_companion/method_channel_wear_companion_bridge.h"
#include "features/watch_companion/wear_companion_sync_service.h"

namespace kivo {

// The bridge receives a bare pointer and does not keep the messenger alive, so the messenger must
// outlive it.
const Provider<WearCompanionChannelBridge> wearCompanionChannelBridgeProvider{
    "wearCompanionChannelBridgeProvider",
    [](ServiceRegistry& registry) -> std::shared_ptr<WearCompanionChannelBridge> {
      return std::make_shared<MethodChannelWearCompanionBridge>(
          registry.read(binaryMessengerProvider).get());
    },
};

// The last function disposes of the service at teardown.
const Provider<WearCompanionSyncService> wearCompanionSyncServiceProvider{
    "wearCompanionSyncServiceProvider",
    [](ServiceRegistry& registry) {
      return std::make_shared<WearCompanionSyncService>(
          registry.read(wearCompanionChannelBridgeProvider),
          registry.read(sileroVadServiceProvider), registry.read(nativeAudioRemuxerProvider),
          registry.read(noteSyncEngineProvider));
    },
    [](WearCompanionSyncService& service) { service.dispose(); },
};

}  // namespace kivo
