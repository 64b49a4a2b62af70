/*
 * Implements both ends of an event stream over BinaryMessenger. The listening end registers a
 * handler on the listener route, sends "listen" and turns the answer into a running subscription
 * or an exception. The serving end decodes requests in serve(), creates or deactivates an
 * EventSink and answers with an envelope, while events travel separately through the sink. A
 * Serving record, shared with the registered callback, keeps the handler and the current sink
 * between requests.
 */
#include "core/channels/event_channel.h"

#include "core/channels/channels_logging.h"
#include "core/channels/standard_message_codec.h"
#include "core/errors/error_text.h"

namespace kivo {
namespace {

const QString kListen = QStringLiteral("listen");
const QString kCancel = QStringLiteral("cancel");

// Details that the codec cannot carry raise ArgumentError. The fallback then sends the code
// "error" with the encoding failure as its message, so the original code and text are lost but the
// other end still gets an answer.
QByteArray errorEnvelope(const PlatformException& e) {
  try {
    return StandardMessageCodec::encodeErrorEnvelope(e.code(), e.message(), e.details());
  } catch (const ArgumentError& encodeError) {
    return StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"),
                                                     encodeError.toString());
  }
}

// Runs a stream-handler callback; its failure, returned or thrown, as an error envelope.
template <typename Callback>
std::optional<QByteArray> runHandlerStep(Callback&& step) {
  // nullopt means success. A PlatformException keeps its own code, whether returned or thrown;
  // other exceptions are reduced to the code "error" and their text.
  try {
    if (std::optional<PlatformException> failure = step()) return errorEnvelope(*failure);
  } catch (const PlatformException& e) {
    return errorEnvelope(e);
  } catch (...) {
    return StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"),
                                                     errorText(std::current_exception()));
  }
  return std::nullopt;
}

}  // namespace

struct EventChannel::Serving {
  BinaryMessenger* messenger;
  QString channel;
  StreamHandler handler;
  // Set while a listener is subscribed (even after the sink ended its stream, until the
  // listener's "cancel" arrives).
  std::optional<EventSink> sink;
};

EventChannel::EventChannel(BinaryMessenger* messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name)) {}

QCoro::Task<std::shared_ptr<EventSubscription>> EventChannel::receiveBroadcastStream(
    QVariant arguments) const {
  // Copied into locals because the EventChannel may be destroyed while the coroutine is suspended;
  // nothing after the co_await reads a member.
  const QPointer<BinaryMessenger> messenger = m_messenger;
  const QString channel = m_name;
  if (!messenger) {
    throw StateError(QStringLiteral("Channel %1 has no messenger").arg(channel));
  }
  // Encoded before anything is registered, so arguments that cannot be encoded throw with nothing
  // to undo.
  const QByteArray listenCall = StandardMessageCodec::encodeMethodCall(kListen, arguments);

  // Registered before "listen" goes out: the serving side may send events at once.
  std::shared_ptr<EventSubscription> subscription(
      new EventSubscription(messenger, channel, arguments));
  // The weak pointer keeps the messenger from extending the subscription's life. Registering also
  // replaces an earlier listener's handler, whose token then no longer matches.
  subscription->m_token = messenger->setMessageHandler(
      channel,
      [weak = std::weak_ptr<EventSubscription>(subscription)](const QByteArray& message,
                                                              BinaryMessenger::Reply reply) {
        // Acknowledged first, so the sender's pending entry is settled whatever the event callback
        // does, and even when the subscription is gone.
        reply(QByteArray());
        if (auto listener = weak.lock()) listener->receive(message);
      },
      MessageRoute::ToListener);

  std::optional<QByteArray> reply;
  try {
    reply = co_await messenger->send(channel, listenCall);
  } catch (...) {
    // Reached, for example, when the messenger is destroyed during the wait; the half-started
    // subscription must not stay in Starting.
    subscription->abandon();
    throw;
  }
  ReplyEnvelope envelope;
  // Without a reply no handler was registered, so there is nothing to decode and the envelope
  // keeps its default value.
  if (reply) {
    try {
      envelope = StandardMessageCodec::decodeEnvelope(*reply);
    } catch (...) {
      subscription->abandon();
      throw;
    }
  }
  switch (envelope.kind) {
    case ReplyEnvelope::Kind::Success:
      subscription->started();
      co_return subscription;
    case ReplyEnvelope::Kind::Error:
      subscription->abandon();
      throw PlatformException(envelope.code, envelope.message, envelope.details);
    case ReplyEnvelope::Kind::NotImplemented:
      break;
  }
  subscription->abandon();
  throw MissingPluginException(
      QStringLiteral("No implementation found for method listen on channel %1").arg(channel));
}

