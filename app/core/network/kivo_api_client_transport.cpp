#include "core/network/kivo_api_client.h"

#include "core/errors/kivo_error.h"
#include "core/network/network_logging.h"

#include <QCoro/QCoroFuture>
#include <QFileDevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace kivo {

namespace {

bool isSupportedMethod(const QString& verb) {
  static const QStringList kMethods{QStringLiteral("GET"), QStringLiteral("POST"),
                                    QStringLiteral("PUT"), QStringLiteral("PATCH"),
                                    QStringLiteral("DELETE")};
  return kMethods.contains(verb);
}

// QNetworkReply reports HTTP error statuses as errors too (404 → ContentNotFoundError, ...).
// Only failures below the content and protocol ranges (connection, socket, TLS, proxy) and
// a broken protocol exchange mean that no usable answer arrived.
bool isTransportFailure(QNetworkReply::NetworkError error) {
  const int code = static_cast<int>(error);
  return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure ||
         error == QNetworkReply::ProtocolUnknownError;
}

bool breaksHeaderLine(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
         text.contains(QChar(0));
}

QNetworkRequest buildRequest(const QUrl& url, const HttpHeaders& headers) {
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) {
    // A line break would end the header on the wire and start one of the caller's making.
    // The value stays out of the message: it may be a secret.
    if (name.isEmpty() || breaksHeaderLine(name) || breaksHeaderLine(value)) {
      throw ArgumentError(
          QStringLiteral("headers"),
          QStringLiteral("header \"%1\" is empty or holds a line break")
              .arg(QString(name).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'))));
    }
    request.setRawHeader(name.toUtf8(), value.toUtf8());
  }
  // The API is stateless with bearer tokens: no cookies either way, and no credentials that
  // Qt cached from an earlier authentication challenge.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  // Qt repeats every raw header on a redirect; never carry the bearer token to another origin.
  if (headerValue(headers, QStringLiteral("Authorization"))) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
  }
  return request;
}

constexpr qint64 kReadBufferBytes = 1024 * 1024;

QString byteSizeText(qint64 bytes) {
  constexpr qint64 kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return QStringLiteral("%1 MiB").arg(bytes / kMiB);
  if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KiB").arg(bytes / 1024);
  return QStringLiteral("%1 bytes").arg(bytes);
}

// The start of an error body for a log line: at most 200 bytes, control characters shown as
// "?", so a hostile body can neither flood the log nor forge lines in it.
QString logExcerpt(const QByteArray& body) {
  constexpr qsizetype kExcerptBytes = 200;
  QByteArray excerpt = body.left(kExcerptBytes);
  for (char& c : excerpt) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  QString text = QString::fromUtf8(excerpt);
  if (body.size() > kExcerptBytes) {
    text += QStringLiteral("… (%1 bytes)").arg(body.size());
  }
  return text;
}

// The body of one answer as it arrives, held to its cap. Lives on the reply's thread (the
// UI thread); the reply's signals are its only callers.
struct Receiving {
  explicit Receiving(AnswerLimits l) : limits(l) {}

  AnswerLimits limits;
  int status = 0;
  QByteArray body;
  qint64 received = 0;
  // A 2xx body passed its cap: the transfer was stopped and the answer is refused.
  bool tooLarge = false;
  // An error body passed kMaxErrorBodyBytes: the rest was not read.
  bool errorBodyCut = false;
  std::optional<QString> sinkError;
  QString sinkName;

  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
  [[nodiscard]] bool stopped() const { return tooLarge || errorBodyCut || sinkError; }
  [[nodiscard]] qint64 cap() const { return success() ? limits.maxBodyBytes : kMaxErrorBodyBytes; }

  void readStatus(const QNetworkReply& reply) {
    const QVariant value = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (value.isValid()) status = value.toInt();
  }

  // Called when the headers arrive: a declared length beyond the cap ends it here.
  void checkAnnouncedLength(QNetworkReply& reply) {
    if (stopped()) return;
    readStatus(reply);
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() <= cap()) return;
    if (success()) {
      tooLarge = true;
    } else {
      errorBodyCut = true;
    }
    reply.abort();
  }

  // Drains what Qt has buffered, counting every byte against the cap.
  void consume(QNetworkReply& reply) {
    if (stopped()) return;
    readStatus(reply);
    const QByteArray chunk = reply.read(reply.bytesAvailable());
    if (chunk.isEmpty()) return;
    received += chunk.size();
    if (received > cap()) {
      if (success()) {
        tooLarge = true;
        body.clear();
      } else {
        body.append(chunk.constData(), chunk.size() - (received - cap()));
        errorBodyCut = true;
      }
      reply.abort();
      return;
    }
    if (success() && limits.sink != nullptr) {
      if (limits.sink->write(chunk) != chunk.size()) {
        sinkError = limits.sink->errorString();
        if (auto* file = qobject_cast<QFileDevice*>(limits.sink)) sinkName = file->fileName();
        reply.abort();
      }
      return;
    }
    body.append(chunk);
  }
};

}  // namespace

