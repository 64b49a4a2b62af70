#include "cli_command.h"

#include "core/async/wait_for.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "core/models/note_enums.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/sync/note_sync_engine.h"
#include "core/sync/note_sync_providers.h"
#include "host_plugins.h"
#include "m4a_duration.h"
#include "sync_road.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

namespace kivo::cli {

namespace {

// Stands in when a plain sync names no workspace. --resume does not use it: there a missing
// workspace means every workspace.
const QString kDefaultWorkspace = QStringLiteral("ws_personal");
// The accepted values of --source, checked before the conversion to a source type. The error
// message and the usage text spell out the same three names, so a new source must be added there
// too.
const QStringList kSources{QStringLiteral("mic"), QStringLiteral("desktop_sys"),
                           QStringLiteral("watch")};

// An absent option gives `fallback`, while text that is present but unusable throws instead of
// falling back: "90" gives 90 and "0" is accepted, but "-5", "1.5" and "abc" are refused.
qint64 secondsOption(const CommandArgs& args, const QString& name, qint64 fallback) {
  const auto text = args.option(name);
  if (!text) return fallback;
  bool ok = false;
  const qint64 value = text->toLongLong(&ok);
  if (!ok || value < 0)
    throw ArgumentError(name, QStringLiteral("must be whole seconds (0 or more)"));
  return value;
}

QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Cannot read"), path, file.errorString());
  }
  return QString::fromUtf8(file.readAll());
}

// One of two shapes. With `resume` set, `sync` keeps its defaults and must not be used; otherwise
// `sync` is filled in and `resumeWorkspace` stays unset. `pair` and `wait` apply to both.
struct SyncCommandRequest {
  RecordingUpload sync;
  bool pair = false;
  bool wait = true;
  // --resume: everything owed, in every workspace or in `resumeWorkspace`.
  bool resume = false;
  std::optional<QString> resumeWorkspace;
};

SyncCommandRequest parseRequest(const QStringList& argv) {
  const CommandArgs args(
      argv,
      {QStringLiteral("title"), QStringLiteral("workspace"), QStringLiteral("duration"),
       QStringLiteral("original-duration"), QStringLiteral("offset-map"), QStringLiteral("gaps"),
       QStringLiteral("source")},
      {QStringLiteral("pair"), QStringLiteral("resume"), QStringLiteral("no-wait")});
  SyncCommandRequest command;
  command.pair = args.flag(QStringLiteral("pair"));
  command.wait = !args.flag(QStringLiteral("no-wait"));
  if (args.flag(QStringLiteral("resume"))) {
    args.requirePositional(0, QStringLiteral("--resume"));
    for (const char* fileOption :
         {"title", "duration", "original-duration", "offset-map", "gaps", "source"}) {
      if (args.option(QString::fromLatin1(fileOption))) {
        throw ArgumentError(QString::fromLatin1(fileOption),
                            QStringLiteral("does not go with --resume"));
      }
    }
    command.resume = true;
    command.resumeWorkspace = args.option(QStringLiteral("workspace"));
    return command;
  }
  args.requirePositional(1, QStringLiteral("FILE.m4a"));
  RecordingUpload& request = command.sync;
  // The note keeps this path as its local audio; make it one that still means the same file
  // from another working directory.
  request.audioPath = QFileInfo(args.positional().first()).absoluteFilePath();
  request.title = args.requiredOption(QStringLiteral("title"));
  request.workspaceId = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  const QString source = args.option(QStringLiteral("source")).value_or(QStringLiteral("mic"));
  if (!kSources.contains(source)) {
    throw ArgumentError(QStringLiteral("source"),
                        QStringLiteral("must be mic, desktop_sys or watch"));
  }
  request.sourceType = note_source_type::fromWireName(source);
  if (const auto gaps = args.option(QStringLiteral("gaps"))) {
    if (!nlohmann::json::accept(gaps->toStdString())) {
      throw ArgumentError(QStringLiteral("gaps"), QStringLiteral("must be JSON"));
    }
    request.gapsJson = *gaps;
  }
  if (const auto map = args.option(QStringLiteral("offset-map")))
    request.offsetMapJson = readText(*map);

  const bool needsOwnDuration =
      !args.option(QStringLiteral("duration")) || !args.option(QStringLiteral("original-duration"));
  const qint64 own = needsOwnDuration ? readM4aDurationSeconds(request.audioPath) : 0;
  request.durationSec = secondsOption(args, QStringLiteral("duration"), own);
  request.originalDurationSec = secondsOption(args, QStringLiteral("original-duration"), own);
  return command;
}

