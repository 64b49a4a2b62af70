#pragma once

#include "core/channels/binary_messenger.h"
#include "core/channels/method_call.h"
#include "core/channels/method_result.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>

namespace kivo {

// A named channel of method calls over a BinaryMessenger. Every call and every answer is
// encoded with StandardMessageCodec and decoded on the other side, also in process.
// A MethodChannel is a light handle: copies talk to the same channel, and a handler stays
// registered on the messenger after the handle that set it is gone.
class MethodChannel final {
public:
  using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
  // Returns the result; throwing PlatformException answers with its code, message and
  // details, MissingPluginException answers "not implemented", any other exception answers
  // code "error" with the exception's text.
  using AsyncMethodCallHandler = std::function<QCoro::Task<QVariant>(MethodCall call)>;

  MethodChannel(BinaryMessenger* messenger, QString name);

  [[nodiscard]] const QString& name() const { return m_name; }
  [[nodiscard]] BinaryMessenger* messenger() const { return m_messenger.data(); }

  // Resolves with the handler's result. Throws PlatformException for an error answer,
  // MissingPluginException when the channel has no handler or the handler does not
  // implement `method`, ArgumentError when `arguments` cannot be encoded, FormatException
  // for an answer that does not decode, StateError when the messenger is gone.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;
  // As invokeMethod, for a call the caller has already encoded as StandardMessageCodec
  // would encode `method` with its arguments (a message too large to build as a QVariant
  // first); `method` only names the call in errors.
  QCoro::Task<QVariant> invokeEncodedMethod(QString method, QByteArray message) const;

  // Serves calls on this channel (a null handler unregisters). A handler that throws
  // before answering answers with an error as AsyncMethodCallHandler describes.
  void setMethodCallHandler(MethodCallHandler handler) const;
  void setAsyncMethodCallHandler(AsyncMethodCallHandler handler) const;

private:
  QPointer<BinaryMessenger> m_messenger;
  QString m_name;
};

}  // namespace kivo
