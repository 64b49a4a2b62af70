/*
 * Handles the sha256 subcommand: a single path argument becomes one JSON object on stdout, and a
 * wrong argument count throws before any hashing starts.
 */
#include "cli_command.h"

#include "core/crypto/sha256.h"

#include <nlohmann/json.hpp>

namespace kivo::cli {

namespace {

int sha256Command(const QStringList& argv) {
  const CommandArgs args(argv, {});
  args.requirePositional(1, QStringLiteral("FILE"));
  const QString path = args.positional().first();
  // ordered_json keeps insertion order, so path is printed before sha256.
  nlohmann::ordered_json out;
  out["path"] = path.toStdString();
  out["sha256"] = computeFileSha256HexBlocking(path).toStdString();
  printJson(out.dump());
  return 0;
}

}  // namespace

std::vector<CliCommand> audioCommands() {
  return {
      {QStringLiteral("sha256"), QStringLiteral("sha256 FILE"),
       QStringLiteral(
           "Print the file's SHA-256 as 64 lower-case hex digits, streamed as the app does."),
       sha256Command},
  };
}

}  // namespace kivo::cli
