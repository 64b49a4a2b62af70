#pragma once

#include "core/channels/binary_messenger.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace kivo {

// The answer slot handed to a method-call handler. Copies share one slot; the first answer
// wins and any later one is ignored with a warning. May be answered after the handler
// returned (from a timer, a finished task), on the main thread.
class MethodResult final {
public:
  MethodResult(BinaryMessenger::Reply reply, QString channel, QString method);

  // A result the codec cannot carry is answered as an "error" instead, so the caller
  // still gets an answer.
  void success(const QVariant& result = {}) const;
  void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
  void notImplemented() const;

  [[nodiscard]] bool isAnswered() const { return m_state->answered; }

private:
  struct State {
    BinaryMessenger::Reply reply;
    QString channel;
    QString method;
    bool answered = false;
  };

  [[nodiscard]] bool claim() const;

  std::shared_ptr<State> m_state;
};

}  // namespace kivo