int syncCommand(const QStringList& argv) {
  // Parsed before the registry exists, so a usage error throws without any service having been set
  // up.
  const SyncCommandRequest request = parseRequest(argv);
  // Disposed on the way out whatever happens: the database is closed and the HTTP client shut.
  auto registry = std::make_shared<ServiceRegistry>();
  // Disposal is explicit because copies of the shared pointer are handed to the tasks below; it
  // does not depend on which copy is released last.
  struct Disposer {
    std::shared_ptr<ServiceRegistry> registry;
    ~Disposer() { registry->dispose(); }
  } disposer{registry};
  useHostPlugins(*registry);
  // Waited for before any sync starts, so the session obtained from the phone is in place for the
  // requests that follow. If pairing throws, nothing is synced.
  if (request.pair) kivo::waitFor(pairWithPhone(registry));
  const SyncWaitOptions options{request.wait};
  // Just one branch runs, and it blocks until its task is done. A failure comes out of waitFor as
  // an exception, past the print and through the disposer.
  const nlohmann::ordered_json out =
      request.resume ? kivo::waitFor(resumeOwedSyncs(registry, request.resumeWorkspace, options))
                     : kivo::waitFor(syncAndDescribe(registry, request.sync, options));
  printJson(out.dump());
  return 0;
}

int unpairCommand(const QStringList& argv) {
  const CommandArgs args(argv, {});
  args.requirePositional(0, QStringLiteral("unpair"));
  auto registry = std::make_shared<ServiceRegistry>();
  struct Disposer {
    std::shared_ptr<ServiceRegistry> registry;
    ~Disposer() { registry->dispose(); }
  } disposer{registry};
  // False only means that no session was stored: the command still prints its object and returns
  // 0.
  const bool hadSession = kivo::waitFor(unpairDevice(registry));
  nlohmann::ordered_json out;
  out["signed_out"] = hadSession;
  printJson(out.dump());
  return 0;
}

}  // namespace

std::vector<CliCommand> syncCommands() {
  return {
      {QStringLiteral("sync"),
       QStringLiteral("sync FILE.m4a --title T [--workspace W] [--duration S] "
                      "[--original-duration S] [--offset-map FILE] [--gaps JSON] "
                      "[--source mic|desktop_sys|watch] [--pair] [--no-wait]\n"
                      "  sync --resume [--workspace W] [--pair] [--no-wait]"),
       QStringLiteral(
           "Create the server note for an M4A, upload it and run transcribe, summarize "
           "and embed, retrying with back-off until the note is ready or a failure is "
           "not retryable (--no-wait: return after the first attempt with the note's "
           "state); each stage is reported on stderr as it ends; prints the result and "
           "the local note row. --resume instead resumes everything owed (recordings a "
           "killed run stopped before handing them on, uploads and unfinished stages, "
           "every workspace or W) and prints a summary. --pair first "
           "pairs this device with a phone; the session stays in the desktop's secret store, so "
           "later commands need no --pair."),
       syncCommand},
      {QStringLiteral("unpair"), QStringLiteral("unpair"),
       QStringLiteral("Sign this device out: forget the session stored for this server and data "
                      "folder. Prints {\"signed_out\": true} when there was one."),
       unpairCommand},
  };
}

}  // namespace kivo::cli
