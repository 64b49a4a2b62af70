#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kivo {

// Thrown by waitFor when its deadline passes before the task finishes. The task is left
// suspended: nothing it still refers to belongs to the waiter.
class WaitDeadlineExceeded final : public std::runtime_error {
 public:
  explicit WaitDeadlineExceeded(std::chrono::milliseconds deadline)
      : std::runtime_error("the awaited task did not finish in time"), m_deadline(deadline) {}
  [[nodiscard]] std::chrono::milliseconds deadline() const { return m_deadline; }

 private:
  std::chrono::milliseconds m_deadline;
};

// Runs a task to completion in a nested event loop and returns its result, rethrowing its
// failure. For command-line tools and tests only; the app itself always co_awaits.
// (QCoro's own waitFor swallows exceptions and then waits forever.) Without a deadline it
// waits as long as the task runs: a recording that a tool drives for an hour is not late.
template <class T>
T waitFor(QCoro::Task<T> task, std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  // Shared with the runner, so a task that resumes after the deadline gave up on it
  // writes into live memory rather than into this stack frame.
  struct State {
    QEventLoop* loop = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::optional<Value> result;
  };
  const auto state = std::make_shared<State>();
  const auto run = [](QCoro::Task<T> awaited, std::shared_ptr<State> shared) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await awaited;
        shared->result.emplace(true);
      } else {
        shared->result.emplace(co_await awaited);
      }
    } catch (...) {
      shared->error = std::current_exception();
    }
    shared->done = true;
    if (shared->loop != nullptr) shared->loop->quit();
  };
  QCoro::Task<void> running = run(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    QTimer timer;
    bool timedOut = false;
    if (deadline) {
      timer.setSingleShot(true);
      QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
      });
      timer.start(*deadline);
    }
    state->loop = &loop;
    // Someone else quitting the nested loop (an exit() meant for the outer one) is not an
    // answer: keep waiting for the task or the deadline.
    while (!state->done && !timedOut) loop.exec();
    state->loop = nullptr;
    if (!state->done) throw WaitDeadlineExceeded(*deadline);
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

}  // namespace kivo
