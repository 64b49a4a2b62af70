#include "core/network/kivo_api_client.h"

#include "core/network/json_body.h"

namespace kivo {

KivoApiException KivoApiClient::_decodeHttpError(int status, const QByteArray& body) {
  // Bodies that are not a JSON object are typically HTML or XML pages of a proxy, the
  // Worker runtime or the object store; only the status says anything useful then.
  const std::optional<nlohmann::ordered_json> parsed = parseJsonBody(body);
  if (!parsed || !parsed->is_object()) {
    return KivoApiException(
        ErrorCode::unknown, status, QStringLiteral("HTTP %1 error from Worker.").arg(status),
        QStringLiteral("req_http_%1").arg(status), status == 429 || status >= 500);
  }
  return KivoApiException::fromJson(*parsed, status);
}

}  // namespace kivo
