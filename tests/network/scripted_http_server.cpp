#include "scripted_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace kivo::test {

namespace {

// Statuses not listed still give a well-formed status line: the 599 from nextAnswer() goes out as
// "HTTP/1.1 599 Status".
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// A streamed body is written in blocks of this size.
constexpr qint64 kBlockBytes = 64 * 1024;

// HTTP forbids a body for these statuses, so answer() omits both the computed Content-Length and
// any scripted body for them.
bool statusHasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The first match wins when a name is repeated. nullopt means the header is absent, which differs
// from a header present with an empty value.
std::optional<QByteArray> findHeader(const QList<QPair<QByteArray, QByteArray>>& headers,
                                     const QByteArray& name) {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

// Decodes a chunked body that starts at `from`; false while it is incomplete. `consumed`
// is the number of bytes from `from` to the end of the last chunk's trailer.
bool decodeChunked(const QByteArray& data, qsizetype from, QByteArray& body, qsizetype& consumed) {
  // For "4\r\nWiki\r\n0\r\n\r\n" the data chunk ends at 9, the zero-size line at 12 and the empty
  // line at 14, so `body` is "Wiki" and `consumed` is 14. Decoding restarts from the first chunk
  // on every call, hence the clear().
  qsizetype pos = from;
  body.clear();
  for (;;) {
    const qsizetype lineEnd = data.indexOf("\r\n", pos);
    if (lineEnd < 0) return false;
    bool ok = false;
    // Sizes are hexadecimal and may carry an extension after a semicolon: "1a;x=y" means 26 bytes.
    const QByteArray sizeText = data.mid(pos, lineEnd - pos).split(';').first().trimmed();
    const qsizetype size = sizeText.toLongLong(&ok, 16);
    if (!ok || size < 0) return false;
    pos = lineEnd + 2;
    if (size == 0) {
      // Skip trailers up to the empty line.
      for (;;) {
        const qsizetype end = data.indexOf("\r\n", pos);
        if (end < 0) return false;
        const bool emptyLine = end == pos;
        pos = end + 2;
        if (emptyLine) break;
      }
      consumed = pos - from;
      return true;
    }
    // The two extra bytes are the CRLF that closes the chunk; waiting for them keeps `pos` from
    // running past the data.
    if (data.size() < pos + size + 2) return false;
    body += data.mid(pos, size);
    pos += size + 2;
  }
}

}  // namespace

ScriptedResponse ScriptedResponse::json(int status, const nlohmann::ordered_json& json) {
  ScriptedResponse r;
  r.status = status;
  r.body = QByteArray::fromStdString(json.dump());
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  return r;
}

ScriptedResponse ScriptedResponse::text(int status, QByteArray body, QByteArray contentType) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.append(qMakePair(QByteArray("Content-Type"), std::move(contentType)));
  return r;
}

ScriptedResponse ScriptedResponse::empty(int status) {
  ScriptedResponse r;
  r.status = status;
  return r;
}

// The body has the shape {"error": {"code", "message", "request_id", "retryable"}}, in that order
// because ordered_json keeps insertion order.
ScriptedResponse ScriptedResponse::apiError(int status, const QString& code, const QString& message,
                                            const QString& requestId, bool retryable) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["code"] = code.toStdString();
  error["message"] = message.toStdString();
  error["request_id"] = requestId.toStdString();
  error["retryable"] = retryable;
  return json(status, nlohmann::ordered_json{{"error", error}});
}

// answer() closes the socket without writing a byte, so the client sees the connection end with no
// response. A delay set on it still runs first.
ScriptedResponse ScriptedResponse::drop() {
  ScriptedResponse r;
  r.dropConnection = true;
  return r;
}

// Here `body` holds only the pattern to repeat, while `totalBytes` sets the length sent. With
// `announceLength` false the body goes out chunked, so the client can't know its size in advance.
ScriptedResponse ScriptedResponse::streamed(int status, QByteArray pattern, qint64 totalBytes,
                                            bool announceLength, QByteArray contentType) {
  ScriptedResponse r = text(status, std::move(pattern), std::move(contentType));
  r.streamedBytes = totalBytes;
  r.announceLength = announceLength;
  return r;
}

