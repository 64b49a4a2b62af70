#include "features/settings/live_mode/simulated_live_web_socket_session_handler.h"

namespace kivo {

void SimulatedLiveWebSocketSessionHandler::connect(const QString& wssUrl,
                                                   const QString& ephemeralToken) {
  Q_UNUSED(wssUrl);
  Q_UNUSED(ephemeralToken);
  ++m_connectCount;
  m_streamClosed = false;
}

void SimulatedLiveWebSocketSessionHandler::disconnect() {
  if (m_streamClosed) return;
  m_streamClosed = true;
  emit streamClosed();
}

}  // namespace kivo
