#pragma once

#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>

namespace kivo {
class LocalKivoDatabase;
}

namespace kivo::cli {

// The app's recovery road for one session: finalise it, trim its silences into
// <session>_recovered_trimmed.aac in the temporary directory and pack the result into
// `outputM4a`. Returns the summary, the trim and the pack as one JSON object.
QCoro::Task<nlohmann::ordered_json> finalizeAndPack(std::shared_ptr<LocalKivoDatabase> database,
                                                    QString sessionId, QString workspaceId,
                                                    QString outputM4a);

}  // namespace kivo::cli
