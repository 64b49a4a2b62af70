#include "core/errors/kivo_api_exception.h"

namespace kivo {

namespace {
QString textForm(ErrorCode code, int status, const QString& message, const QString& requestId,
                 bool retryable) {
  return QStringLiteral("KivoApiException(%1, status=%2, retryable=%3, requestId=%4): %5")
      .arg(error_code::wireName(code))
      .arg(status)
      .arg(retryable ? QStringLiteral("true") : QStringLiteral("false"), requestId, message);
}
}  // namespace

KivoApiException::KivoApiException(ErrorCode code, int status, QString message, QString requestId,
                                   bool retryable, std::optional<nlohmann::ordered_json> details)
    : KivoError(textForm(code, status, message, requestId, retryable)),
      m_code(code),
      m_status(status),
      m_message(std::move(message)),
      m_requestId(std::move(requestId)),
      m_retryable(retryable),
      m_details(std::move(details)) {}

}  // namespace kivo
