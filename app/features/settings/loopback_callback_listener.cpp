#include "features/settings/loopback_callback_listener.h"

#include "features/settings/google_logging.h"
#include "features/settings/google_oauth_consent_service.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace kivo {

namespace {

// A request line and headers; nothing a browser sends here comes near it.
constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;

const QString& pageMessageIgnored() {
  static const QString kText = QStringLiteral("Balasan tidak dikenali dan diabaikan.");
  return kText;
}

QByteArray httpResponse(const char* statusLine, const QByteArray& contentType,
                        const QByteArray& body) {
  QByteArray out = QByteArray("HTTP/1.1 ") + statusLine + "\r\n";
  if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
  out += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
  out += "Connection: close\r\n\r\n";
  return out + body;
}

}  // namespace

LoopbackCallbackListener::LoopbackCallbackListener(QString expectedState, QObject* parent)
    : QObject(parent), m_expectedState(std::move(expectedState)), m_server(new QTcpServer(this)) {
  m_timeout.setSingleShot(true);
  connect(&m_timeout, &QTimer::timeout, this, [this] {
    fail(std::make_exception_ptr(GoogleOAuthConsentException(
        QStringLiteral("Waktu tunggu consent Google habis. Coba hubungkan ulang."))));
  });
  connect(m_server, &QTcpServer::newConnection, this, &LoopbackCallbackListener::onNewConnection);
  connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    fail(std::make_exception_ptr(GoogleOAuthConsentException(
        QStringLiteral("Server loopback gagal: ") + m_server->errorString())));
  });
}

LoopbackCallbackListener::~LoopbackCallbackListener() {
  closeNow();
}

void LoopbackCallbackListener::listen(quint16 port) {
  if (!m_server->listen(QHostAddress::LocalHost, port)) {
    throw GoogleOAuthConsentException(
        QStringLiteral("Tidak dapat membuka port lokal untuk menerima balasan Google: ") +
        m_server->errorString());
  }
}

quint16 LoopbackCallbackListener::port() const {
  return m_server->serverPort();
}

void LoopbackCallbackListener::startWaiting(std::chrono::milliseconds timeout) {
  if (!m_decided) m_timeout.start(timeout);
}

void LoopbackCallbackListener::cancel() {
  fail(std::make_exception_ptr(
      GoogleOAuthConsentException(QStringLiteral("Proses menghubungkan Google dibatalkan."),
                                  GoogleOAuthConsentException::Kind::cancelledByUser)));
}

void LoopbackCallbackListener::closeNow() {
  m_timeout.stop();
  m_server->close();
  const QList<QTcpSocket*> sockets = m_pending.keys();
  m_pending.clear();
  for (QTcpSocket* socket : sockets) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  // Sockets already answered and closing are children too.
  for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
}

void LoopbackCallbackListener::onNewConnection() {
  while (QTcpSocket* socket = m_server->nextPendingConnection()) {
    socket->setParent(this);
    if (m_pending.size() >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    m_pending.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      m_pending.remove(socket);
      socket->deleteLater();
    });
  }
}

void LoopbackCallbackListener::onReadyRead(QTcpSocket* socket) {
  auto it = m_pending.find(socket);
  if (it == m_pending.end()) return;
  it.value() += socket->readAll();
  const QByteArray& head = it.value();
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    if (head.size() > kMaxRequestHeadBytes) {
      m_pending.erase(it);
      socket->write(httpResponse("431 Request Header Fields Too Large", {}, {}));
      socket->disconnectFromHost();
    }
    return;
  }
  const QByteArray requestLine = head.left(head.indexOf("\r\n"));
  m_pending.erase(it);
  answer(socket, requestLine);
}

