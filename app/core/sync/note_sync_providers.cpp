#include "core/sync/note_sync_providers.h"

#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/sync/note_sync_scheduler.h"

namespace kivo {

const Provider<NoteSyncEngine> noteSyncEngineProvider{
    "noteSyncEngineProvider",
    [](ServiceRegistry& registry) {
      auto database = registry.read(localDatabaseProvider);
      auto api = registry.read(kivoApiClientProvider);
      return std::make_shared<NoteSyncEngine>(std::move(database), std::move(api),
                                              &NoteSyncEngine::_defaultKeyGen);
    },
};

const Provider<NoteSyncScheduler> noteSyncSchedulerProvider{
    "noteSyncSchedulerProvider",
    [](ServiceRegistry& registry) {
      auto engine = registry.read(noteSyncEngineProvider);
      auto repacker = registry.read(pendingAudioRepackerProvider);
      auto scheduler = std::make_shared<NoteSyncScheduler>(
          std::move(engine), repacker ? *repacker : PendingAudioRepacker());
      if (auto finisher = registry.read(strandedRecordingFinisherProvider))
        scheduler->setStrandedRecordingFinisher(*finisher);
      return scheduler;
    },
    [](NoteSyncScheduler& scheduler) { scheduler.stop(); },
};

}  // namespace kivo
