/*
 * Holds the one answer slot that all copies of a method-call result share, and turns the answer
 * into an envelope for the reply callback. success(), error() and notImplemented() go through
 * claim() first, so the first of them wins and a later one only logs. Encoding comes after the
 * claim, and a value the codec rejects with ArgumentError is replaced by an error envelope.
 */
#include "core/channels/method_result.h"

#include "core/channels/channels_logging.h"
#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"

namespace kivo {

MethodResult::MethodResult(BinaryMessenger::Reply reply, QString channel, QString method)
    : m_state(std::make_shared<State>(
          State{std::move(reply), std::move(channel), std::move(method), false})) {}

bool MethodResult::claim() const {
  if (m_state->answered) {
    qCWarning(lcChannels) << "Method" << m_state->method << "on channel" << m_state->channel
                          << "was answered more than once; the extra answer is ignored";
    return false;
  }
  // Set before encoding and replying, so an answer given from inside the reply callback already
  // counts as a repeat.
  m_state->answered = true;
  return true;
}

void MethodResult::success(const QVariant& result) const {
  if (!claim()) return;
  QByteArray envelope;
  try {
    envelope = StandardMessageCodec::encodeSuccessEnvelope(result);
  } catch (const ArgumentError& e) {
    qCWarning(lcChannels) << "Result of" << m_state->method << "on channel" << m_state->channel
                          << "cannot be encoded:" << e.toString();
    envelope = StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"), e.toString());
  }
  m_state->reply(std::move(envelope));
}

void MethodResult::error(const QString& code, const QString& message,
                         const QVariant& details) const {
  if (!claim()) return;
  QByteArray envelope;
  try {
    envelope = StandardMessageCodec::encodeErrorEnvelope(code, message, details);
  } catch (const ArgumentError& e) {
    qCWarning(lcChannels) << "Error answer of" << m_state->method << "on channel"
                          << m_state->channel << "cannot be encoded:" << e.toString();
    // The caller's own code and message are dropped here along with the details, so the receiver
    // sees code "error" and the encoding problem as text.
    envelope = StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("error"), e.toString());
  }
  m_state->reply(std::move(envelope));
}

void MethodResult::notImplemented() const {
  if (!claim()) return;
  m_state->reply(StandardMessageCodec::encodeNotImplementedEnvelope());
}

}  // namespace kivo
