#pragma once

#include "features/recorder/recording_session_summary.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

namespace kivo::cli {

// The app's recovery road for one session, without the upload: finalise it, trim its silences
// into the private audio folder (removed once packed) and pack `outputM4a` (from the chunks
// when trimming kept nothing), through the same registry entries the app reads
// (the app's own database).
// Returns the summary, the trim and the pack as one JSON object.
QCoro::Task<nlohmann::ordered_json> finalizeAndPack(QString sessionId, QString workspaceId,
                                                    QString outputM4a);

// The summary of a stopped or finalised session as the CLI prints it.
[[nodiscard]] nlohmann::ordered_json summaryJson(const RecordingSessionSummary& summary);

}  // namespace kivo::cli
