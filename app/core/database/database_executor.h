#pragma once

#include "core/database/sqlite_connection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

class QThread;

namespace kivo {

// The database worker: one thread that owns one SQLite connection and runs submitted jobs
// one after another, in submission order. The connection is opened by the first job (then
// the open hook prepares it); a failed open reaches that job's caller, and the next job
// tries again. Results come back as tasks that resume the awaiting coroutine on its own
// (the main) thread.
class DatabaseExecutor final {
public:
  // Runs on the worker right after the file is opened, before the first job uses it.
  using OpenHook = std::function<void(SqliteConnection&)>;

  DatabaseExecutor(QString path, OpenHook onOpen);
  // Closes synchronously: jobs already submitted still run first.
  ~DatabaseExecutor();

  DatabaseExecutor(const DatabaseExecutor&) = delete;
  DatabaseExecutor& operator=(const DatabaseExecutor&) = delete;

  [[nodiscard]] const QString& path() const noexcept { return m_path; }

  // Queues job(connection) on the worker at once; the task gives its result or rethrows its
  // exception. Fails with StateError once the executor is closed. Inside a coroutine, pass a
  // named job (std::move(job)), never a lambda written in the co_await expression: GCC 12
  // destroys such temporaries twice.
  template <typename Job>
  [[nodiscard]] auto submit(Job job) -> QCoro::Task<std::invoke_result_t<Job&, SqliteConnection&>>;

  // Lets queued jobs finish, closes the connection on the worker and stops the thread.
  // Calling either form again does nothing.
  QCoro::Task<void> close();
  void closeNow();

  [[nodiscard]] bool isClosed() const;

private:
  void post(std::function<void()> job);
  void runLoop();
  SqliteConnection& connection();
  std::function<void()> closingJob(std::shared_ptr<QPromise<void>> done);

  const QString m_path;
  const OpenHook m_onOpen;
  std::unique_ptr<QThread> m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  std::deque<std::function<void()>> m_queue;
  bool m_closed = false;

  // Worker-only state.
  std::unique_ptr<SqliteConnection> m_connection;
  bool m_stopWorker = false;
};

template <typename Job>
auto DatabaseExecutor::submit(Job job)
    -> QCoro::Task<std::invoke_result_t<Job&, SqliteConnection&>> {
  using Result = std::invoke_result_t<Job&, SqliteConnection&>;
  auto promise = std::make_shared<QPromise<Result>>();
  QFuture<Result> future = promise->future();
  // Posted before the first suspension, so jobs keep the order of the calls.
  post([this, promise, job = std::move(job)]() mutable {
    promise->start();
    try {
      if constexpr (std::is_void_v<Result>) {
        job(connection());
      } else {
        promise->addResult(job(connection()));
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  if constexpr (std::is_void_v<Result>) {
    co_await future;
  } else {
    co_return co_await future;
  }
}

}  // namespace kivo
