#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;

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

// How far a request body has gone out: bytes sent so far and the whole body's size (0 or -1
// while Qt does not know it yet). Called on the thread that sent the request, as bytes move.
using UploadProgressCallback = std::function<void(qint64 sent, qint64 total)>;

// What one answer may weigh. Caps are enforced while the body arrives: a Content-Length
// beyond the cap stops the transfer before any of the body is read, and a body without one
// is stopped as soon as its running count passes the cap.
inline constexpr qint64 kMaxJsonAnswerBytes = 16LL * 1024 * 1024;
// Error answers carry a short JSON object; a longer one is cut here (it is then decoded as
// an answer that is not the standard error shape).
inline constexpr qint64 kMaxErrorBodyBytes = 64LL * 1024;
// A text fetched whole into memory (downloadText).
inline constexpr qint64 kMaxTextDownloadBytes = 64LL * 1024 * 1024;
// A transcript streamed to a file (downloadToTemporaryFile).
inline constexpr qint64 kMaxTranscriptDownloadBytes = 256LL * 1024 * 1024;

// How much of a successful (2xx) answer `_dispatch` accepts, and where its body goes.
struct AnswerLimits {
  qint64 maxBodyBytes = kMaxJsonAnswerBytes;
  // When set, a 2xx body is written here as it arrives and HttpResponse::body stays empty;
  // an error body is still collected (up to kMaxErrorBodyBytes) for decoding.
  QIODevice* sink = nullptr;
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
