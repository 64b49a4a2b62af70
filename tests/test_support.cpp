/*
 * Sets up the process before a test run and ends it afterwards. prepareScratchEnvironment()
 * empties the scratch root and stores it in g_scratchRoot, from which freshScratchDir() builds its
 * paths, so it has to run first. joinPoolThreads() belongs after the last test. failWaitDeadline()
 * is the other way out, for a wait that passed its deadline.
 */
#include "test_support.h"

#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace kivo::test {

namespace {
QString g_scratchRoot;
}

QString prepareScratchEnvironment(const char* testName) {
  QString root = qEnvironmentVariable("KIVO_TEST_SCRATCH");
  if (root.isEmpty()) {
    root = QDir::tempPath() + QStringLiteral("/kivo-test-") + QString::fromUtf8(testName);
  }
  // Removes everything under the root, so KIVO_TEST_SCRATCH must name a folder that holds nothing
  // worth keeping.
  QDir(root).removeRecursively();
  QDir().mkpath(root);
  for (const char* sub : {"data", "config", "cache", "tmp", "runtime"}) {
    QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
  }
  qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
  qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toUtf8());
  // In test mode QStandardPaths would use its own test folders instead of the XDG ones set above.
  QStandardPaths::setTestModeEnabled(false);
  g_scratchRoot = root;
  return root;
}

QString freshScratchDir(const QString& name) {
  const QString dir = g_scratchRoot + QStringLiteral("/work/") + name;
  // A second call with the same name empties the folder the first call returned.
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  return dir;
}

void joinPoolThreads() { QThreadPool::globalInstance()->waitForDone(); }

void failWaitDeadline(std::chrono::milliseconds deadline, const std::source_location& where) {
  const QByteArray message = QStringLiteral("waitFor gave up after %1 ms: the task awaited in %2 "
                                            "at %3:%4 did not finish")
                                 .arg(deadline.count())
                                 .arg(QString::fromUtf8(where.function_name()))
                                 .arg(QString::fromUtf8(where.file_name()))
                                 .arg(where.line())
                                 .toUtf8();
  QTest::qFail(message.constData(), where.file_name(), int(where.line()));
  // The test function cannot go on without the task's result, and the suspended task may
  // still refer to its locals: end the test run here, after the failure is on record.
  std::fprintf(stderr, "FAIL! %s\n", message.constData());
  // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
  // pushed out first.
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace kivo::test
