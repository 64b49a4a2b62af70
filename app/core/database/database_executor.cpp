#include "core/database/database_executor.h"

#include "core/errors/kivo_error.h"

#include <QThread>

namespace kivo {

DatabaseExecutor::DatabaseExecutor(QString path, OpenHook onOpen)
    : m_path(std::move(path)), m_onOpen(std::move(onOpen)) {
  m_thread.reset(QThread::create([this] { runLoop(); }));
  m_thread->setObjectName(QStringLiteral("kivo-database"));
  m_thread->start();
}

DatabaseExecutor::~DatabaseExecutor() {
  closeNow();
}

bool DatabaseExecutor::isClosed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

void DatabaseExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) throw StateError(QStringLiteral("The local database is closed"));
    m_queue.push_back(std::move(job));
  }
  m_wakeUp.notify_one();
}

void DatabaseExecutor::runLoop() {
  while (!m_stopWorker) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_wakeUp.wait(lock, [this] { return !m_queue.empty(); });
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    job();  // jobs report their own failures through their promises
  }
}

SqliteConnection& DatabaseExecutor::connection() {
  if (!m_connection) {
    // Keep the half-prepared connection local: if the hook throws, it is closed here and
    // the next job opens afresh.
    auto opened = SqliteConnection::open(m_path);
    if (m_onOpen) m_onOpen(*opened);
    m_connection = std::move(opened);
  }
  return *m_connection;
}

std::function<void()> DatabaseExecutor::closingJob(std::shared_ptr<QPromise<void>> done) {
  return [this, done = std::move(done)] {
    m_connection.reset();
    m_stopWorker = true;
    if (done) {
      done->start();
      done->finish();
    }
  };
}

QCoro::Task<void> DatabaseExecutor::close() {
  auto done = std::make_shared<QPromise<void>>();
  QFuture<void> finished = done->future();
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) co_return;
    m_closed = true;
    m_queue.push_back(closingJob(std::move(done)));
  }
  m_wakeUp.notify_one();
  co_await finished;
  // The closing job was the last one, so the thread is ending or has ended.
  m_thread->wait();
}

void DatabaseExecutor::closeNow() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_closed) {
      m_closed = true;
      m_queue.push_back(closingJob(nullptr));
    }
  }
  m_wakeUp.notify_one();
  m_thread->wait();
}

}  // namespace kivo
