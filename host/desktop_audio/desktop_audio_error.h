#pragma once

#include <QString>

#include <stdexcept>

namespace kivo::host {

// A failure of the desktop-audio plug-in, already carrying the channel's error code
// ("SCK_ENUM_ERROR", "TARGET_PROCESS_NOT_FOUND", "MIC_START_FAILED", …) and the message the
// app library shows. Thrown by the capture pieces and answered as a channel error by the plug-in.
class DesktopAudioError final : public std::runtime_error {
public:
  DesktopAudioError(QString code, QString message)
      : std::runtime_error(message.toStdString()), m_code(std::move(code)),
        m_message(std::move(message)) {}

  [[nodiscard]] const QString& code() const { return m_code; }
  [[nodiscard]] const QString& message() const { return m_message; }

private:
  QString m_code;
  QString m_message;
};

}  // namespace kivo::host
