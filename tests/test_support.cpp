#include "test_support.h"

#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>

namespace kivo::test {

namespace {
QString g_scratchRoot;
}

QString prepareScratchEnvironment(const char* testName) {
  QString root = qEnvironmentVariable("KIVO_TEST_SCRATCH");
  if (root.isEmpty()) {
    root = QDir::tempPath() + QStringLiteral("/kivo-test-") + QString::fromUtf8(testName);
  }
  QDir(root).removeRecursively();
  QDir().mkpath(root);
  for (const char* sub : {"data", "config", "cache", "tmp", "runtime"}) {
    QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
  }
  qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
  qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toUtf8());
  QStandardPaths::setTestModeEnabled(false);
  g_scratchRoot = root;
  return root;
}

QString freshScratchDir(const QString& name) {
  const QString dir = g_scratchRoot + QStringLiteral("/work/") + name;
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  return dir;
}

void joinPoolThreads() { QThreadPool::globalInstance()->waitForDone(); }

}  // namespace kivo::test
