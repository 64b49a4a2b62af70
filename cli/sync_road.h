#pragma once

#include "core/providers/service_registry.h"
#include "features/recorder/recording_finisher.h"
#include "features/recorder/recording_session_summary.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace kivo::cli {

// Pairs this device with a phone, printing the pairing URI on stderr. The session goes to the
// registry's token storage: the desktop's secret store, where the next command finds it
// (without one the library says once on stderr that the session ends with the command).
QCoro::Task<void> pairWithPhone(std::shared_ptr<ServiceRegistry> registry);

// Signs this device out: forgets the stored session. Whether a session was stored.
QCoro::Task<bool> unpairDevice(std::shared_ptr<ServiceRegistry> registry);

// How far a sync command goes.
struct SyncWaitOptions {
  // Keep going (with the scheduler's back-off in between) until the note is ready or a
  // failure is not retryable; false: return after the first attempt with the note's state.
  bool wait = true;
};

// Every stage attempt of the registry's sync engine is printed on stderr as a JSON line
// ({"event":"stage",…}) while an object of this lives.
class StageProgressPrinter final {
public:
  explicit StageProgressPrinter(std::shared_ptr<ServiceRegistry> registry);
  ~StageProgressPrinter();
  StageProgressPrinter(const StageProgressPrinter&) = delete;
  StageProgressPrinter& operator=(const StageProgressPrinter&) = delete;

private:
  std::shared_ptr<NoteSyncEngine> m_engine;
  int m_id = 0;
};

// Records the file as an owed upload, then creates, uploads and processes the note (see
// SyncWaitOptions); returns {"result": …, "note": <local row>}. A failure that is not
// retryable is thrown as it is.
QCoro::Task<nlohmann::ordered_json> syncAndDescribe(std::shared_ptr<ServiceRegistry> registry,
                                                    RecordingUpload upload,
                                                    SyncWaitOptions options = {});

// The finishing road of a stopped session, as the recorder sheet takes it (without a window):
// trims and packs into the app data directory's audio folder, then syncs with the session's
// own source type (see SyncWaitOptions). Returns syncAndDescribe's object plus "m4a_path",
// "duration_sec" and "original_duration_sec".
QCoro::Task<nlohmann::ordered_json> processAndSync(std::shared_ptr<ServiceRegistry> registry,
                                                   RecordingSessionSummary summary,
                                                   QString workspaceId,
                                                   SyncWaitOptions options = {});

// One scheduler pass over everything owed (every workspace, or `workspaceId`); with
// options.wait, passes with back-off in between until every note touched is ready or
// refused. Returns the report as JSON.
QCoro::Task<nlohmann::ordered_json> resumeOwedSyncs(std::shared_ptr<ServiceRegistry> registry,
                                                    std::optional<QString> workspaceId,
                                                    SyncWaitOptions options = {});

}  // namespace kivo::cli