ScriptedResponse& ScriptedResponse::withDelay(int ms) {
  delayMs = ms;
  return *this;
}

// Appends without replacing, so a repeated name is sent twice. A "Content-Length" given here
// suppresses the computed one in answer(), which lets a test announce a length that differs from
// the body.
ScriptedResponse& ScriptedResponse::withHeader(QByteArray name, QByteArray value) {
  headers.append(qMakePair(std::move(name), std::move(value)));
  return *this;
}

ScriptedResponse& ScriptedResponse::withDrip(int intervalMs, qint64 bytesPerDrip) {
  dripIntervalMs = intervalMs;
  dripBytes = bytesPerDrip;
  return *this;
}

ScriptedResponse& ScriptedResponse::withByteRanges() {
  byteRanges = true;
  return *this;
}

namespace {

// The slice of a file-like answer that a Range request asks for (one range only).
ScriptedResponse rangeOf(ScriptedResponse response, const RecordedRequest& request) {
  if (!response.byteRanges || response.status != 200) return response;
  response.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
  // A missing, non-byte, multi-part or unreadable range falls back to the whole body with status
  // 200; only the Accept-Ranges header has been added by then.
  const std::optional<QByteArray> range = request.header("Range");
  if (!range || !range->trimmed().startsWith("bytes=")) return response;
  const QByteArray wanted = range->trimmed().mid(6);
  const qsizetype dash = wanted.indexOf('-');
  const qint64 size = response.body.size();
  bool okStart = true;
  bool okEnd = true;
  qint64 start = 0;
  qint64 end = size - 1;
  if (dash < 0 || wanted.contains(',')) return response;
  // A suffix range counts from the end: for 100 bytes, "-20" gives start 80 and end 99. "-500"
  // gives start -400, which is raised to 0 below and so selects the whole body.
  if (dash == 0) {
    start = size - wanted.mid(1).toLongLong(&okEnd);
  } else {
    start = wanted.left(dash).toLongLong(&okStart);
    // An open range such as "10-" keeps the last byte as its end, and an end past the body is cut
    // back to it.
    if (dash + 1 < wanted.size()) end = std::min(end, wanted.mid(dash + 1).toLongLong(&okEnd));
  }
  if (!okStart || !okEnd) return response;
  start = std::max<qint64>(0, start);
  if (start >= size || end < start) {
    response.status = 416;
    response.body.clear();
    response.headers.append(
        qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
    return response;
  }
  response.status = 206;
  response.headers.append(qMakePair(QByteArray("Content-Range"),
                                    "bytes " + QByteArray::number(start) + '-' +
                                        QByteArray::number(end) + '/' + QByteArray::number(size)));
  // Both ends are inclusive, hence the + 1: "10-19" takes 10 bytes.
  response.body = response.body.mid(start, end - start + 1);
  return response;
}

}  // namespace

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
  return findHeader(headers, name);
}

// Names come back in lower case and in order of arrival, with repeats kept, so a test can compare
// them regardless of the client's casing.
QList<QByteArray> RecordedRequest::headerNames() const {
  QList<QByteArray> names;
  for (const auto& header : headers) names.append(header.first.toLower());
  return names;
}

