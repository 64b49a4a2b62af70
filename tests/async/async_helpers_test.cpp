#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/kivo_error.h"
#include "test_support.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QtTest>

#include <memory>
#include <optional>

using kivo::LifetimeGuard;
using kivo::StateError;

// A screen-like object whose member coroutines wait on a gate the test opens, then touch
// their object, as the app's screens and services do.
class AsyncWorker final : public QObject {
  Q_OBJECT

public:
  int steps = 0;

  // Counts a step once the gate opens; -1 when the worker was gone by then.
  QCoro::Task<int> step(QFuture<void> gate) {
    const LifetimeGuard guard(this);
    co_await gate;
    if (guard.isGone()) co_return -1;
    co_return ++steps;
  }

  // Like step, for a caller that needs the value: a gone worker is a failure.
  QCoro::Task<int> count(QFuture<void> gate) {
    const LifetimeGuard guard(this);
    co_await gate;
    guard.throwIfGone("AsyncWorker");
    co_return ++steps;
  }

  // Fails with "disk full" (before or after waiting on the gate) or counts a step.
  QCoro::Task<void> work(std::optional<QFuture<void>> gate, bool fails) {
    const LifetimeGuard guard(this);
    if (gate) {
      co_await *gate;
      if (guard.isGone()) co_return;
    }
    if (fails) throw StateError(QStringLiteral("disk full"));
    ++steps;
  }
};

namespace {

// Closed until open() is called; what is waiting on it resumes from the event loop.
struct Gate {
  QPromise<void> promise;
  Gate() { promise.start(); }
  [[nodiscard]] QFuture<void> future() { return promise.future(); }
  void open() { promise.finish(); }
};

// Everything warned under kivo.async while it exists; every message still reaches the test
// log as well.
class AsyncLog final {
public:
  AsyncLog() {
    s_lines = &m_lines;
    s_previous = qInstallMessageHandler(&AsyncLog::record);
  }
  ~AsyncLog() {
    qInstallMessageHandler(s_previous);
    s_lines = nullptr;
  }
  AsyncLog(const AsyncLog&) = delete;
  AsyncLog& operator=(const AsyncLog&) = delete;

  [[nodiscard]] const QStringList& lines() const { return m_lines; }

private:
  static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (s_lines != nullptr && type == QtWarningMsg &&
        QLatin1String(context.category) == QLatin1String("kivo.async")) {
      s_lines->append(text);
    }
    if (s_previous != nullptr) s_previous(type, context, text);
  }

  static inline QStringList* s_lines = nullptr;
  static inline QtMessageHandler s_previous = nullptr;
  QStringList m_lines;
};

}  // namespace

class AsyncHelpersTest final : public QObject {
  Q_OBJECT

private slots:
  void guardStopsACoroutineWhoseObjectWasDeleted_data() {
    QTest::addColumn<bool>("deleteWhileWaiting");
    QTest::addColumn<int>("result");
    QTest::newRow("object still there") << false << 1;
    QTest::newRow("object deleted during the await") << true << -1;
  }
  void guardStopsACoroutineWhoseObjectWasDeleted() {
    QFETCH(bool, deleteWhileWaiting);
    QFETCH(int, result);
    auto worker = std::make_unique<AsyncWorker>();
    Gate gate;
    QCoro::Task<int> stepping = worker->step(gate.future());
    if (deleteWhileWaiting) worker.reset();
    gate.open();
    QCOMPARE(kivo::test::waitFor(std::move(stepping)), result);
    if (worker) QCOMPARE(worker->steps, 1);
  }

  void throwIfGoneFailsTheAwaitingCaller() {
    auto worker = std::make_unique<AsyncWorker>();
    Gate gate;
    QCoro::Task<int> counting = worker->count(gate.future());
    worker.reset();
    gate.open();
    try {
      kivo::test::waitFor(std::move(counting));
      QFAIL("a value was made for a deleted worker");
    } catch (const StateError& e) {
      QCOMPARE(e.message(), QStringLiteral("AsyncWorker was destroyed while it was waiting"));
    }
  }

  // Exceptions escaping spawned work are logged with the context that started it; work that
  // succeeds logs nothing. Either may finish before spawn returns.
  void spawnLogsOnlyEscapingFailures_data() {
    QTest::addColumn<bool>("suspends");
    QTest::addColumn<bool>("fails");
    QTest::newRow("fails after an await") << true << true;
    QTest::newRow("fails before any await") << false << true;
    QTest::newRow("succeeds after an await") << true << false;
    QTest::newRow("succeeds before any await") << false << false;
  }
  void spawnLogsOnlyEscapingFailures() {
    QFETCH(bool, suspends);
    QFETCH(bool, fails);
    AsyncLog log;
    AsyncWorker worker;
    worker.setObjectName(QStringLiteral("importer"));
    Gate gate;
    kivo::spawn(worker.work(suspends ? std::optional(gate.future()) : std::nullopt, fails),
                &worker);
    if (suspends) {
      QCOMPARE(worker.steps, 0);
      QVERIFY(log.lines().isEmpty());
      gate.open();
    }
    if (fails) {
      QTRY_COMPARE(log.lines().size(), 1);
      const QString line = log.lines().first();
      QVERIFY2(line.contains(QLatin1String("AsyncWorker#importer")), qPrintable(line));
      QVERIFY2(line.contains(QLatin1String("disk full")), qPrintable(line));
      QCOMPARE(worker.steps, 0);
    } else {
      QTRY_COMPARE(worker.steps, 1);
      QTest::qWait(20);
      QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
  }

  // The context is named when the work starts: it may be gone by the time the work fails.
  void spawnNamesAContextThatIsGoneByTheFailure() {
    AsyncLog log;
    auto worker = std::make_unique<AsyncWorker>();
    worker->setObjectName(QStringLiteral("importer"));
    Gate gate;
    kivo::spawn(worker->count(gate.future()), worker.get());
    worker.reset();
    gate.open();
    QTRY_COMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().contains(QLatin1String(
                 "AsyncWorker#importer failed: AsyncWorker was destroyed while it was waiting")),
             qPrintable(log.lines().first()));
  }
};

KIVO_TEST_MAIN_CORE(AsyncHelpersTest)
#include "async_helpers_test.moc"
