/*
 * Routes byte messages and their answers through two maps: handlers by route and channel, pending
 * messages by id. Both send() forms go through post(), which queues dispatch(); the handler
 * answers through the Reply from makeReply(), and answer() queues the callback. A pending entry
 * stays until that last hop or the destructor, and its answered flag makes the first answer win.
 * The coroutine form adds a ReplyWaiter that its two callbacks and its awaiter share.
 */
#include "core/channels/binary_messenger.h"

#include "core/channels/channels_logging.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace kivo {
namespace {

// Bridges a reply callback to the coroutine waiting in send().
struct ReplyWaiter {
  // The outer optional says whether an answer has arrived, the inner one whether the channel had a
  // handler. A nullopt answer therefore still counts as ready.
  std::optional<std::optional<QByteArray>> reply;
  std::exception_ptr error;
  std::coroutine_handle<> waiting;

  // Clears the handle before resuming, so a repeated call does nothing. If nobody waits yet, the
  // stored result is picked up by await_ready() instead.
  void resume() {
    if (auto handle = std::exchange(waiting, nullptr)) handle.resume();
  }
};

struct ReplyAwaiter {
  std::shared_ptr<ReplyWaiter> state;

  [[nodiscard]] bool await_ready() const noexcept { return state->reply || state->error; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiting = handle; }
  // Moves the reply out, so a waiter can be awaited only once.
  std::optional<QByteArray> await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->reply);
  }
};

}  // namespace

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

BinaryMessenger::~BinaryMessenger() {
  std::map<quint64, Pending> pending;
  // Emptied into a local first: without an application object, abandon resumes a caller right
  // here, and that code must not alter the map being walked.
  pending.swap(m_pending);
  m_handlers.clear();
  if (!pending.empty()) {
    qCDebug(lcChannels) << "Messenger destroyed with" << pending.size()
                        << "unanswered message(s); their replies are dropped";
  }
  for (auto& [id, entry] : pending) {
    if (entry.abandon) entry.abandon();
  }
}

BinaryMessenger::HandlerToken BinaryMessenger::setMessageHandler(const QString& channel,
                                                                 Handler handler,
                                                                 MessageRoute route) {
  const Key key{route, channel};
  // A null handler removes whatever is registered, with no token check; removeMessageHandler() is
  // the form that respects a newer owner.
  if (!handler) {
    m_handlers.erase(key);
    return 0;
  }
  // Incremented before use, so the first token is 1 and 0 stays free to mean "no registration".
  const HandlerToken token = ++m_nextToken;
  m_handlers[key] = Registration{std::move(handler), token};
  return token;
}

bool BinaryMessenger::removeMessageHandler(const QString& channel, HandlerToken token,
                                           MessageRoute route) {
  const auto it = m_handlers.find(Key{route, channel});
  if (it == m_handlers.end() || token == 0 || it->second.token != token) return false;
  m_handlers.erase(it);
  return true;
}

bool BinaryMessenger::hasMessageHandler(const QString& channel, MessageRoute route) const {
  return m_handlers.contains(Key{route, channel});
}

// The parameters are taken by value because the coroutine frame must own them across the
// suspension.
QCoro::Task<std::optional<QByteArray>> BinaryMessenger::send(QString channel, QByteArray message,
                                                             MessageRoute route) {
  auto waiter = std::make_shared<ReplyWaiter>();
  auto deliver = [waiter](std::optional<QByteArray> reply) {
    waiter->reply = std::move(reply);
    waiter->resume();
  };
  auto abandon = [waiter, channel] {
    waiter->error = std::make_exception_ptr(StateError(
        QStringLiteral("The messenger was destroyed before channel %1 replied").arg(channel)));
    // Resuming here would run the caller's code inside the messenger's destructor.
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [waiter] { waiter->resume(); }, Qt::QueuedConnection);
    } else {
      waiter->resume();
    }
  };
  // post() only queues the delivery, so on this thread the co_await below is reached before an
  // answer can arrive.
  post(channel, message, std::move(deliver), std::move(abandon), route);
  // The delivery holds the message now; held here too, a large one (a recording's frames)
  // would stay in memory until the answer instead of going when the handler lets it go.
  message = QByteArray();
  // A named awaiter: GCC 12 may destroy a temporary awaiter in `co_await T{...}` twice.
  ReplyAwaiter awaiter{std::move(waiter)};
  std::optional<QByteArray> reply = co_await awaiter;
  co_return reply;
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message,
                           ReplyCallback callback, MessageRoute route) {
  post(channel, message, std::move(callback), {}, route);
}

void BinaryMessenger::post(const QString& channel, const QByteArray& message,
                           ReplyCallback callback, std::function<void()> abandon,
                           MessageRoute route) {
  const quint64 id = ++m_nextId;
  // Recorded before the hop is queued, because answer() looks the id up. With the messenger as
  // context object, Qt discards the queued call if the messenger is destroyed first.
  m_pending.emplace(id, Pending{channel, std::move(callback), std::move(abandon), false});
  QMetaObject::invokeMethod(
      this, [this, id, key = Key{route, channel}, message] { dispatch(id, key, message); },
      Qt::QueuedConnection);
}

void BinaryMessenger::dispatch(quint64 id, const Key& key, const QByteArray& message) {
  const auto it = m_handlers.find(key);
  if (it == m_handlers.end()) {
    // nullopt tells the caller that no handler exists, which an empty QByteArray from a handler
    // does not.
    answer(id, std::nullopt);
    return;
  }
  // A copy, so the handler may replace or remove itself while it runs.
  const Handler handler = it->second.handler;
  try {
    handler(message, makeReply(id, key.second));
  } catch (...) {
    qCWarning(lcChannels) << "Handler on channel" << key.second
                          << "threw:" << errorText(std::current_exception());
    // A handler that answered and then threw keeps its answer; otherwise an empty one ends the
    // caller's wait. The entry may already be gone if the handler ran a nested event loop that
    // delivered the answer.
    const auto pending = m_pending.find(id);
    if (pending != m_pending.end() && !pending->second.answered) answer(id, QByteArray());
  }
}

BinaryMessenger::Reply BinaryMessenger::makeReply(quint64 id, const QString& channel) {
  return [self = QPointer<BinaryMessenger>(this), id, channel](QByteArray reply) {
    if (!self) {
      qCDebug(lcChannels) << "Reply on channel" << channel
                          << "dropped: the messenger is already destroyed";
      return;
    }
    // A missing entry means the answer was already delivered, a set flag that it is still queued;
    // both make this call a duplicate.
    const auto it = self->m_pending.find(id);
    if (it == self->m_pending.end() || it->second.answered) {
      qCWarning(lcChannels) << "A message on channel" << channel
                            << "was answered more than once; the extra answer is ignored";
      return;
    }
    self->answer(id, std::move(reply));
  };
}

void BinaryMessenger::answer(quint64 id, std::optional<QByteArray> reply) {
  // at() throws for an unknown id, so callers must know that the entry still exists.
  m_pending.at(id).answered = true;
  // Queued even for an immediate answer, so the caller never runs inside the handler.
  QMetaObject::invokeMethod(
      this,
      [this, id, reply = std::move(reply)]() mutable {
        // Extracted before the callback runs, so the callback is free to send again, and
        // pendingReplyCount() no longer includes this message.
        auto node = m_pending.extract(id);
        if (node.empty()) return;
        if (node.mapped().callback) node.mapped().callback(std::move(reply));
      },
      Qt::QueuedConnection);
}

}  // namespace kivo
