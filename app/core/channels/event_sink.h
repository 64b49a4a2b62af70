#pragma once

#include "core/channels/binary_messenger.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

namespace kivo {

// The stream handler's way to reach the current listener of an event channel. Copies share
// one state. Once the listener cancels, the stream ends or a new listener takes over, the
// sink goes inactive and everything sent through it is dropped. Main thread only.
class EventSink final {
public:
  // An inactive sink.
  EventSink() = default;

  // Throws ArgumentError when `event` holds a type the codec cannot carry.
  void success(const QVariant& event) const;
  // An error event; the stream stays open.
  void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
  // Ends the stream; the sink is inactive afterwards.
  void endOfStream() const;

  [[nodiscard]] bool isActive() const;

private:
  friend class EventChannel;

  struct State {
    QPointer<BinaryMessenger> messenger;
    QString channel;
    bool active = true;
  };

  EventSink(BinaryMessenger* messenger, QString channel);
  void deactivate() const;
  void sendToListener(const QByteArray& message) const;

  std::shared_ptr<State> m_state;
};

}  // namespace kivo
