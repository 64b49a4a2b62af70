/*
 * Builds the client's API exception from a decoded error answer. The body is first tested for an
 * `error` object; without one a fixed contract message is used, otherwise each field is read on
 * its own and replaced by a default if it is missing or mistyped. The constructor then composes
 * the text form for the base class and keeps the separate values for callers.
 */
#include "core/errors/kivo_api_exception.h"

namespace kivo {

namespace {
// The last three values go into one arg() call, which replaces their markers in a single pass;
// chained calls would treat a "%5" inside a request id as a marker and put the message there.
QString textForm(ErrorCode code, int status, const QString& message, const QString& requestId,
                 bool retryable) {
  return QStringLiteral("KivoApiException(%1, status=%2, retryable=%3, requestId=%4): %5")
      .arg(error_code::wireName(code))
      .arg(status)
      .arg(retryable ? QStringLiteral("true") : QStringLiteral("false"), requestId, message);
}

using Json = nlohmann::ordered_json;

// The keys of the error object are read leniently: an error answer must always turn into an
// exception, never into a type error about the error itself.
std::optional<QString> stringAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

KivoApiException KivoApiException::fromJson(const nlohmann::ordered_json& body, int status) {
  const auto error = body.is_object() ? body.find("error") : body.end();
  if (!body.is_object() || error == body.end() || !error->is_object()) {
    return KivoApiException(
        ErrorCode::unknown, status,
        QStringLiteral("Respons error tidak sesuai kontrak StandardErrorResponse."),
        QStringLiteral("req_unknown"), status >= 500);
  }
  const Json& fields = *error;
  std::optional<Json> details;
  // An empty details object counts as none, so a caller that finds details has at least one key to
  // read.
  if (const auto it = fields.find("details");
      it != fields.end() && it->is_object() && !it->empty()) {
    details = *it;
  }
  // Here the status has no say: a 503 whose error object lacks `retryable` is not retryable, while
  // a 503 without an error object is.
  const auto retryable = fields.find("retryable");
  return KivoApiException(
      error_code::fromWireName(stringAt(fields, "code")), status,
      stringAt(fields, "message").value_or(QStringLiteral("Terjadi kesalahan API.")),
      stringAt(fields, "request_id").value_or(QStringLiteral("req_unknown")),
      retryable != fields.end() && retryable->is_boolean() && retryable->get<bool>(),
      std::move(details));
}

// The base is initialised before the members, so textForm reads message and requestId before they
// are moved from.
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
