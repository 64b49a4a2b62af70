#pragma once

#include "core/channels/binary_messenger.h"
#include "core/channels/event_subscription.h"
#include "core/channels/stream_handler.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <memory>

namespace kivo {

// A named stream of events over a BinaryMessenger, served by a StreamHandler on one side
// and listened to on the other.
//
// Protocol: the listener sends the method calls "listen" and "cancel" (with the listen
// arguments) to the serving side; the serving side sends each event back on the same
// channel name along MessageRoute::ToListener as a success envelope, an error event as an
// error envelope, and the end of the stream as an empty message. Everything crosses
// StandardMessageCodec. One listener per channel at a time: a new listen takes the stream
// over (the serving side cancels the previous sink first).
class EventChannel final {
public:
  EventChannel(BinaryMessenger* messenger, QString name);

  [[nodiscard]] const QString& name() const { return m_name; }

  // Starts listening and resolves once the serving side accepted. Throws
  // MissingPluginException when no stream handler serves the channel, PlatformException when
  // its onListen refused, ArgumentError when `arguments` cannot be encoded, StateError when
  // the messenger is gone. See EventSubscription for when to attach the callbacks.
  QCoro::Task<std::shared_ptr<EventSubscription>> receiveBroadcastStream(
      QVariant arguments = {}) const;

  // Serves the channel with `handler`; a handler without onListen unregisters. Replacing a
  // handler while a listener is subscribed cancels nothing: the old sink keeps working
  // until the listener cancels.
  void setStreamHandler(StreamHandler handler) const;

private:
  struct Serving;
  static void serve(const std::shared_ptr<Serving>& serving, const QByteArray& message,
                    const BinaryMessenger::Reply& reply);

  QPointer<BinaryMessenger> m_messenger;
  QString m_name;
};

}  // namespace kivo
