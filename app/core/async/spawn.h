#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <utility>

namespace kivo {

namespace detail {

[[nodiscard]] QString describeSpawnContext(const QObject* context);
void logEscapedException(const QString& context, std::exception_ptr error);

template <class T>
QCoro::Task<void> awaitAndLog(QCoro::Task<T> task, QString context) {
  try {
    co_await task;
  } catch (...) {
    logEscapedException(context, std::current_exception());
  }
}

}  // namespace detail

// Starts fire-and-forget work: a signal handler or a constructor that cannot co_await.
// A detached coroutine's exception would otherwise die silently with its frame; here it is
// logged under kivo.async with the context that started the work. The task still guards its
// own lifetime (LifetimeGuard): `context` names the work, it does not keep anything alive.
template <class T>
void spawn(QCoro::Task<T> task, const QObject* context) {
  // Named now: the context may be gone by the time the task fails.
  QCoro::Task<void> running =
      detail::awaitAndLog(std::move(task), detail::describeSpawnContext(context));
  // Dropping the handle detaches the coroutine; it frees its own frame when it finishes.
  (void)running;
}

}  // namespace kivo
