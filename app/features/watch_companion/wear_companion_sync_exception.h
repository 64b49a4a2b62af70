#pragma once

#include "core/errors/kivo_error.h"

#include <QString>

namespace kivo {

// A staged watch recording that cannot be ingested as it is (bad checksum, missing file).
class WearCompanionSyncException final : public KivoError {
public:
  WearCompanionSyncException(const QString& message, const QString& recordingId)
      : KivoError(QStringLiteral("WearCompanionSyncException(%1): %2").arg(recordingId, message)),
        m_message(message),
        m_recordingId(recordingId) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }
  [[nodiscard]] const QString& recordingId() const noexcept { return m_recordingId; }

private:
  QString m_message;
  QString m_recordingId;
};

}  // namespace kivo
