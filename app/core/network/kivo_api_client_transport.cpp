#include "core/network/kivo_api_client.h"

#include "core/errors/kivo_error.h"
#include "core/network/network_logging.h"

#include <QCoro/QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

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

}  // namespace

QCoro::Task<HttpResponse> KivoApiClient::_dispatch(QString method, QUrl url, HttpHeaders headers,
                                                   std::optional<QByteArray> body) {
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
  // The client may be gone when the answer arrives; only a live one reports reachability.
  const QPointer<KivoApiClient> self(this);

  const QNetworkRequest request = buildRequest(url, headers);
  std::unique_ptr<QNetworkReply> reply;
  if (verb == QLatin1String("GET")) {
    reply.reset(http->get(request));
  } else if (body) {
    reply.reset(http->sendCustomRequest(request, verb.toLatin1(), *body));
  } else {
    reply.reset(http->sendCustomRequest(request, verb.toLatin1()));
  }
  qCDebug(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded);

  auto finishedPromise = std::make_shared<QPromise<void>>();
  finishedPromise->start();
  QFuture<void> finished = finishedPromise->future();
  auto timedOut = std::make_shared<bool>(false);
  QNetworkReply* const raw = reply.get();
  auto* timer = new QTimer(raw);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, raw, [raw, timedOut] {
    if (raw->isFinished()) return;
    *timedOut = true;
    raw->abort();
  });
  auto markFinished = [finishedPromise, timer] {
    timer->stop();
    if (!finishedPromise->future().isFinished()) finishedPromise->finish();
  };
  QObject::connect(raw, &QNetworkReply::finished, raw, markFinished);
  if (raw->isFinished()) {
    markFinished();
  } else {
    timer->start(timeout);
  }
  co_await finished;

  if (*timedOut) {
    if (self) self->_noteReachability(false);
    qCWarning(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "timed out";
    throw TimeoutError();
  }
  const QNetworkReply::NetworkError error = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (isTransportFailure(error) || !status.isValid()) {
    const QString description = error == QNetworkReply::NoError
                                    ? QStringLiteral("The answer carried no HTTP status.")
                                    : reply->errorString();
    qCWarning(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "failed:" << error;
    if (self) self->_noteReachability(false);
    throw NetworkError(description);
  }
  if (self) self->_noteReachability(true);
  HttpResponse response{status.toInt(), reply->readAll()};
  qCDebug(lcNetwork) << verb << url.host() << url.path(QUrl::FullyEncoded) << "->" << response.status;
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