// Keys and values were percent-decoded by parseOne(), so pass the decoded key. A key sent without
// "=" returns an empty string, not nullopt.
std::optional<QString> RecordedRequest::queryValue(const QString& key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Throws a parse error if the body is empty or not valid JSON.
nlohmann::ordered_json RecordedRequest::json() const {
  return nlohmann::ordered_json::parse(body.cbegin(), body.cend());
}

// State of one socket, owned through the raw pointer in m_connections. It is deleted either by the
// queued disconnect handler or by the server's destructor.
struct ScriptedHttpServer::Connection {
  QByteArray buffer;
  // Waiting to answer a delayed request; later requests stay in the buffer until then.
  bool busy = false;
  // Set once the connection is to end; bytes that still arrive are buffered but no longer parsed
  // or answered.
  bool closed = false;
};

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)) {
  connect(m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The sockets belong to the QTcpServer, a child destroyed only in the QObject base destructor,
  // when m_connections is already gone. Cutting their signals first keeps the handlers from
  // touching it.
  for (auto& [socket, connection] : m_connections) {
    socket->disconnect(this);
    delete connection;
  }
}

// Port 0 lets the system choose a free port, so servers running in parallel don't collide.
bool ScriptedHttpServer::listen() {
  return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedHttpServer::port() const {
  return m_server->serverPort();
}

QString ScriptedHttpServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString ScriptedHttpServer::url(const QString& path) const {
  return baseUrl() + path;
}

// Fallback queue for any route, consulted only when the request's route has neither a queued nor a
// standing answer.
void ScriptedHttpServer::enqueue(ScriptedResponse response) {
  m_queue.push_back(std::move(response));
}

void ScriptedHttpServer::enqueue(const QByteArray& method, const QString& path,
                                 ScriptedResponse response) {
  m_routeQueues[{method.toUpper(), path}].push_back(std::move(response));
}

// A standing answer is copied for each request and never used up. Answers queued for the same
// route go first, so a test can script one failure followed by steady success.
void ScriptedHttpServer::always(const QByteArray& method, const QString& path,
                                ScriptedResponse response) {
  m_standing[{method.toUpper(), path}] = std::move(response);
}

QList<RecordedRequest> ScriptedHttpServer::requestsTo(const QByteArray& method,
                                                      const QString& path) const {
  QList<RecordedRequest> out;
  for (const auto& request : m_requests) {
    if (request.method == method.toUpper() && request.path == path) out.append(request);
  }
  return out;
}

int ScriptedHttpServer::countOf(const QByteArray& method, const QString& path) const {
  return static_cast<int>(requestsTo(method, path).size());
}

// Runs the event loop while waiting, since a plain sleep would stop socket handlers on this
// thread. `count` is the total recorded since construction or the last reset(), not since this
// call, and a recorded request may still await its delayed answer.
bool ScriptedHttpServer::waitForRequests(int count, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (m_requests.size() < count && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return m_requests.size() >= count;
}

// Open connections stay up, and an answer already waiting on its delay is still sent because its
// timer holds a copy.
void ScriptedHttpServer::reset() {
  m_requests.clear();
  m_routeQueues.clear();
  m_standing.clear();
  m_queue.clear();
}

void ScriptedHttpServer::onNewConnection() {
  while (QTcpSocket* socket = m_server->nextPendingConnection()) {
    m_connections[socket] = new Connection;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // Queued: disconnectFromHost() may report the disconnection at once, while the caller
    // still holds the connection's state.
    connect(
        socket, &QTcpSocket::disconnected, this,
        [this, socket] {
          if (auto it = m_connections.find(socket); it != m_connections.end()) {
            delete it->second;
            m_connections.erase(it);
          }
          socket->deleteLater();
        },
        Qt::QueuedConnection);
  }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
  auto it = m_connections.find(socket);
  if (it == m_connections.end()) return;
  Connection& connection = *it->second;
  connection.buffer += socket->readAll();
  // One read may carry several pipelined requests, or only part of one; the loop takes each
  // complete request in order and leaves the rest in the buffer.
  while (!connection.busy && !connection.closed) {
    RecordedRequest request;
    bool closeAfter = false;
    if (!parseOne(connection, request, closeAfter)) return;
    m_requests.append(request);
    // Emitted before the answer is chosen, so a directly connected slot can still script the
    // answer to this very request.
    emit requestReceived(request);
    // The script is consumed on arrival, not when a delay ends, so a slow answer doesn't change
    // which script later requests get.
    const ScriptedResponse response = rangeOf(nextAnswer(request), request);
    if (response.delayMs > 0) {
      connection.busy = true;
      // The socket may be gone when the timer fires. The guard covers its deletion, and the lookup
      // covers the time between removal of its state and the deferred delete.
      QPointer<QTcpSocket> guard(socket);
      QTimer::singleShot(response.delayMs, this, [this, guard, response, closeAfter] {
        if (!guard) return;
        auto found = m_connections.find(guard.data());
        if (found == m_connections.end()) return;
        // Must be cleared before onReadyRead() is called again below, or its loop would not run
        // and the buffered requests would stay unanswered.
        found->second->busy = false;
        answer(guard.data(), response, closeAfter);
        if (response.dropConnection || closeAfter) {
          found->second->closed = true;
          return;
        }
        // Requests that arrived meanwhile on this connection.
        onReadyRead(guard.data());
      });
      return;
    }
    answer(socket, response, closeAfter);
    if (response.dropConnection || closeAfter) {
      connection.closed = true;
      return;
    }
  }
}

// Returns false with the buffer untouched while a request is incomplete, so the next read parses
// it again from the start. On success exactly that request's bytes are removed, leaving the next
// one at position 0.
bool ScriptedHttpServer::parseOne(Connection& connection, RecordedRequest& out, bool& closeAfter) {
  QByteArray& data = connection.buffer;
  const qsizetype headEnd = data.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  const QList<QByteArray> lines = data.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() < 3) {
    // Without this the same unusable head would be found again on every read and block whatever
    // follows it.
    data.clear();
    return false;
  }
  out.method = requestLine[0];
  const QByteArray target = requestLine[1];
  const QByteArray version = requestLine[2];
  const qsizetype question = target.indexOf('?');
  // "/items?q=a%20b" gives path "/items", rawQuery "q=a%20b" and the pair ("q", "a b"). The path
  // is not percent-decoded, so scripted routes must use its encoded form. hasQuery tells "/items?"
  // from "/items".
  out.path = QString::fromLatin1(question < 0 ? target : target.left(question));
  out.hasQuery = question >= 0;
  out.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
  if (!out.rawQuery.isEmpty()) {
    for (const QByteArray& pair : out.rawQuery.split('&')) {
      const qsizetype eq = pair.indexOf('=');
      const QByteArray key = eq < 0 ? pair : pair.left(eq);
      const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
      out.query.append(qMakePair(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value)));
    }
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    out.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
  }

  const qsizetype bodyStart = headEnd + 4;
  qsizetype consumed = 0;
  const auto encoding = out.header("Transfer-Encoding");
  // Chunked encoding takes precedence over any Content-Length.
  if (encoding && encoding->toLower().contains("chunked")) {
    qsizetype chunkedLength = 0;
    if (!decodeChunked(data, bodyStart, out.body, chunkedLength)) return false;
    consumed = bodyStart + chunkedLength;
  } else {
    // A missing or non-numeric length counts as 0, so the request ends at its empty line.
    const qsizetype length = out.header("Content-Length").value_or("0").toLongLong();
    if (data.size() < bodyStart + length) return false;
    out.body = data.mid(bodyStart, length);
    consumed = bodyStart + length;
  }
  data.remove(0, consumed);

  const QByteArray connectionHeader = out.header("Connection").value_or(QByteArray()).toLower();
  // HTTP/1.1 connections persist unless told to close; HTTP/1.0 ones close unless told to persist.
  closeAfter = connectionHeader.contains("close") ||
               (version == "HTTP/1.0" && !connectionHeader.contains("keep-alive"));
  return true;
}

ScriptedResponse ScriptedHttpServer::nextAnswer(const RecordedRequest& request) {
  const std::pair<QByteArray, QString> key{request.method.toUpper(), request.path};
  // A used-up route queue stays in the map, so it must be checked for emptiness before falling
  // through to the standing answer.
  if (auto it = m_routeQueues.find(key); it != m_routeQueues.end() && !it->second.empty()) {
    ScriptedResponse response = std::move(it->second.front());
    it->second.pop_front();
    return response;
  }
  if (auto it = m_standing.find(key); it != m_standing.end()) return it->second;
  if (!m_queue.empty()) {
    ScriptedResponse response = std::move(m_queue.front());
    m_queue.pop_front();
    return response;
  }
  // Naming the route in the body shows which script a test forgot, instead of leaving the client
  // to hang.
  return ScriptedResponse::text(
      599, "no scripted answer for " + request.method + ' ' + request.path.toUtf8());
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const ScriptedResponse& response,
                                bool closeAfter) {
  if (response.dropConnection) {
    socket->disconnectFromHost();
    return;
  }
  if (response.streamedBytes > 0) {
    startStreaming(socket, response, closeAfter);
    return;
  }
  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                   reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (!statusHasNoBody(response.status) && !findHeader(response.headers, "Content-Length")) {
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  }
  out += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  if (!statusHasNoBody(response.status)) out += response.body;
  socket->write(out);
  // disconnectFromHost() lets the bytes already queued go out before the socket closes.
  if (closeAfter) socket->disconnectFromHost();
}

void ScriptedHttpServer::startStreaming(QTcpSocket* socket, const ScriptedResponse& response,
                                        bool closeAfter) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                    reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.announceLength) {
    head += "Content-Length: " + QByteArray::number(response.streamedBytes) + "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  socket->write(head);
  if (response.dripIntervalMs > 0) {
    startDripping(socket, response, closeAfter);
    return;
  }

  // One block of the pattern repeated, written again and again while the client keeps up.
  auto block = std::make_shared<QByteArray>();
  const QByteArray pattern = response.body.isEmpty() ? QByteArray("x") : response.body;
  while (block->size() < kBlockBytes) block->append(pattern);
  block->truncate(kBlockBytes);
  auto remaining = std::make_shared<qint64>(response.streamedBytes);
  const bool chunked = !response.announceLength;
  QPointer<QTcpSocket> guard(socket);
  auto pump = std::make_shared<std::function<void()>>();
  *pump = [this, guard, block, remaining, chunked, closeAfter] {
    if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
    // Keep a little queued: the socket's buffer, not this server, holds what is in flight.
    while (*remaining > 0 && guard->bytesToWrite() < 4 * kBlockBytes) {
      const qint64 size = std::min<qint64>(*remaining, kBlockBytes);
      if (chunked) guard->write(QByteArray::number(size, 16) + "\r\n");
      guard->write(block->constData(), size);
      if (chunked) guard->write("\r\n");
      *remaining -= size;
      m_streamedBytesSent += size;
    }
    if (*remaining == 0) {
      *remaining = -1;
      if (chunked) guard->write("0\r\n\r\n");
      if (closeAfter) guard->disconnectFromHost();
    }
  };
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(socket, &QTcpSocket::bytesWritten, this, [pump, remaining, connection] {
    if (*remaining < 0) {
      QObject::disconnect(*connection);
      return;
    }
    (*pump)();
  });
  (*pump)();
}