void LoopbackCallbackListener::answer(QTcpSocket* socket, const QByteArray& requestLine) {
  // "METHOD TARGET HTTP/1.1"; any method is answered.
  const QList<QByteArray> parts = requestLine.split(' ');
  const QByteArray target = parts.size() >= 2 ? parts.at(1) : QByteArray();
  const qsizetype queryAt = target.indexOf('?');
  const QByteArray path = queryAt < 0 ? target : target.left(queryAt);
  if (path != "/oauth2callback") {
    socket->write(httpResponse("404 Not Found", {}, {}));
    socket->disconnectFromHost();
    return;
  }
  const QUrlQuery query(QString::fromUtf8(queryAt < 0 ? QByteArray() : target.mid(queryAt + 1)));
  const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
  const bool stateMatches = constantTimeEquals(state, m_expectedState);

  QString message;
  if (!stateMatches) {
    message = pageMessageIgnored();
  } else if (!error.isEmpty()) {
    message = QStringLiteral("Proses menghubungkan Google dibatalkan.");
  } else if (!code.isEmpty()) {
    message = QStringLiteral("Google berhasil terhubung. Silakan kembali ke aplikasi Kivo AI.");
  } else {
    message = QStringLiteral("Balasan Google tidak memuat kode otorisasi.");
  }
  socket->write(httpResponse("200 OK", "text/html; charset=utf-8", callbackHtml(message)));

  // The flow is decided only once the page is on its way, so the browser still shows it when
  // the listener closes.
  const auto decide = [this, stateMatches, error, code] {
    if (m_decided) return;
    if (!stateMatches) {
      qCInfo(lcGoogle) << "Ignored a consent callback whose state does not match this flow";
      return;
    }
    if (!error.isEmpty()) {
      fail(std::make_exception_ptr(
          GoogleOAuthConsentException(QStringLiteral("Google menolak atau membatalkan consent (") +
                                      errorToken(error) + QStringLiteral(")."))));
    } else if (!code.isEmpty()) {
      succeed(code);
    } else {
      fail(std::make_exception_ptr(GoogleOAuthConsentException(
          QStringLiteral("Balasan Google tidak menyertakan authorization code."))));
    }
  };
  auto decided = std::make_shared<bool>(false);
  const auto decideOnce = [decide, decided] {
    if (*decided) return;
    *decided = true;
    decide();
  };
  connect(socket, &QTcpSocket::bytesWritten, this, [socket, decideOnce](qint64) {
    if (socket->bytesToWrite() == 0) decideOnce();
  });
  connect(socket, &QTcpSocket::disconnected, this, decideOnce);
  connect(socket, &QTcpSocket::errorOccurred, this, decideOnce);
  socket->disconnectFromHost();
}

void LoopbackCallbackListener::succeed(const QString& code) {
  if (m_decided) return;
  m_decided = true;
  m_timeout.stop();
  m_code = code;
  emit decided();
}

void LoopbackCallbackListener::fail(std::exception_ptr failure) {
  if (m_decided) return;
  m_decided = true;
  m_timeout.stop();
  m_failure = std::move(failure);
  emit decided();
}

QString LoopbackCallbackListener::errorToken(const QString& error) {
  static const QRegularExpression kToken(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
  return kToken.match(error).hasMatch() ? error : QStringLiteral("unknown");
}

bool LoopbackCallbackListener::constantTimeEquals(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8();
  const QByteArray y = b.toUtf8();
  const qsizetype length = std::max(x.size(), y.size());
  quint64 difference = static_cast<quint64>(x.size() ^ y.size());
  for (qsizetype i = 0; i < length; ++i) {
    const auto p = static_cast<unsigned char>(i < x.size() ? x.at(i) : 0);
    const auto q = static_cast<unsigned char>(i < y.size() ? y.at(i) : 0);
    difference |= static_cast<quint64>(p ^ q);
  }
  return difference == 0;
}

QByteArray LoopbackCallbackListener::callbackHtml(const QString& message) {
  const QString html =
      QStringLiteral(
          "<!DOCTYPE html>\n<html lang=\"id\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<title>Kivo AI</title></head>"
          "<body style=\"font-family: system-ui, -apple-system, sans-serif; display: flex; "
          "align-items: center; justify-content: center; min-height: 100vh; margin: 0; "
          "background: #101317; color: #f2f4f7;\">"
          "<main style=\"max-width: 28rem; padding: 1.5rem; text-align: center;\">"
          "<h1 style=\"font-size: 1.25rem; margin: 0 0 .5rem;\">Kivo AI</h1>"
          "<p style=\"margin: 0; line-height: 1.5;\">%1</p></main></body></html>\n")
          .arg(message);
  return html.toUtf8();
}

}  // namespace kivo
