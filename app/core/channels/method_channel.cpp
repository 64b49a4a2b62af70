#include "core/channels/method_channel.h"

#include "core/async/spawn.h"
#include "core/channels/channels_logging.h"
#include "core/channels/standard_message_codec.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"

namespace kivo {
namespace {

QString missingImplementation(const QString& method, const QString& channel) {
  return QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel);
}

// Answers from the exception in flight; for use inside a catch block only.
void answerWithCurrentException(const MethodResult& result, const MethodCall& call,
                                const QString& channel) {
  try {
    throw;
  } catch (const PlatformException& e) {
    if (!result.isAnswered()) return result.error(e.code(), e.message(), e.details());
  } catch (const MissingPluginException&) {
    if (!result.isAnswered()) return result.notImplemented();
  } catch (...) {
    const QString text = errorText(std::current_exception());
    if (!result.isAnswered()) return result.error(QStringLiteral("error"), text);
  }
  qCWarning(lcChannels) << "Handler of" << call.method << "on channel" << channel
                        << "threw after answering:" << errorText(std::current_exception());
}

// A lambda rather than a function: clang 14 cannot compile a coroutine that is a free
// function under -fsanitize=function (part of the fuzz build's UBSan) and stops with
// "Cannot represent a difference across sections"; a lambda's call operator is a member.
// It has no captures, so the coroutine never reads the closure after it suspends.
const auto answerAsync = [](MethodChannel::AsyncMethodCallHandler handler, MethodCall call,
                            MethodResult result, QString channel) -> QCoro::Task<> {
  try {
    QVariant value = co_await handler(call);
    result.success(value);
  } catch (...) {
    answerWithCurrentException(result, call, channel);
  }
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name)) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
  // Copied before the first suspension: the handle may be gone when the answer arrives.
  const QPointer<BinaryMessenger> messenger = m_messenger;
  const QString channel = m_name;
  if (!messenger) {
    throw StateError(QStringLiteral("Channel %1 has no messenger").arg(channel));
  }
  QByteArray message = StandardMessageCodec::encodeMethodCall(method, arguments);
  // Neither the arguments nor the message are needed while the call waits: they may be a
  // whole recording's frames, which the handler lets go of as soon as it is done with them.
  arguments = QVariant();
  QCoro::Task<QVariant> call = invokeEncodedMethod(std::move(method), std::move(message));
  co_return co_await call;
}

QCoro::Task<QVariant> MethodChannel::invokeEncodedMethod(QString method, QByteArray message) const {
  // Copied before the first suspension: the handle may be gone when the answer arrives.
  const QPointer<BinaryMessenger> messenger = m_messenger;
  const QString channel = m_name;
  if (!messenger) {
    throw StateError(QStringLiteral("Channel %1 has no messenger").arg(channel));
  }
  const std::optional<QByteArray> reply = co_await messenger->send(channel, std::move(message));
  if (!reply) throw MissingPluginException(missingImplementation(method, channel));

  ReplyEnvelope envelope = StandardMessageCodec::decodeEnvelope(*reply);
  switch (envelope.kind) {
    case ReplyEnvelope::Kind::Success:
      co_return std::move(envelope.result);
    case ReplyEnvelope::Kind::Error:
      throw PlatformException(envelope.code, envelope.message, envelope.details);
    case ReplyEnvelope::Kind::NotImplemented:
      break;
  }
  throw MissingPluginException(missingImplementation(method, channel));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!m_messenger) {
    qCWarning(lcChannels) << "Channel" << m_name << "has no messenger; handler not set";
    return;
  }
  if (!handler) {
    m_messenger->setMessageHandler(m_name, nullptr);
    return;
  }
  m_messenger->setMessageHandler(
      m_name, [channel = m_name, handler = std::move(handler)](const QByteArray& message,
                                                               BinaryMessenger::Reply reply) {
        MethodCall call;
        try {
          call = StandardMessageCodec::decodeMethodCall(message);
        } catch (const FormatException& e) {
          qCWarning(lcChannels) << "Undecodable method call on channel" << channel << ":"
                                << e.message();
          reply(StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"), e.message()));
          return;
        }
        const MethodResult result(std::move(reply), channel, call.method);
        try {
          handler(call, result);
        } catch (...) {
          answerWithCurrentException(result, call, channel);
        }
      });
}

void MethodChannel::setAsyncMethodCallHandler(AsyncMethodCallHandler handler) const {
  if (!handler) {
    setMethodCallHandler(nullptr);
    return;
  }
  setMethodCallHandler([messenger = m_messenger, channel = m_name, handler = std::move(handler)](
                           const MethodCall& call, MethodResult result) {
    // Runs on its own until it has answered; a failure is answered, not thrown.
    spawn(answerAsync(handler, call, std::move(result), channel), messenger.data());
  });
}

}  // namespace kivo
