#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class NoteSyncEngine;

// The one sync engine, over the local store and the API client, with the default
// idempotency-key generator.
extern const Provider<NoteSyncEngine> noteSyncEngineProvider;

}  // namespace kivo