void EventChannel::setStreamHandler(StreamHandler handler) const {
  if (!m_messenger) {
    qCWarning(lcChannels) << "Channel" << m_name << "has no messenger; stream handler not set";
    return;
  }
  if (!handler.onListen) {
    m_messenger->setMessageHandler(m_name, nullptr);
    return;
  }
  // Each call builds a fresh record with no sink; a sink handed out by an earlier handler is not
  // carried over.
  auto serving = std::make_shared<Serving>(Serving{m_messenger, m_name, std::move(handler), {}});
  m_messenger->setMessageHandler(
      m_name, [serving](const QByteArray& message, BinaryMessenger::Reply reply) {
        serve(serving, message, reply);
      });
}

void EventChannel::serve(const std::shared_ptr<Serving>& serving, const QByteArray& message,
                         const BinaryMessenger::Reply& reply) {
  MethodCall call;
  try {
    call = StandardMessageCodec::decodeMethodCall(message);
  } catch (const FormatException& e) {
    qCWarning(lcChannels) << "Undecodable stream request on channel" << serving->channel << ":"
                          << e.message();
    reply(StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"), e.message()));
    return;
  }

  const StreamHandler& handler = serving->handler;
  if (call.method == kListen) {
    if (serving->sink) {
      // A new listener replaces the current one; the old sink must stop delivering first.
      serving->sink->deactivate();
      serving->sink.reset();
      if (handler.onCancel) {
        // The previous listener's arguments are not stored, hence the null QVariant. A failure
        // here is only logged, because the request being answered is the new "listen".
        if (runHandlerStep([&] { return handler.onCancel(QVariant()); })) {
          qCWarning(lcChannels) << "Cancelling the previous listener on channel" << serving->channel
                                << "failed";
        }
      }
    }
    const EventSink sink(serving->messenger, serving->channel);
    // Stored before onListen, which may already send events. Those are posted ahead of the
    // "listen" answer, and the subscription holds them until its caller has been resumed.
    serving->sink = sink;
    if (std::optional<QByteArray> failure =
            runHandlerStep([&] { return handler.onListen(call.arguments, sink); })) {
      // The handler may have kept a copy of the sink; copies share state, so this silences that
      // one too.
      sink.deactivate();
      serving->sink.reset();
      reply(*failure);
      return;
    }
    reply(StandardMessageCodec::encodeSuccessEnvelope(QVariant()));
  } else if (call.method == kCancel) {
    // endOfStream() leaves this optional set, so the "cancel" that follows an ended stream still
    // finds a sink and reaches onCancel.
    if (!serving->sink) {
      reply(StandardMessageCodec::encodeErrorEnvelope(
          QStringLiteral("error"), QStringLiteral("No active stream to cancel")));
      return;
    }
    // The sink is gone before onCancel is tried, so a failing onCancel is reported but the stream
    // stays cancelled.
    serving->sink->deactivate();
    serving->sink.reset();
    std::optional<QByteArray> failure;
    if (handler.onCancel) {
      failure = runHandlerStep([&] { return handler.onCancel(call.arguments); });
    }
    reply(failure ? *failure : StandardMessageCodec::encodeSuccessEnvelope(QVariant()));
  } else {
    reply(StandardMessageCodec::encodeNotImplementedEnvelope());
  }
}

}  // namespace kivo
