#pragma once

#include <QString>

#include <stdexcept>

namespace kivo::host {

// A failure of the voice-activity plug-in, carrying the channel's error code ("BAD_ARGS",
// "UNSUPPORTED_SAMPLE_RATE", "AAC_DECODE_FAILED", "VAD_FAILED") and its message. The plug-in
// answers it as a platform error, on which the app falls back to its payload heuristic.
class VoiceActivityError final : public std::runtime_error {
public:
  VoiceActivityError(QString code, QString message)
      : std::runtime_error(message.toStdString()),
        m_code(std::move(code)),
        m_message(std::move(message)) {}

  [[nodiscard]] const QString& code() const { return m_code; }
  [[nodiscard]] const QString& message() const { return m_message; }

private:
  QString m_code;
  QString m_message;
};

}  // namespace kivo::host
