#pragma once

#include "core/providers/service_registry.h"
#include "core/sync/note_sync_engine.h"

namespace kivo {

class NoteSyncScheduler;

// The one sync engine, over the local store and the API client, with the default
// idempotency-key generator. The recorder sheet, the home, the watch ingest and the
// scheduler all share it, so its per-note single flight covers them all.
extern const Provider<NoteSyncEngine> noteSyncEngineProvider;

// Packs an owed upload's recording session again when its M4A vanished. Built by the
// recorder feature (its finishing road does the packing); the scheduler reads it.
extern const Provider<PendingAudioRepacker> pendingAudioRepackerProvider;

// Packs a stopped recording that never reached the sync engine and makes it an owed upload.
// Built by the recorder feature, like the repacker; the scheduler reads it.
extern const Provider<StrandedRecordingFinisher> strandedRecordingFinisherProvider;

// The scheduler that resumes every owed upload and unfinished note, over the engine, the
// API client and the repacker. Built stopped: the app starts it (start()) once signed in;
// kivo-cli drives passes itself. Stopped when the registry disposes of it.
extern const Provider<NoteSyncScheduler> noteSyncSchedulerProvider;

}  // namespace kivo
