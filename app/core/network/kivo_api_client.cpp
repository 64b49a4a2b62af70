#include "core/network/kivo_api_client.h"

#include "core/async/lifetime_guard.h"
#include "core/auth/token_storage.h"
#include "core/errors/kivo_error.h"
#include "core/network/api_base_url.h"
#include "core/network/json_body.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QTemporaryFile>

namespace kivo {

namespace {

using Json = nlohmann::ordered_json;

// Explicit ASCII ranges keep the result independent of the locale; the bytes of a multi-byte UTF-8
// character match none of them, whether char is signed or not.
bool isUnreservedSegmentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Common rule for 2xx answers: an object is the result, an empty body, an array or a
// scalar give an empty object, and anything that is not UTF-8 JSON is a format error.
Json decodeSuccessBody(const HttpResponse& response) {
  // Tested before parsing, because zero bytes are not valid JSON and would end in the format error
  // below.
  if (response.body.isEmpty()) return Json::object();
  std::optional<Json> parsed = parseJsonBody(response.body);
  if (!parsed) {
    throw FormatException(QStringLiteral("The server's answer (HTTP %1) is not valid UTF-8 JSON.")
                              .arg(response.status));
  }
  if (!parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// Raised by a coroutine that resumes after its client is gone, since touching a member from there
// on would read freed memory.
[[noreturn]] void throwClientGone() {
  throw StateError(QStringLiteral("The API client was destroyed while a request was running."));
}

}  // namespace

KivoApiClient::KivoApiClient(const QString& baseUrl, std::shared_ptr<QNetworkAccessManager> http,
                             std::shared_ptr<TokenStorage> tokenStorage, QObject* parent)
    : QObject(parent), m_http(std::move(http)), m_tokenStorage(std::move(tokenStorage)) {
  QString trimmed = baseUrl;
  if (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  if (auto problem = apiBaseUrlProblem(trimmed)) {
    throw ArgumentError(QStringLiteral("baseUrl"), *problem);
  }
  m_baseUrl = QUrl(trimmed, QUrl::StrictMode);
  if (!m_http) throw ArgumentError(QStringLiteral("http"), QStringLiteral("no HTTP client"));
  if (!m_tokenStorage) {
    throw ArgumentError(QStringLiteral("tokenStorage"), QStringLiteral("no token storage"));
  }
}

KivoApiClient::~KivoApiClient() = default;

QUrl KivoApiClient::_endpoint(const QString& path, const QueryParameters& query) const {
  const QString relative = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
  QUrl url = m_baseUrl;
  // Tolerant mode keeps the %XX escapes of _pathSegment as they are.
  url.setPath(m_baseUrl.path(QUrl::FullyEncoded) + relative, QUrl::TolerantMode);
  // Runs on the assembled path, base prefix included, because an encoded dot segment is
  // recognisable only after the URL has normalised it. Only whole segments count, so "a..b"
  // passes.
  const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
  for (const QString& segment : segments) {
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
      throw ArgumentError(QStringLiteral("path"),
                          QStringLiteral("a \".\" or \"..\" segment would address another "
                                         "resource"));
    }
  }
  if (query.empty()) {
    // A null string removes the query; an empty but non-null one would leave a bare "?" at the
    // end.
    url.setQuery(QString());
  } else {
    QByteArray encoded;
    for (const auto& [key, value] : query) {
      if (!encoded.isEmpty()) encoded += '&';
      // Separators inside keys and values are escaped too, so the value "a&b" goes out as a%26b
      // instead of starting a second parameter.
      encoded += QUrl::toPercentEncoding(key);
      encoded += '=';
      encoded += QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
  }
  return url;
}

QString KivoApiClient::_pathSegment(const QString& id) {
  // Whole-segment dots would be resolved as "this" and "parent" directory.
  if (id == QLatin1String(".")) return QStringLiteral("%2E");
  if (id == QLatin1String("..")) return QStringLiteral("%2E%2E");
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = id.toUtf8();
  QString out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    if (isUnreservedSegmentByte(c)) {
      out += QLatin1Char(c);
    } else {
      // A negative char would give a negative index into kHex, hence the unsigned copy. For "é"
      // the bytes C3 A9 become %C3%A9.
      const auto byte = static_cast<unsigned char>(c);
      out += QLatin1Char('%');
      out += QLatin1Char(kHex[byte >> 4]);
      out += QLatin1Char(kHex[byte & 0x0F]);
    }
  }
  return out;
}

QCoro::Task<Json> KivoApiClient::_sendJson(QString method, QString path, SendJsonOptions options) {
  // Taken before the first suspension. The client may be destroyed during a co_await, so the guard
  // is checked after each one that has further work to do.
  const LifetimeGuard guard(this);
  HttpHeaders headers{{QStringLiteral("Accept"), QStringLiteral("application/json")}};
  if (options.body) {
    setHeader(headers, QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  }
  for (const auto& [name, value] : options.extraHeaders) setHeader(headers, name, value);

  if (options.requiresAuth) {
    // This copy keeps the storage alive while read() is suspended, even if the client goes away
    // meanwhile.
    std::shared_ptr<TokenStorage> storage = m_tokenStorage;
    const std::optional<AuthCredentials> credentials = co_await storage->read();
    if (guard.isGone()) throwClientGone();
    // Without a token nothing is sent: the caller gets a locally made 401, which leaves before the
    // renewal logic below and so triggers no refresh.
    if (!credentials || credentials->accessToken.isEmpty()) {
      throw KivoApiException(ErrorCode::unauthorized, 401,
                             QStringLiteral("Sesi autentikasi belum tersedia."),
                             QStringLiteral("req_local_auth"), false);
    }
    // Set after the extra headers, so an Authorization entry among them is overwritten by the
    // session's token.
    setHeader(headers, QStringLiteral("Authorization"),
              QStringLiteral("Bearer ") + credentials->accessToken);
  }

  const QUrl url = _endpoint(path, options.queryParameters);
  std::optional<QByteArray> body;
  // Encoding leaves options.body intact, because a resend after renewal encodes it again.
  if (options.body) body = QByteArray::fromStdString(options.body->dump());

  const HttpResponse response = co_await _dispatch(method, url, headers, body);
  if (guard.isGone()) throwClientGone();
  if (response.isSuccess()) co_return decodeSuccessBody(response);

  KivoApiException error = _decodeHttpError(response.status, response.body);
  // Status and decoded code must both match; a 401 with a different code is thrown as it stands,
  // without a refresh.
  const bool renew = options.requiresAuth && options.retryOnTokenRevoked &&
                     response.status == 401 && error.code() == ErrorCode::tokenRevoked;
  if (!renew) throw error;

  // If the refresh fails, its exception leaves this call in place of the 401.
  co_await refreshSession();
  if (guard.isGone()) throwClientGone();
  SendJsonOptions again = std::move(options);
  again.requiresAuth = true;
  // Ends the recursion after one resend: a second revoked answer is thrown. The resend reads the
  // credentials from storage again, so the refresh must have stored them before it returns.
  again.retryOnTokenRevoked = false;
  co_return co_await _sendJson(method, path, std::move(again));
}

QCoro::Task<HttpResponse> KivoApiClient::_sendRaw(QString method, QString url, HttpHeaders headers,
                                                  std::optional<QByteArray> body,
                                                  AnswerLimits limits,
                                                  UploadProgressCallback onUploadProgress) {
  const QUrl target(url, QUrl::StrictMode);
  const QString scheme = target.scheme();
  if (!target.isValid() || target.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    throw ArgumentError(QStringLiteral("url"),
                        QStringLiteral("not an absolute http(s) URL with a host"));
  }
  HttpResponse response =
      co_await _dispatch(method, target, headers, body, limits, std::move(onUploadProgress));
  if (!response.isSuccess()) throw _decodeHttpError(response.status, response.body);
  co_return response;
}

QCoro::Task<void> KivoApiClient::uploadToPresignedUrl(QByteArray bytes, QString url,
                                                      UploadProgressCallback onProgress) {
  // The object store signs the upload; our own headers beyond the content type have no
  // business there (and an Authorization header would leak the session to it).
  HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("audio/mp4")}};
  const QString method = QStringLiteral("PUT");
  std::optional<QByteArray> body = std::move(bytes);
  const AnswerLimits limits;
  co_await _sendRaw(method, url, headers, body, limits, std::move(onProgress));
}

QCoro::Task<QString> KivoApiClient::downloadText(QString url) {
  const QString method = QStringLiteral("GET");
  const HttpHeaders headers;
  const std::optional<QByteArray> body;
  AnswerLimits limits;
  limits.maxBodyBytes = kMaxTextDownloadBytes;
  const HttpResponse response = co_await _sendRaw(method, url, headers, body, limits);
  QStringDecoder decoder(QStringDecoder::Utf8);
  // decode() converts lazily, when its result is assigned to a QString, so the error flag below is
  // meaningful only after this line. Invalid bytes do not stop the decoder; they only set that
  // flag.
  QString text = decoder.decode(response.body);
  if (decoder.hasError()) {
    throw FormatException(QStringLiteral("The downloaded text is not valid UTF-8."));
  }
  co_return text;
}

QCoro::Task<std::unique_ptr<QTemporaryFile>> KivoApiClient::downloadToTemporaryFile(
    QString url, qint64 maxBytes) {
  // QTemporaryFile creates the file 0600 with O_EXCL under a fresh random name.
  auto file =
      std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kivo-download-XXXXXX"));
  if (!file->open()) {
    throw FileSystemException(QStringLiteral("Cannot create"), file->fileTemplate(),
                              file->errorString());
  }
  const QString method = QStringLiteral("GET");
  const HttpHeaders headers;
  const std::optional<QByteArray> body;
  AnswerLimits limits;
  limits.maxBodyBytes = maxBytes;
  // A borrowed pointer: `file` in this coroutine's frame keeps ownership and outlives the awaited
  // transfer.
  limits.sink = file.get();
  // On any failure the file goes with `file`, whatever it holds by then.
  (void)co_await _sendRaw(method, url, headers, body, limits);
  // Flushing brings out write errors still hidden in the buffer, and seeking back lets the caller
  // read from the first byte.
  if (!file->flush() || !file->seek(0)) {
    throw FileSystemException(QStringLiteral("Cannot write"), file->fileName(),
                              file->errorString());
  }
  co_return file;
}

}  // namespace kivo
