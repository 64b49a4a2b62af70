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

// Creates, uploads and processes the note; returns {"result": …, "note": <local row>}.
QCoro::Task<nlohmann::ordered_json> syncAndDescribe(std::shared_ptr<ServiceRegistry> registry,
                                                    RecordingUpload upload);

// The finishing road of a stopped session, as the recorder sheet takes it (without a window):
// trims into <session>_trimmed.aac and packs <session>.m4a, both in the temporary directory,
// then syncs with the session's own source type. Returns syncAndDescribe's object plus
// "m4a_path", "duration_sec" and "original_duration_sec".
QCoro::Task<nlohmann::ordered_json> processAndSync(std::shared_ptr<ServiceRegistry> registry,
                                                   RecordingSessionSummary summary,
                                                   QString workspaceId);

}  // namespace kivo::cli
