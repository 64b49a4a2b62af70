/*
 * Starts kivo-cli for the tests and collects its output, exit code and any failure to run into one
 * CliResult; the file helpers write and read fixtures around such a run.
 */
#include "cli_test_harness.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

namespace kivo::test {

QString cliPath() {
  return QStringLiteral(KIVO_CLI_PATH);
}

nlohmann::ordered_json CliResult::json() const {
  // With exceptions turned off, output that is not JSON gives a discarded value instead of
  // throwing here.
  return nlohmann::ordered_json::parse(out.toStdString(), nullptr, false);
}

CliResult runCli(const QStringList& args, const CliRun& run) {
  QProcess process;
  if (run.environment) process.setProcessEnvironment(*run.environment);
  // An event loop instead of waitForFinished keeps this thread's events running, so a server
  // object living in the test can answer the child.
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

  process.start(cliPath(), args);
  CliResult result;
  if (!process.waitForStarted()) {
    result.err = QStringLiteral("kivo-cli could not start: ") + process.errorString();
    return result;
  }
  deadline.start(run.timeoutMs);
  // The child may already have ended; quit() before exec() has no effect, so the loop would then
  // run until the deadline.
  if (process.state() != QProcess::NotRunning) loop.exec();

  result.out = process.readAllStandardOutput();
  result.err = QString::fromUtf8(process.readAllStandardError());
  // The state decides, not which signal ended the loop. Only a normal exit sets exitCode.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    result.err += QStringLiteral("\nkivo-cli did not finish within %1 ms").arg(run.timeoutMs);
  } else if (process.exitStatus() != QProcess::NormalExit) {
    result.err += QStringLiteral("\nkivo-cli crashed");
  } else {
    result.exitCode = process.exitCode();
  }
  return result;
}

QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A short write also aborts the test run, so no test works on half a fixture.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write fixture %s", qPrintable(path));
  }
  return path;
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
  return writeFile(dir + QLatin1Char('/') + name, bytes);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened looks the same as an empty one.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace kivo::test
