#include "cli_command.h"

#include "core/async/wait_for.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/recording_recovery_service.h"
#include "recording_pipeline.h"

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

const QString kDefaultWorkspace = QStringLiteral("ws_personal");

std::atomic<int> g_stopSignal{0};

extern "C" void onStopSignal(int signal) { g_stopSignal.store(signal); }

// SIGINT and SIGTERM end the feed between two blocks, so the session stops cleanly.
void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

std::shared_ptr<LocalKivoDatabase> openDatabase() { return LocalKivoDatabase::openPersistent(); }

struct DatabaseCloser {
  std::shared_ptr<LocalKivoDatabase> db;
  ~DatabaseCloser() { db->closeNow(); }
};

// One append: whole frames worth about 50 ms, with the audio time they carry. Durations come
// from the running frame position, so the blocks add up to exactly the file's duration.
struct Block {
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
    if (g_stopSignal.load() != 0) break;
    if (realtime && fedMs > clock.elapsed()) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(fedMs - clock.elapsed()));
      if (g_stopSignal.load() != 0) break;
    }
    fedMs += block.durationMs;
    if (progress) {
      // Announced before the write: a kill inside this append counts it as fed.
      std::fprintf(stderr, "{\"event\":\"appending\",\"fed_ms\":%lld}\n",
                   static_cast<long long>(fedMs));
      std::fflush(stderr);
    }
    co_await recorder->appendAdtsData(bytes.mid(block.begin, block.end - block.begin),
                                      block.durationMs);
  }
  co_return co_await recorder->stopSession();
}

int recordCommand(const QStringList& argv) {
  const CommandArgs args(argv,
                         {QStringLiteral("from-adts"), QStringLiteral("workspace"),
                          QStringLiteral("title")},
                         {QStringLiteral("realtime"), QStringLiteral("progress")});
  args.requirePositional(0, QStringLiteral("record"));
  const QString input = args.requiredOption(QStringLiteral("from-adts"));
  const QString workspace = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  const QString title =
      args.option(QStringLiteral("title")).value_or(QStringLiteral("Rekaman kivo-cli"));
  QFile file(input);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Cannot read"), input, file.errorString());
  }
  const QByteArray bytes = file.readAll();
  const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(bytes);
  if (scan.frameCount == 0) {
    throw FormatException(QStringLiteral("%1 holds no ADTS frames.").arg(input));
  }
  installStopHandlers();
  auto db = openDatabase();
  DatabaseCloser closer{db};
  CrashSafeAacRecorder recorder(db, CrashSafeAacRecorder::defaultBaseDirectory());
  const RecordingSessionSummary summary =
      kivo::waitFor(feedRecorder(&recorder, bytes, blocksOf(scan), workspace, title,
                                 args.flag(QStringLiteral("realtime")),
                                 args.flag(QStringLiteral("progress"))));
  auto out = summaryJson(summary);
  out["stopped_by_signal"] = g_stopSignal.load() != 0;
  printJson(out.dump());
  return 0;
}

int recoverCommand(const QStringList& argv) {
  const CommandArgs args(argv, {QStringLiteral("workspace")});
  args.requirePositional(0, QStringLiteral("recover"));
  const QString workspace = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  auto db = openDatabase();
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

int finalizeCommand(const QStringList& argv) {
  const CommandArgs args(argv, {QStringLiteral("workspace"), QStringLiteral("o")});
  args.requirePositional(1, QStringLiteral("SESSION_ID"));
  const QString sessionId = args.positional().first();
  const QString output = args.requiredOption(QStringLiteral("o"));
  const QString workspace = args.option(QStringLiteral("workspace")).value_or(kDefaultWorkspace);
  const auto result = kivo::waitFor(finalizeAndPack(sessionId, workspace, output));
  printJson(result.dump());
  return 0;
}

}  // namespace

std::vector<CliCommand> recordingCommands() {
  return {
      {QStringLiteral("record"),
       QStringLiteral(
           "record --from-adts FILE.aac [--workspace W] [--title T] [--realtime] [--progress]"),
       QStringLiteral("Record FILE's frames into a crash-safe session in 50 ms blocks (at real "
                      "time with --realtime); SIGINT/SIGTERM stop it cleanly. Prints the summary; "
                      "--progress also reports the audio fed with each block on stderr."),
       recordCommand},
      {QStringLiteral("recover"), QStringLiteral("recover [--workspace W]"),
       QStringLiteral("Repair sessions a crash left behind and list the recoverable ones."),
       recoverCommand},
      {QStringLiteral("finalize"), QStringLiteral("finalize SESSION_ID -o OUT.m4a [--workspace W]"),
       QStringLiteral("Finalise a recovered session, trim its silences and pack it into OUT.m4a."),
       finalizeCommand},
  };
}

}  // namespace kivo::cli
