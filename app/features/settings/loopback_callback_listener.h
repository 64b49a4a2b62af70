#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>

class QTcpServer;
class QTcpSocket;

namespace kivo {

// The one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect back from the
// consent page. Every request to /oauth2callback gets a small page; only a callback carrying
// the expected state decides the flow (with its code, or with the consent's error), and only
// once. Callbacks with another state are answered and ignored, so no other page or local
// process can end someone's consent.
class LoopbackCallbackListener final : public QObject {
  Q_OBJECT
public:
  // Connections served at once; more are dropped (nobody but one browser needs this port).
  static constexpr int kMaxConnections = 16;

  explicit LoopbackCallbackListener(QString expectedState, QObject* parent = nullptr);
  ~LoopbackCallbackListener() override;

  // Opens 127.0.0.1:port (0: any free port). Throws GoogleOAuthConsentException naming the
  // socket error when it cannot.
  void listen(quint16 port);
  [[nodiscard]] quint16 port() const;

  // Starts the consent time-out.
  void startWaiting(std::chrono::milliseconds timeout);
  // Decides the flow as cancelled by the user.
  void cancel();
  // Stops listening and drops every open connection.
  void closeNow();

  [[nodiscard]] bool isDecided() const { return m_decided; }
  // After decided(): the code, or the failure.
  [[nodiscard]] const QString& code() const { return m_code; }
  [[nodiscard]] std::exception_ptr failure() const { return m_failure; }

  // The consent's error parameter as shown to the user: a short token, or "unknown".
  [[nodiscard]] static QString errorToken(const QString& error);
  // The callback page (UTF-8 HTML) carrying one of the fixed messages.
  [[nodiscard]] static QByteArray callbackHtml(const QString& message);
  [[nodiscard]] static bool constantTimeEquals(const QString& a, const QString& b);

signals:
  void decided();

private:
  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const QByteArray& requestLine);
  void succeed(const QString& code);
  void fail(std::exception_ptr failure);

  QString m_expectedState;
  QTcpServer* m_server;
  QTimer m_timeout;
  QHash<QTcpSocket*, QByteArray> m_pending;
  bool m_decided = false;
  QString m_code;
  std::exception_ptr m_failure;
};

}  // namespace kivo