void ScriptedHttpServer::startDripping(QTcpSocket* socket, const ScriptedResponse& response,
                                       bool closeAfter) {
  const QByteArray pattern = response.body.isEmpty() ? QByteArray("x") : response.body;
  const qint64 piece = std::max<qint64>(1, response.dripBytes);
  auto remaining = std::make_shared<qint64>(response.streamedBytes);
  const bool chunked = !response.announceLength;
  auto* timer = new QTimer(socket);
  QPointer<QTcpSocket> guard(socket);
  connect(timer, &QTimer::timeout, this, [this, guard, timer, pattern, piece, remaining, chunked,
                                          closeAfter] {
    if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
      timer->stop();
      return;
    }
    const qint64 size = std::min(*remaining, piece);
    QByteArray bytes;
    while (bytes.size() < size) bytes.append(pattern);
    bytes.truncate(qsizetype(size));
    if (chunked) guard->write(QByteArray::number(size, 16) + "\r\n");
    guard->write(bytes);
    if (chunked) guard->write("\r\n");
    *remaining -= size;
    m_streamedBytesSent += size;
    if (*remaining > 0) return;
    timer->stop();
    if (chunked) guard->write("0\r\n\r\n");
    if (closeAfter) guard->disconnectFromHost();
  });
  timer->start(response.dripIntervalMs);
}

}  // namespace kivo::test
