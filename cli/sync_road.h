#pragma once

#include "core/models/note_enums.h"
#include "core/providers/service_registry.h"
#include "features/recorder/recording_session_summary.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace kivo::cli {

// One recording to turn into a server note, as the sync engine takes it.
struct SyncRequest {
  QString audioPath;
  QString title;
  QString workspaceId;
  qint64 durationSec = 0;
  qint64 originalDurationSec = 0;
  std::optional<QString> offsetMapJson;
  std::optional<QString> gapsJson;
  NoteSourceType sourceType = NoteSourceType::mic;
};

// Pairs this device with a phone, printing the pairing URI on stderr; the session lives in
// the registry's token storage for as long as the registry.
QCoro::Task<void> pairWithPhone(std::shared_ptr<ServiceRegistry> registry);

// Creates, uploads and processes the note; returns {"result": …, "note": <local row>}.
QCoro::Task<nlohmann::ordered_json> syncAndDescribe(std::shared_ptr<ServiceRegistry> registry,
                                                    SyncRequest request);

// The recorder sheet's processing road for a stopped session, without a window: trim its
// silences into <session>_trimmed.aac, pack <session>.m4a (both in the temporary directory;
// the chunks themselves when trimming kept nothing), then sync with the offset map and the
// gaps. Upload duration = the packed duration, or the recorded total rounded up to whole
// seconds when that is 0; original duration = the recorded total rounded up.
QCoro::Task<nlohmann::ordered_json> processAndSync(std::shared_ptr<ServiceRegistry> registry,
                                                   RecordingSessionSummary summary,
                                                   QString workspaceId, NoteSourceType source);

}  // namespace kivo::cli
