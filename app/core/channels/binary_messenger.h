#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>

namespace kivo {

// Which end of a channel a message is addressed to. Method calls and an event channel's
// "listen"/"cancel" go to the side that serves the channel; stream events travel back to
// the side listening on it. Each route has its own handler per channel name, so one
// channel name can be served and listened on through the same messenger.
enum class MessageRoute {
  ToHandler,
  ToListener,
};

// Carries opaque byte messages between the two ends of named channels inside one process.
//
// Everything runs on the messenger's thread (the main thread): handlers are called there,
// replies must be given there, and reply callbacks are invoked there. Handlers are never
// called from inside send(), and a reply reaches its caller through a queued hop even when
// the handler answers at once, so a caller is never re-entered.
class BinaryMessenger final : public QObject {
  Q_OBJECT

public:
  // Answers one message; an empty QByteArray is a valid answer. Only the first call counts.
  using Reply = std::function<void(QByteArray reply)>;
  // Serves one message; may keep `reply` and answer later.
  using Handler = std::function<void(const QByteArray& message, Reply reply)>;
  // Receives the answer, or std::nullopt when nothing is registered on the channel.
  using ReplyCallback = std::function<void(std::optional<QByteArray> reply)>;
  // Identifies one registration, so an owner can remove its own handler without
  // removing a later one that replaced it.
  using HandlerToken = quint64;

  explicit BinaryMessenger(QObject* parent = nullptr);
  // Callers still waiting are dropped: callback-style callers are never called, and
  // send() tasks fail with StateError (resumed from the event loop, not from here).
  ~BinaryMessenger() override;

  // Registers (replacing any earlier one) or, with a null handler, removes the handler.
  // Returns the registration's token, or 0 when the handler was removed.
  HandlerToken setMessageHandler(const QString& channel, Handler handler,
                                 MessageRoute route = MessageRoute::ToHandler);
  // Removes the handler only if it is still the registration `token`; returns whether it was.
  bool removeMessageHandler(const QString& channel, HandlerToken token,
                            MessageRoute route = MessageRoute::ToHandler);
  [[nodiscard]] bool hasMessageHandler(const QString& channel,
                                       MessageRoute route = MessageRoute::ToHandler) const;

  // Sends `message` and resumes with the answer, or std::nullopt when the channel has no
  // handler at the moment the message is delivered.
  QCoro::Task<std::optional<QByteArray>> send(QString channel, QByteArray message,
                                              MessageRoute route = MessageRoute::ToHandler);
  // Fire-and-forget form; `callback` may be empty.
  void send(const QString& channel, const QByteArray& message, ReplyCallback callback,
            MessageRoute route = MessageRoute::ToHandler);

  // Messages sent and not yet answered and delivered.
  [[nodiscard]] int pendingReplyCount() const { return int(m_pending.size()); }

private:
  struct Registration {
    Handler handler;
    HandlerToken token = 0;
  };
  struct Pending {
    QString channel;
    ReplyCallback callback;
    // Called instead of `callback` when the messenger goes away first.
    std::function<void()> abandon;
    bool answered = false;
  };
  using Key = std::pair<MessageRoute, QString>;

  void post(const QString& channel, const QByteArray& message, ReplyCallback callback,
            std::function<void()> abandon, MessageRoute route);
  void dispatch(quint64 id, const Key& key, const QByteArray& message);
  void answer(quint64 id, std::optional<QByteArray> reply);
  [[nodiscard]] Reply makeReply(quint64 id, const QString& channel);

  std::map<Key, Registration> m_handlers;
  std::map<quint64, Pending> m_pending;
  quint64 m_nextId = 0;
  HandlerToken m_nextToken = 0;
};

}  // namespace kivo
