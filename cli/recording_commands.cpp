#include "cli_command.h"

#include "core/async/wait_for.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/recorder_providers.h"
#include "features/recorder/recording_recovery_service.h"
#include "host_plugins.h"
#include "live_recording.h"
#include "recording_pipeline.h"
#include "sync_road.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace kivo::cli {

namespace {

// Shared by the three commands, so recover and finalize look by default in the workspace where
// record puts its sessions.
const QString kDefaultWorkspace = QStringLiteral("ws_personal");

std::shared_ptr<LocalKivoDatabase> openDatabase() {
  return LocalKivoDatabase::openPersistent();
}

// Closes the database on every way out of the scope, exceptions included, even if other holders of
// the shared pointer remain.
struct DatabaseCloser {
  std::shared_ptr<LocalKivoDatabase> db;
  ~DatabaseCloser() { db->closeNow(); }
};

// One append: whole frames worth about 50 ms, with the audio time they carry. Durations come
// from the running frame position, so the blocks add up to exactly the file's duration.
struct Block {
  // Byte offsets into the scanned file; `end` is one past the last byte of the block.
  qsizetype begin = 0;
  qsizetype end = 0;
  qint64 durationMs = 0;
};

QList<Block> blocksOf(const AdtsScanResult& scan) {
  QList<Block> blocks;
  qint64 framesBefore = 0;
  qint64 msBefore = 0;
  qsizetype i = 0;
  const auto& frames = scan.frames;
  while (i < frames.size()) {
    Block block;
    block.begin = frames[i].offset;
    const int rate = frames[i].sampleRate;
    qint64 ms = msBefore;
    // `ms` starts at msBefore, so the condition holds on entry and each block takes at least one
    // frame; the outer loop therefore always moves on.
    while (i < frames.size() && ms - msBefore < 50) {
      ++framesBefore;
      ms = AdtsFrameParser::durationMsFor(framesBefore, rate);
      block.end = frames[i].offset + frames[i].frameLength;
      ++i;
    }
    block.durationMs = ms - msBefore;
    msBefore = ms;
    blocks.append(block);
  }
  return blocks;
}

// The bytes and blocks are taken by value so that they live in the coroutine frame across
// suspensions. The recorder is borrowed and must outlive the task. Leaving the loop early still
// reaches stopSession, so a signal ends with a closed session and a normal summary.
QCoro::Task<RecordingSessionSummary> feedRecorder(CrashSafeAacRecorder* recorder, QByteArray bytes,
                                                  QList<Block> blocks, QString workspace,
                                                  QString title, bool realtime, bool progress) {
  const QString sessionId =
      co_await recorder->startSession(QStringLiteral("mic"), title, workspace);
  // A progress line on stderr lets scripts time their kill from the first appended audio.
  std::fprintf(stderr, "{\"event\":\"started\",\"session_id\":\"%s\"}\n",
               sessionId.toUtf8().constData());
  std::fflush(stderr);
  QElapsedTimer clock;
  clock.start();
  qint64 fedMs = 0;
  for (const Block& block : blocks) {
    if (stopSignal() != 0) break;
    // A block waits until the audio before it would have been played: with 640 ms fed and 600 ms
    // elapsed it sleeps for 40 ms. The first block goes out at once, and when writing has fallen
    // behind there is no sleep until it has caught up.
    if (realtime && fedMs > clock.elapsed()) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(fedMs - clock.elapsed()));
      // Checked again because a signal may have arrived during the sleep; without this one more
      // block would be written after the stop.
      if (stopSignal() != 0) break;
    }
    fedMs += block.durationMs;
    if (progress) {
      // Announced before the write: a kill inside this append counts it as fed.
      std::fprintf(stderr, "{\"event\":\"appending\",\"fed_ms\":%lld}\n",
                   static_cast<long long>(fedMs));
      std::fflush(stderr);
    }
    // Each append is awaited before the next begins, so the blocks reach the session in file
    // order.
    co_await recorder->appendAdtsData(bytes.mid(block.begin, block.end - block.begin),
                                      block.durationMs);
  }
  co_return co_await recorder->stopSession();
}

