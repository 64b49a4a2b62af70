#pragma once

#include "core/channels/binary_messenger.h"
#include "core/errors/kivo_error.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kivo {

// One listener's view of an event channel, made by EventChannel::receiveBroadcastStream.
//
// Attach the callbacks as soon as the listen call has resumed you (before your next
// co_await): events that arrive before that are held and handed to the callbacks on the
// next turn of the event loop, in order; after that, events without a callback are dropped.
// Error events leave the stream open. When the stream ends, onDone runs and the
// subscription is no longer active. cancel() (or destroying an active subscription) tells
// the serving side and drops every event that arrives afterwards. Main thread only.
class EventSubscription final : public std::enable_shared_from_this<EventSubscription> {
public:
  using EventCallback = std::function<void(const QVariant& event)>;
  using ErrorCallback = std::function<void(const PlatformException& error)>;
  using DoneCallback = std::function<void()>;

  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription();

  void onEvent(EventCallback callback) { m_onEvent = std::move(callback); }
  void onError(ErrorCallback callback) { m_onError = std::move(callback); }
  void onDone(DoneCallback callback) { m_onDone = std::move(callback); }

  // Stops listening; does nothing once the subscription is no longer active.
  void cancel();

  // Listening: neither cancelled nor ended.
  [[nodiscard]] bool isActive() const { return m_state == State::Listening; }
  [[nodiscard]] const QString& channel() const { return m_channel; }

private:
  friend class EventChannel;

  enum class State { Starting, Listening, Ended, Cancelled };
  struct Item {
    enum class Kind { Event, Error, Done };
    Kind kind;
    QVariant value;
    std::optional<PlatformException> error;
  };

  EventSubscription(BinaryMessenger* messenger, QString channel, QVariant arguments);

  // Listener side of the channel: one message from the stream handler's sink.
  void receive(const QByteArray& message);
  // The listen call succeeded: release held events after the caller attached callbacks.
  void started();
  // The listen call failed: withdraw quietly; the serving side is not listening.
  void abandon();
  // Stops receiving and, if this subscription still owns the listener registration,
  // sends "cancel" to the serving side.
  void stop(State final);
  void deliver(Item item);
  void flushHeld();

  QPointer<BinaryMessenger> m_messenger;
  QString m_channel;
  QVariant m_arguments;
  BinaryMessenger::HandlerToken m_token = 0;
  State m_state = State::Starting;
  bool m_holding = true;
  std::deque<Item> m_held;
  EventCallback m_onEvent;
  ErrorCallback m_onError;
  DoneCallback m_onDone;
};

}  // namespace kivo
