#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace kivo {

// The live session's stand-in for a socket: the client has no live audio transport yet, so
// connect() opens nothing and nothing ever arrives on the chunk stream. The screen says so
// rather than claiming a stream. One handler serves every start and stop of a screen.
class SimulatedLiveWebSocketSessionHandler final : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // Always false: no socket is opened.
  [[nodiscard]] bool isConnected() const { return m_connected; }
  [[nodiscard]] bool isStreamClosed() const { return m_streamClosed; }
  // How often connect() was asked, for whoever wants to see the rehearsal ran.
  [[nodiscard]] int connectCount() const { return m_connectCount; }

  // Completes at once and opens nothing; the token is neither kept nor logged.
  void connect(const QString& wssUrl, const QString& ephemeralToken);
  // Closes the chunk stream.
  void disconnect();

signals:
  // Audio from the live socket; never emitted, since there is no socket.
  void audioChunk(QByteArray bytes);
  void streamClosed();

private:
  bool m_connected = false;
  bool m_streamClosed = false;
  int m_connectCount = 0;
};

}  // namespace kivo