int recordCommand(const QStringList& argv) {
  const CommandArgs args(
      argv,
      {QStringLiteral("from-adts"), QStringLiteral("workspace"), QStringLiteral("title"),
       QStringLiteral("app"), QStringLiteral("seconds")},
      {QStringLiteral("realtime"), QStringLiteral("progress"), QStringLiteral("mic"),
       QStringLiteral("consent"), QStringLiteral("list-apps"), QStringLiteral("sync"),
       QStringLiteral("pair"), QStringLiteral("no-wait")});
  args.requirePositional(0, QStringLiteral("record"));
  if (args.flag(QStringLiteral("list-apps"))) return listCaptureApplications();
  const QString workspace = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  const QString title =
      args.option(QStringLiteral("title")).value_or(QStringLiteral("Rekaman kivo-cli"));
  const bool live = args.flag(QStringLiteral("mic")) || args.option(QStringLiteral("app"));
  if (live) {
    if (args.option(QStringLiteral("from-adts"))) {
      throw ArgumentError(QStringLiteral("from-adts"),
                          QStringLiteral("records a file; it cannot be combined with --mic/--app"));
    }
    LiveRecordingRequest request;
    request.microphone = args.flag(QStringLiteral("mic"));
    request.application = args.option(QStringLiteral("app"));
    request.consent = args.flag(QStringLiteral("consent"));
    if (const auto seconds = args.option(QStringLiteral("seconds"))) {
      bool ok = false;
      request.seconds = seconds->toDouble(&ok);
      if (!ok) throw ArgumentError(QStringLiteral("seconds"), QStringLiteral("must be a number"));
    }
    request.workspace = workspace;
    request.title = title;
    request.progress = args.flag(QStringLiteral("progress"));
    request.sync = args.flag(QStringLiteral("sync"));
    request.pair = args.flag(QStringLiteral("pair"));
    request.wait = !args.flag(QStringLiteral("no-wait"));
    if (request.pair && !request.sync) {
      throw ArgumentError(QStringLiteral("pair"), QStringLiteral("only goes with --sync"));
    }
    return runLiveRecording(request);
  }
  const QString input = args.requiredOption(QStringLiteral("from-adts"));
  QFile file(input);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Cannot read"), input, file.errorString());
  }
  const QByteArray bytes = file.readAll();
  const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes);
  if (scan.frameCount == 0) {
    throw FormatException(QStringLiteral("%1 holds no ADTS frames.").arg(input));
  }
  const bool sync = args.flag(QStringLiteral("sync"));
  const bool pair = args.flag(QStringLiteral("pair"));
  if (pair && !sync) {
    throw ArgumentError(QStringLiteral("pair"), QStringLiteral("only goes with --sync"));
  }
  installStopHandlers();
  // The registry owns the database (closed when it is disposed, whichever way this ends).
  auto registry = std::make_shared<ServiceRegistry>();
  struct Disposer {
    std::shared_ptr<ServiceRegistry> registry;
    ~Disposer() { registry->dispose(); }
  } disposer{registry};
  useHostPlugins(*registry);
  if (pair) kivo::waitFor(pairWithPhone(registry));
  CrashSafeAacRecorder recorder(registry->read(localDatabaseProvider),
                                CrashSafeAacRecorder::defaultBaseDirectory());
  const RecordingSessionSummary summary = kivo::waitFor(
      feedRecorder(&recorder, bytes, blocksOf(scan), workspace, title,
                   args.flag(QStringLiteral("realtime")), args.flag(QStringLiteral("progress"))));
  auto out = summaryJson(summary);
  out["stopped_by_signal"] = stopSignal() != 0;
  if (sync) {
    announceStopped(summary.sessionId);
    const SyncWaitOptions options{!args.flag(QStringLiteral("no-wait"))};
    out["sync"] = kivo::waitFor(processAndSync(registry, summary, workspace, options));
  }
  printJson(out.dump());
  return 0;
}

// Repairs first and lists afterwards, so "recoverable_sessions" shows the state after the repair.
// "recovered" holds what this run reported, reduced to three fields for each session; both arrays
// are present even when empty.
int recoverCommand(const QStringList& argv) {
  const CommandArgs args(argv, {QStringLiteral("workspace")});
  args.requirePositional(0, QStringLiteral("recover"));
  const QString workspace = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  auto db = openDatabase();
  // Declared before the service, so the service is destroyed before the database is closed.
  DatabaseCloser closer{db};
  RecordingRecoveryService service(db);
  const auto reports = kivo::waitFor(service.scanAndRecoverOnStartup(workspace));
  const auto sessions = kivo::waitFor(service.listRecoverableSessions(workspace));
  nlohmann::ordered_json out;
  auto repaired = nlohmann::ordered_json::array();
  for (const auto& r : reports) {
    nlohmann::ordered_json item;
    item["session_id"] = r.sessionId.toStdString();
    item["committed_chunks"] = r.committedChunkCount;
    item["total_duration_ms"] = r.totalDurationMs;
    repaired.push_back(item);
  }
  auto recoverable = nlohmann::ordered_json::array();
  for (const auto& s : sessions) recoverable.push_back(s.toJson());
  out["recovered"] = repaired;
  out["recoverable_sessions"] = recoverable;
  printJson(out.dump());
  return 0;
}

