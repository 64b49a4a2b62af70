/*
 * Turns incoming stream messages into callback calls. receive() decodes a message into an Item,
 * and deliver() either calls the matching callback or, while holding, queues the item. started()
 * schedules flushHeld(), which releases the queue in arrival order. The state moves from Starting
 * to Listening and finishes as Ended or Cancelled; stop() tells the serving side, whereas
 * abandon() only withdraws the handler.
 */
#include "core/channels/event_subscription.h"

#include "core/channels/channels_logging.h"
#include "core/channels/standard_message_codec.h"

#include <QCoreApplication>

namespace kivo {

EventSubscription::EventSubscription(BinaryMessenger* messenger, QString channel,
                                     QVariant arguments)
    : m_messenger(messenger), m_channel(std::move(channel)), m_arguments(std::move(arguments)) {}

EventSubscription::~EventSubscription() {
  // Dropping the last reference while listening cancels the stream. In Ended or Cancelled the
  // handler has already been given up, so nothing is left to do.
  if (m_state == State::Listening) {
    stop(State::Cancelled);
  } else if (m_state == State::Starting) {
    abandon();
  }
}

void EventSubscription::cancel() {
  if (m_state != State::Listening) return;
  stop(State::Cancelled);
}

void EventSubscription::receive(const QByteArray& message) {
  if (m_state != State::Starting && m_state != State::Listening) return;

  // Done is the starting value because an empty message carries no envelope and marks the end of
  // the stream.
  Item item{Item::Kind::Done, {}, std::nullopt};
  if (!message.isEmpty()) {
    try {
      ReplyEnvelope envelope = StandardMessageCodec::decodeEnvelope(message);
      if (envelope.kind == ReplyEnvelope::Kind::Error) {
        item.kind = Item::Kind::Error;
        item.error.emplace(envelope.code, envelope.message, envelope.details);
      } else {
        item.kind = Item::Kind::Event;
        item.value = std::move(envelope.result);
      }
    } catch (const FormatException& e) {
      qCWarning(lcChannels) << "Undecodable event on channel" << m_channel << ":" << e.message();
      // Reported as an error event rather than an end, so later events still arrive.
      item.kind = Item::Kind::Error;
      item.error.emplace(QStringLiteral("error"), e.message());
    }
  }
  // Stopped before delivery, so onDone already sees the subscription ended. State::Ended keeps the
  // callbacks that deliver() needs, unlike State::Cancelled.
  if (item.kind == Item::Kind::Done) stop(State::Ended);
  deliver(std::move(item));
}

void EventSubscription::started() {
  // The end marker may have arrived before the "listen" answer; the check keeps an Ended stream
  // from returning to Listening.
  if (m_state == State::Starting) m_state = State::Listening;
  auto flush = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flushHeld();
  };
  // One hop later, so the caller resumed by the listen call has attached its callbacks.
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(flush), Qt::QueuedConnection);
  } else {
    flush();
  }
}

void EventSubscription::flushHeld() {
  // Must be cleared before the loop, or deliver() would push each item back and the loop would not
  // finish.
  m_holding = false;
  // Checked on each pass because a callback may cancel. Ended does not stop the loop: two held
  // events and a Done are all delivered, in that order.
  while (!m_held.empty() && m_state != State::Cancelled) {
    Item item = std::move(m_held.front());
    m_held.pop_front();
    deliver(std::move(item));
  }
}

void EventSubscription::deliver(Item item) {
  if (m_holding) {
    m_held.push_back(std::move(item));
    return;
  }
  // Copies: a callback may replace itself or cancel the subscription.
  switch (item.kind) {
    case Item::Kind::Event:
      // Without a callback the item is dropped, not kept for one attached later.
      if (EventCallback callback = m_onEvent) callback(item.value);
      break;
    case Item::Kind::Error:
      if (ErrorCallback callback = m_onError) callback(*item.error);
      break;
    case Item::Kind::Done:
      if (DoneCallback callback = m_onDone) callback();
      break;
  }
}

// Sends no "cancel", since the caller never got a running stream. The token check leaves a newer
// listener's handler in place.
void EventSubscription::abandon() {
  m_state = State::Cancelled;
  m_held.clear();
  if (m_messenger) m_messenger->removeMessageHandler(m_channel, m_token, MessageRoute::ToListener);
  m_token = 0;
}

// Runs for Ended too, because the serving side keeps its sink until a "cancel" arrives. Clearing
// the callbacks on Cancelled also releases what they captured.
void EventSubscription::stop(State final) {
  m_state = final;
  if (final == State::Cancelled) {
    m_held.clear();
    m_onEvent = nullptr;
    m_onError = nullptr;
    m_onDone = nullptr;
  }
  if (!m_messenger) return;
  const bool stillListener =
      m_messenger->removeMessageHandler(m_channel, m_token, MessageRoute::ToListener);
  m_token = 0;
  // A newer subscription on the same channel owns the stream now; cancelling would end it.
  if (!stillListener) return;
  // The answer is only logged, and the callback captures just the channel name, so it can run
  // after this subscription has been destroyed.
  m_messenger->send(m_channel,
                    StandardMessageCodec::encodeMethodCall(QStringLiteral("cancel"), m_arguments),
                    [channel = m_channel](std::optional<QByteArray> reply) {
                      if (!reply) return;
                      try {
                        const ReplyEnvelope envelope = StandardMessageCodec::decodeEnvelope(*reply);
                        if (envelope.kind == ReplyEnvelope::Kind::Error) {
                          qCDebug(lcChannels) << "Cancelling the stream on channel" << channel
                                              << "failed:" << envelope.code << envelope.message;
                        }
                      } catch (const FormatException& e) {
                        qCDebug(lcChannels) << "Undecodable cancel answer on channel" << channel
                                            << ":" << e.message();
                      }
                    });
}

}  // namespace kivo
