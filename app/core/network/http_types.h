#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace kivo {

// Query parameters in the order they go on the wire (some servers and signatures care, and
// a sorted map would silently reorder them).
using QueryParameters = std::vector<std::pair<QString, QString>>;

// Request headers in order. Names compare case-insensitively; see setHeader.
using HttpHeaders = std::vector<std::pair<QString, QString>>;

// Sets `name` to `value`: an existing header of the same name in any letter case is replaced
// in place (taking the new spelling), otherwise the header is appended.
void setHeader(HttpHeaders& headers, const QString& name, const QString& value);
// The value of `name` in any letter case, or none.
[[nodiscard]] std::optional<QString> headerValue(const HttpHeaders& headers, const QString& name);

// One answer as it came off the wire: any status, the raw body.
struct HttpResponse {
  int status = 0;
  QByteArray body;

  [[nodiscard]] bool isSuccess() const noexcept { return status >= 200 && status <= 299; }
};

// How `_sendJson` sends one request.
struct SendJsonOptions {
  QueryParameters queryParameters = {};
  // Replace the standard headers of the same name, except Authorization on authorised calls.
  HttpHeaders extraHeaders = {};
  // Encoded as JSON text; none sends no body and no Content-Type.
  std::optional<nlohmann::ordered_json> body = std::nullopt;
  bool requiresAuth = true;
  // Renew the session once and send again when the server answers 401 TOKEN_REVOKED.
  bool retryOnTokenRevoked = true;
};

}  // namespace kivo
