#pragma once

// Running this build's kivo-cli from a test, and the fixture files it reads.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace kivo::test {

// The path of this build's kivo-cli.
QString cliPath();

struct CliRun {
  // The environment kivo-cli runs in; this process's when unset.
  std::optional<QProcessEnvironment> environment;
  int timeoutMs = 120000;
};

struct CliResult {
  // -1 when kivo-cli could not start, crashed or did not finish in time (`err` says which).
  int exitCode = -1;
  QByteArray out;
  QString err;

  // stdout as JSON, keys in printed order; a discarded value when it is not JSON.
  [[nodiscard]] nlohmann::ordered_json json() const;
};

// Runs kivo-cli to its end. This thread's event loop keeps running meanwhile, so servers in
// this process (a ScriptedHttpServer) keep answering it.
CliResult runCli(const QStringList& args, const CliRun& run = {});

// Writes a fixture file into an existing folder and returns its path; a fixture that cannot
// be written ends the test binary.
QString writeFile(const QString& path, const QByteArray& bytes);
QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

}  // namespace kivo::test
