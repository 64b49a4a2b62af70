/*
 * Wraps stream events in envelopes and sends them to the listener without waiting for an answer.
 * The public senders check isActive() first, and deactivating one copy silences the others through
 * the shared state.
 */
#include "core/channels/event_sink.h"

#include "core/channels/channels_logging.h"
#include "core/channels/standard_message_codec.h"

namespace kivo {

EventSink::EventSink(BinaryMessenger* messenger, QString channel)
    : m_state(std::make_shared<State>(State{messenger, std::move(channel), true})) {}

bool EventSink::isActive() const {
  // A default-constructed sink has no state, and the QPointer turns null once the messenger is
  // destroyed.
  return m_state && m_state->active && m_state->messenger;
}

void EventSink::deactivate() const {
  if (m_state) m_state->active = false;
}

void EventSink::success(const QVariant& event) const {
  if (!isActive()) return;
  sendToListener(StandardMessageCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(const QString& code, const QString& message, const QVariant& details) const {
  if (!isActive()) return;
  sendToListener(StandardMessageCodec::encodeErrorEnvelope(code, message, details));
}

void EventSink::endOfStream() const {
  if (!isActive()) return;
  // Deactivated first; sendToListener() does not check again, so the empty end marker still goes
  // out.
  deactivate();
  sendToListener(QByteArray());
}

void EventSink::sendToListener(const QByteArray& message) const {
  m_state->messenger->send(m_state->channel, message, {}, MessageRoute::ToListener);
}

}  // namespace kivo
