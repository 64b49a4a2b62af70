#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <utility>

namespace kivo {

namespace detail {

// "ClassName" or "ClassName#objectName"; "(no context)" for a null context.
[[nodiscard]] QString describeSpawnContext(const QObject* context);
// Warns under kivo.async: "Background work of <context> failed: <error text>".
void logEscapedException(const QString& context, std::exception_ptr error);

}  // namespace detail

// Starts fire-and-forget work: a signal handler, a timer or a constructor that cannot
// co_await. A detached coroutine's exception would otherwise die silently with its frame;
// here it is logged under kivo.async with the name of the context that started the work.
// The task has already run up to its first suspension when spawn is called, so a task that
// finishes (or fails) synchronously is handled as well.
//
// `context` only names the work: it neither keeps anything alive nor cancels the task when it
// is destroyed. The task guards its own object after every await (LifetimeGuard).
template <class T>
void spawn(QCoro::Task<T> task, const QObject* context) {
  // A lambda rather than a function template: clang 14 cannot compile a coroutine that is a
  // template function under -fsanitize=function ("Cannot represent a difference across
  // sections"). It has no captures, so nothing of the closure is read after a suspension.
  const auto awaitAndLog = [](QCoro::Task<T> work, QString name) -> QCoro::Task<void> {
    try {
      co_await work;
    } catch (...) {
      detail::logEscapedException(name, std::current_exception());
    }
  };
  // Named now: the context may be gone by the time the task fails.
  QCoro::Task<void> running = awaitAndLog(std::move(task), detail::describeSpawnContext(context));
  // Dropping the handle detaches the coroutine; it frees its own frame when it finishes.
  // The one place where a task is discarded on purpose.
  (void)running;
}

}  // namespace kivo
