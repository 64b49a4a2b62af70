#include "cli_command.h"

#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/network/api_base_url.h"
#include "kivo_version.h"

#include <QCoreApplication>

#include <QThreadPool>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::vector<kivo::cli::CliCommand> allCommands() {
  std::vector<kivo::cli::CliCommand> commands = kivo::cli::storeCommands();
  for (auto& command : kivo::cli::audioCommands()) commands.push_back(std::move(command));
  for (auto& command : kivo::cli::remuxCommands()) commands.push_back(std::move(command));
  for (auto& command : kivo::cli::trimCommands()) commands.push_back(std::move(command));
  for (auto& command : kivo::cli::recordingCommands()) commands.push_back(std::move(command));
  for (auto& command : kivo::cli::syncCommands()) commands.push_back(std::move(command));
  for (auto& command : kivo::cli::googleCommands()) commands.push_back(std::move(command));
  return commands;
}

void printHelp(const std::vector<kivo::cli::CliCommand>& commands) {
  QString text = QStringLiteral(
      "Usage: kivo-cli <command> [options]\n\n"
      "Headless tools over the Kivo AI local store and audio pipeline. Results are JSON on\n"
      "stdout; errors go to stderr with a non-zero exit code. Data lives in\n"
      "$XDG_DATA_HOME/kivo-ai, as for the app.\n\nCommands:\n");
  for (const auto& c : commands) {
    text += QStringLiteral("  %1\n      %2\n").arg(c.usage, c.summary);
  }
  text += QStringLiteral("\n  --help    show this help\n  --version show the version\n");
  if (kivo::apiBaseUrlOverrideEnabled()) {
    text += QStringLiteral(
        "\nGlobal options (before the command):\n"
        "  --api-base-url URL\n      talk to the Kivo server at URL (development builds)\n");
  }
  std::fputs(text.toUtf8().constData(), stdout);
}

// Takes the global options that precede the subcommand off the front of `args`. Returns
// false (after printing why) when one is unusable.
bool takeGlobalOptions(QStringList& args) {
  const QString option = QStringLiteral("--") + QString::fromLatin1(kivo::kApiBaseUrlOptionName);
  while (!args.isEmpty() &&
         (args.first() == option || args.first().startsWith(option + QLatin1Char('=')))) {
    QString value;
    const QString first = args.takeFirst();
    if (first == option) {
      if (args.isEmpty()) {
        std::fprintf(stderr, "%s needs a URL\n", option.toUtf8().constData());
        return false;
      }
      value = args.takeFirst();
    } else {
      value = first.mid(option.size() + 1);
    }
    if (!kivo::apiBaseUrlOverrideEnabled()) {
      std::fprintf(stderr, "kivo-cli: %s is ignored by this build\n", option.toUtf8().constData());
      continue;
    }
    try {
      kivo::setApiBaseUrlOverride(value);
    } catch (const kivo::KivoError& e) {
      std::fprintf(stderr, "kivo-cli: %s\n", e.what());
      return false;
    }
  }
  return true;
}

}  // namespace

// Everything kivo-cli does but its two light answers (the version, a file's SHA-256), which
// the launcher gives without loading this module or Qt.
extern "C" __attribute__((visibility("default"))) int kivo_cli_main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Recordings pass through in buffers of megabytes (file blocks, the voice-activity message,
  // frame tables). glibc would otherwise raise its mmap threshold after the first such buffer
  // is freed and serve the later ones from its per-thread heaps, which keep freed memory: a
  // trim would end up holding several recordings' worth of address space it no longer uses.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kivo-cli"));
  // Pooled threads (hashing, file work) are ended before exit: one still tearing down
  // OpenSSL's per-thread state while OpenSSL's exit handler frees it is a double free.
  struct PoolThreadsJoiner {
    ~PoolThreadsJoiner() { QThreadPool::globalInstance()->waitForDone(); }
  } poolThreadsJoiner;
  const std::vector<kivo::cli::CliCommand> commands = allCommands();

  QStringList args = app.arguments().mid(1);
  if (!takeGlobalOptions(args)) return 2;
  if (args.isEmpty() || args.first() == QStringLiteral("--help") ||
      args.first() == QStringLiteral("-h") || args.first() == QStringLiteral("help")) {
    printHelp(commands);
    return args.isEmpty() ? 2 : 0;
  }
  if (args.first() == QStringLiteral("--version") || args.first() == QStringLiteral("-v")) {
    std::printf("kivo-cli %s\n", kivo::build_version::kVersionText);
    return 0;
  }
  const QString name = args.takeFirst();
  for (const auto& command : commands) {
    if (command.name != name) continue;
    if (args.contains(QStringLiteral("--help"))) {
      std::fprintf(stdout, "Usage: kivo-cli %s\n  %s\n", command.usage.toUtf8().constData(),
                   command.summary.toUtf8().constData());
      return 0;
    }
    try {
      return command.run(args);
    } catch (const kivo::ArgumentError& e) {
      std::fprintf(stderr, "%s\nUsage: kivo-cli %s\n", e.what(),
                   command.usage.toUtf8().constData());
      return 2;
    } catch (...) {
      std::fprintf(stderr, "%s\n", kivo::errorText(std::current_exception()).toUtf8().constData());
      return 1;
    }
  }
  std::fprintf(stderr, "Unknown command: %s (see kivo-cli --help)\n", name.toUtf8().constData());
  return 2;
}
