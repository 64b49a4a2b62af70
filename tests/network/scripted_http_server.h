#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace kivo::test {

// One scripted answer of the ScriptedHttpServer.
struct ScriptedResponse {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Wait this long after the request arrived before answering (or dropping).
  int delayMs = 0;
  // Close the connection without answering.
  bool dropConnection = false;
  // Answer "Range: bytes=…" with 206 and that slice of the body (416 when it lies outside),
  // as a file host does; every answer advertises Accept-Ranges. Only for 200 answers.
  bool byteRanges = false;
  // A body of this many bytes, made by repeating `body` and written as the client reads it
  // (never held whole), instead of `body` itself; 0 sends `body` as it is.
  qint64 streamedBytes = 0;
  // With a streamed body: announce its length, else send it chunked (no Content-Length).
  bool announceLength = true;
  // With a streamed body: write `dripBytes` of it every `dripIntervalMs` (a slow link)
  // instead of as fast as the client reads.
  int dripIntervalMs = 0;
  qint64 dripBytes = 0;

  // `json` dumped as the body with Content-Type: application/json.
  static ScriptedResponse json(int status, const nlohmann::ordered_json& json);
  static ScriptedResponse text(int status, QByteArray body,
                               QByteArray contentType = "text/plain; charset=utf-8");
  // No body at all (for example 204).
  static ScriptedResponse empty(int status);
  // The server's standard error body {"error": {code, message, request_id, retryable}}.
  static ScriptedResponse apiError(int status, const QString& code, const QString& message,
                                   const QString& requestId = QStringLiteral("req_test"),
                                   bool retryable = false);
  static ScriptedResponse drop();
  // `totalBytes` of `pattern` repeated, streamed; with or without Content-Length.
  static ScriptedResponse streamed(int status, QByteArray pattern, qint64 totalBytes,
                                   bool announceLength,
                                   QByteArray contentType = "text/plain; charset=utf-8");

  ScriptedResponse& withDelay(int ms);
  ScriptedResponse& withHeader(QByteArray name, QByteArray value);
  ScriptedResponse& withByteRanges();
  ScriptedResponse& withDrip(int intervalMs, qint64 bytesPerDrip);
};

// One request as the server received it.
struct RecordedRequest {
  QByteArray method;
  // The request target's path exactly as sent, still percent-encoded ("/v1/notes/a%2Fb").
  QString path;
  // The raw query after "?", without decoding; empty when there was none.
  QByteArray rawQuery;
  bool hasQuery = false;
  // The query split at "&" and "=", each part percent-decoded ("+" stays "+"), in order.
  QList<QPair<QString, QString>> query;
  // Header names with the case the client used, in the order sent.
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // The first header of that name in any letter case.
  [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const;
  [[nodiscard]] bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
  // The header names as sent, lower-cased, for "nothing else was sent" checks.
  [[nodiscard]] QList<QByteArray> headerNames() const;
  [[nodiscard]] std::optional<QString> queryValue(const QString& key) const;
  // The body parsed as JSON, keys in the order sent; throws when it is not JSON.
  [[nodiscard]] nlohmann::ordered_json json() const;
};

// An in-process HTTP/1.1 server on 127.0.0.1 and an ephemeral port that records every
// request and answers from a script, for testing clients against the real network stack.
//
// Answers are chosen in this order:
//   1. the queue for the request's (method, path) — enqueue(method, path, ...) — in order;
//   2. a standing answer for (method, path) — always(method, path, ...) — for every request;
//   3. the general queue — enqueue(...) — in order, whatever the request;
//   4. otherwise 599 with the text "no scripted answer", so a missing script is visible.
// `path` is matched against the path as sent (percent-encoded, without the query).
//
// Connections stay open between requests unless the client asks for Connection: close.
// Note that Qt resends an idempotent request (GET, PUT, DELETE) up to twice when a kept-alive
// connection closes without an answer; script a dropped connection with always(...) when
// the client must see the failure.
class ScriptedHttpServer final : public QObject {
  Q_OBJECT
public:
  explicit ScriptedHttpServer(QObject* parent = nullptr);
  ~ScriptedHttpServer() override;

  // Starts listening; false when no port could be bound.
  bool listen();
  [[nodiscard]] quint16 port() const;
  // "http://127.0.0.1:PORT".
  [[nodiscard]] QString baseUrl() const;
  // baseUrl() + path.
  [[nodiscard]] QString url(const QString& path) const;

  void enqueue(ScriptedResponse response);
  void enqueue(const QByteArray& method, const QString& path, ScriptedResponse response);
  void always(const QByteArray& method, const QString& path, ScriptedResponse response);

  [[nodiscard]] const QList<RecordedRequest>& requests() const { return m_requests; }
  [[nodiscard]] QList<RecordedRequest> requestsTo(const QByteArray& method,
                                                  const QString& path) const;
  [[nodiscard]] int countOf(const QByteArray& method, const QString& path) const;
  // Body bytes of streamed answers written to sockets so far (a client that stops reading
  // early keeps this far below what was scripted).
  [[nodiscard]] qint64 streamedBytesSent() const { return m_streamedBytesSent; }
  // Processes events until `count` requests have arrived or `timeoutMs` passed.
  bool waitForRequests(int count, int timeoutMs = 5000);
  // Forgets recorded requests and every scripted answer.
  void reset();

signals:
  void requestReceived(const kivo::test::RecordedRequest& request);

private:
  struct Connection;

  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  bool parseOne(Connection& connection, RecordedRequest& out, bool& closeAfter);
  ScriptedResponse nextAnswer(const RecordedRequest& request);
  void answer(QTcpSocket* socket, const ScriptedResponse& response, bool closeAfter);
  void startStreaming(QTcpSocket* socket, const ScriptedResponse& response, bool closeAfter);
  void startDripping(QTcpSocket* socket, const ScriptedResponse& response, bool closeAfter);

  QTcpServer* m_server;
  std::map<QTcpSocket*, Connection*> m_connections;
  QList<RecordedRequest> m_requests;
  std::map<std::pair<QByteArray, QString>, std::deque<ScriptedResponse>> m_routeQueues;
  std::map<std::pair<QByteArray, QString>, ScriptedResponse> m_standing;
  std::deque<ScriptedResponse> m_queue;
  qint64 m_streamedBytesSent = 0;
};

}  // namespace kivo::test