QCoro::Task<HttpResponse> KivoApiClient::_dispatch(QString method, QUrl url, HttpHeaders headers,
                                                   std::optional<QByteArray> body,
                                                   AnswerLimits limits,
                                                   UploadProgressCallback onUploadProgress) {
  const QString verb = method.toUpper();
  if (!isSupportedMethod(verb)) {
    throw UnsupportedError(QStringLiteral("Unsupported HTTP method: ") + method);
  }
  // Our own reference keeps the manager, the parent of the reply, alive until the reply is
  // deleted below, whatever happens to the client meanwhile.
  const std::shared_ptr<QNetworkAccessManager> http = m_http;
  if (http->property("kivo_closed").toBool()) {
    throw NetworkError(QStringLiteral("The HTTP client is closed; the app is shutting down."));
  }
  const std::chrono::milliseconds timeout = m_timeout;
  const std::chrono::milliseconds ceiling = std::max(m_ceiling, m_timeout);
  // The client may be gone when the answer arrives; only a live one reports reachability.
  const QPointer<KivoApiClient> self(this);

  const QNetworkRequest request = buildRequest(url, headers);
  std::unique_ptr<QNetworkReply> reply;
  if (verb == QLatin1String("GET")) {
    reply.reset(http->get(request));
  } else if (body) {
    reply.reset(http->sendCustomRequest(request, verb.toLatin1(), *body));
  } else if (verb != QLatin1String("DELETE")) {
    // A POST, PUT or PATCH without a body still says "Content-Length: 0": servers (and the
    // proxies in front of them) refuse one that gives no length at all (400 or 411).
    reply.reset(http->sendCustomRequest(request, verb.toLatin1(), QByteArray()));
  } else {
    reply.reset(http->sendCustomRequest(request, verb.toLatin1()));
  }
  qCDebug(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded);

  auto finishedPromise = std::make_shared<QPromise<void>>();
  finishedPromise->start();
  QFuture<void> finished = finishedPromise->future();
  auto timedOut = std::make_shared<bool>(false);
  QNetworkReply* const raw = reply.get();
  // Qt reads from the socket only as far as this buffer; we drain it on every readyRead.
  raw->setReadBufferSize(kReadBufferBytes);
  auto receiving = std::make_shared<Receiving>(limits);
  // Two clocks: the idle one starts again whenever bytes move either way; the ceiling never.
  auto* timer = new QTimer(raw);
  timer->setSingleShot(true);
  auto* ceilingTimer = new QTimer(raw);
  ceilingTimer->setSingleShot(true);
  const auto expire = [raw, timedOut] {
    if (raw->isFinished()) return;
    *timedOut = true;
    raw->abort();
  };
  QObject::connect(timer, &QTimer::timeout, raw, expire);
  QObject::connect(ceilingTimer, &QTimer::timeout, raw, expire);
  auto markFinished = [finishedPromise, timer, ceilingTimer, raw, receiving] {
    timer->stop();
    ceilingTimer->stop();
    receiving->consume(*raw);
    if (!finishedPromise->future().isFinished()) finishedPromise->finish();
  };
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                   [raw, receiving] { receiving->checkAnnouncedLength(*raw); });
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, receiving, timer, timeout] {
    receiving->consume(*raw);
    if (timer->isActive()) timer->start(timeout);
  });
  auto sentSoFar = std::make_shared<qint64>(0);
  QObject::connect(raw, &QNetworkReply::uploadProgress, raw,
                   [sentSoFar, timer, timeout, onUploadProgress = std::move(onUploadProgress)](
                       qint64 sent, qint64 total) {
                     if (sent <= *sentSoFar) return;
                     *sentSoFar = sent;
                     if (timer->isActive()) timer->start(timeout);
                     if (onUploadProgress) onUploadProgress(sent, total);
                   });
  QObject::connect(raw, &QNetworkReply::finished, raw, markFinished);
  if (raw->isFinished()) {
    markFinished();
  } else {
    timer->start(timeout);
    ceilingTimer->start(ceiling);
  }
  co_await finished;

  if (receiving->tooLarge) {
    // The server did answer: it is reachable, only this answer is refused.
    if (self) self->_noteReachability(true);
    qCWarning(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded)
                         << "answer larger than" << receiving->limits.maxBodyBytes
                         << "bytes: transfer stopped";
    throw NetworkError(
        QStringLiteral("The server's answer is larger than the %1 allowed for it; the transfer "
                       "was stopped.")
            .arg(byteSizeText(receiving->limits.maxBodyBytes)));
  }
  if (receiving->sinkError) {
    if (self) self->_noteReachability(true);
    throw FileSystemException(QStringLiteral("Cannot write"), receiving->sinkName,
                              *receiving->sinkError);
  }
  if (*timedOut) {
    if (self) self->_noteReachability(false);
    qCWarning(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "timed out";
    throw TimeoutError();
  }
  const QNetworkReply::NetworkError error = reply->error();
  const int status = receiving->status;
  if (receiving->errorBodyCut && status > 0) {
    // We stopped reading a long error body ourselves; what was kept is decoded as usual.
    qCWarning(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "->" << status
                         << "error body cut at" << kMaxErrorBodyBytes << "bytes";
  } else if (isTransportFailure(error) || status <= 0) {
    const QString description = error == QNetworkReply::NoError
                                    ? QStringLiteral("The answer carried no HTTP status.")
                                    : reply->errorString();
    qCWarning(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded)
                         << "failed:" << error;
    if (self) self->_noteReachability(false);
    throw NetworkError(description);
  }
  if (self) self->_noteReachability(true);
  HttpResponse response{status, std::move(receiving->body)};
  if (response.isSuccess()) {
    qCDebug(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "->"
                       << response.status;
  } else {
    qCDebug(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "->"
                       << response.status << logExcerpt(response.body);
  }
  co_return response;
}

void KivoApiClient::_noteReachability(bool answered) {
  if (answered == !m_unreachable) return;
  m_unreachable = !answered;
  if (answered) {
    qCInfo(lcNetwork) << "server reachable again";
    emit serverReachable();
  } else {
    emit serverLost();
  }
}

}  // namespace kivo
