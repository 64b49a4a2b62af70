#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class WearCompanionChannelBridge;
class WearCompanionSyncService;

// The watch companion over the app's messenger; an empty companion where the host serves
// no handler on its channels.
extern const Provider<WearCompanionChannelBridge> wearCompanionChannelBridgeProvider;
// The watch ingest over the bridge, the silence trimmer, the remuxer and the sync engine;
// its event subscription is cancelled at teardown.
extern const Provider<WearCompanionSyncService> wearCompanionSyncServiceProvider;

}  // namespace kivo
