#pragma once

#include "core/errors/kivo_error.h"

#include <QString>

namespace kivo {

// The host cannot capture the audio a recording needs (no capture plug-in, a failed start,
// no frame stream). Raised before anything is recorded, so the user never ends up with a
// session that holds only silence.
class AudioCaptureUnavailableException final : public KivoError {
public:
  explicit AudioCaptureUnavailableException(const QString& message)
      : KivoError(QStringLiteral("AudioCaptureUnavailableException: ") + message),
        m_message(message) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  QString m_message;
};

}  // namespace kivo