// The recovery banner's road without a window: finalise the session, then trim, pack and
// sync it as the app does.
QCoro::Task<nlohmann::ordered_json> finalizeAndSync(QString sessionId, QString workspace, bool pair,
                                                    SyncWaitOptions options) {
  auto registry = std::make_shared<ServiceRegistry>();
  struct Disposer {
    std::shared_ptr<ServiceRegistry> registry;
    ~Disposer() { registry->dispose(); }
  } disposer{registry};
  useHostPlugins(*registry);
  if (pair) co_await pairWithPhone(registry);
  auto recovery = registry->read(recordingRecoveryServiceProvider);
  const RecordingSessionSummary summary =
      co_await recovery->finalizeRecoveredSession(sessionId, workspace);
  announceStopped(summary.sessionId);
  nlohmann::ordered_json out = summaryJson(summary);
  out["sync"] = co_await processAndSync(registry, summary, workspace, options);
  co_return out;
}

int finalizeCommand(const QStringList& argv) {
  const CommandArgs args(
      argv, {QStringLiteral("workspace"), QStringLiteral("o")},
      {QStringLiteral("sync"), QStringLiteral("pair"), QStringLiteral("no-wait")});
  args.requirePositional(1, QStringLiteral("SESSION_ID"));
  const QString sessionId = args.positional().first();
  const QString workspace = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  if (args.flag(QStringLiteral("sync"))) {
    if (args.option(QStringLiteral("o"))) {
      throw ArgumentError(
          QStringLiteral("o"),
          QStringLiteral("does not go with --sync (the app's audio folder is used)"));
    }
    const SyncWaitOptions options{!args.flag(QStringLiteral("no-wait"))};
    const auto result = kivo::waitFor(
        finalizeAndSync(sessionId, workspace, args.flag(QStringLiteral("pair")), options));
    printJson(result.dump());
    return 0;
  }
  if (args.flag(QStringLiteral("pair"))) {
    throw ArgumentError(QStringLiteral("pair"), QStringLiteral("only goes with --sync"));
  }
  const QString output = args.requiredOption(QStringLiteral("o"));
  const auto result = kivo::waitFor(finalizeAndPack(sessionId, workspace, output));
  printJson(result.dump());
  return 0;
}

}  // namespace

std::vector<CliCommand> recordingCommands() {
  return {
      {QStringLiteral("record"),
       QStringLiteral(
           "record --from-adts FILE.aac [--workspace W] [--title T] [--realtime] [--progress] "
           "[--sync [--pair] [--no-wait]]\n"
           "  record [--mic] [--app PID|BINARY --consent] [--seconds N] [--workspace W] [--title "
           "T] "
           "[--progress] [--sync [--pair] [--no-wait]]\n  record --list-apps"),
       QStringLiteral(
           "Record FILE's frames into a crash-safe session in 50 ms blocks (at real "
           "time with --realtime), or record live: the microphone (left channel) "
           "and/or one application's own audio (right channel; --consent confirms the "
           "other participants were told). SIGINT/SIGTERM stop it cleanly. Prints the "
           "summary; --progress reports progress on stderr. --list-apps lists the "
           "applications playing audio now. --sync then trims, packs and syncs the session as "
           "the app does (--pair: pair with a phone first), retrying until the note is ready "
           "or a failure is not retryable (--no-wait: after the first attempt); the "
           "result and the local note come under \"sync\"."),
       recordCommand},
      {QStringLiteral("recover"), QStringLiteral("recover [--workspace W]"),
       QStringLiteral("Repair sessions a crash left behind and list the recoverable ones."),
       recoverCommand},
      {QStringLiteral("finalize"),
       QStringLiteral("finalize SESSION_ID -o OUT.m4a [--workspace W]\n"
                      "  finalize SESSION_ID --sync [--pair] [--no-wait] [--workspace W]"),
       QStringLiteral("Finalise a recovered session, trim its silences and pack it into OUT.m4a "
                      "(the file is then yours: the session is not synced by itself). --sync "
                      "instead takes the recovery banner's road: packs into the app's audio "
                      "folder and syncs the note as `record --sync` does; the result comes under "
                      "\"sync\". A run killed before the audio was handed on is finished by the "
                      "next `sync --resume` or app start."),
       finalizeCommand},
  };
}

}  // namespace kivo::cli
