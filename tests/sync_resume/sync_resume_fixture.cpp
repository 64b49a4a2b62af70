/*
 * Drives kivo-devserver, espeak-ng, ffmpeg and kivo-cli as child processes, and builds an app
 * registry that talks to the dev server over HTTP. Tokens are minted into a data folder, the
 * server is started on that folder, and its base URL and the tokens then go to the rig, which
 * signs in before it resolves the scheduler. The server's request log is a file next to the data
 * folder, and request counts are read back from it. Failures of the tools and the server come back
 * as return values with an optional error text, so the test decides whether to skip or fail.
 */
#include "sync_resume/sync_resume_fixture.h"

#include "cli/cli_test_harness.h"
#include "core/auth/token_storage.h"
#include "core/channels/binary_messenger.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/sync/note_sync_providers.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

namespace kivo::test {

namespace {

// Blocks until the tool ends. On a time-out the local QProcess is destroyed on return, which kills
// the child, so no tool outlives the call.
bool runTool(const QString& program, const QStringList& args, QString* error,
             int timeoutMs = 300000) {
  QProcess tool;
  tool.start(program, args);
  if (!tool.waitForStarted(10000)) {
    if (error) *error = program + QStringLiteral(" is not available: ") + tool.errorString();
    return false;
  }
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0) {
    if (error)
      *error = program + QStringLiteral(" failed: ") +
               QString::fromUtf8(tool.readAllStandardError().right(800));
    return false;
  }
  return true;
}

}  // namespace

ResumeDevServer::ResumeDevServer(QString dataDir) : m_dataDir(std::move(dataDir)) {}

ResumeDevServer::~ResumeDevServer() { stop(); }

bool ResumeDevServer::start(quint16 port, const QStringList& wrapper, QString* error,
                            const QStringList& serveArgs) {
  // Ends any earlier child, so one object can be started repeatedly. The port number survives
  // stop(), so a caller can pass port() to come back on the same address.
  stop();
  m_process = std::make_unique<QProcess>();
  // Appending keeps the requests of earlier runs, so requestCount() adds up over restarts.
  m_process->setStandardErrorFile(m_dataDir + QStringLiteral(".log"), QIODevice::Append);
  QStringList command = wrapper;
  command << QStringLiteral(KIVO_DEVSERVER_PATH) << QStringLiteral("serve")
          << QStringLiteral("--port") << QString::number(port) << QStringLiteral("--data")
          << m_dataDir << serveArgs;
  // The first element is the program: the wrapper if there is one, otherwise the server itself.
  // With {"taskset", "-c", "0"}, taskset is run and the server path becomes one of its arguments.
  m_process->start(command.takeFirst(), command);
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (!m_process->waitForStarted(10000)) return fail(QStringLiteral("did not start"));
  QByteArray line;
  // Output can arrive in pieces, and half a line is not valid JSON, so reading goes on until a
  // newline ends it. The 30 seconds apply to each wait, not to the whole loop.
  while (!line.endsWith('\n')) {
    if (!m_process->waitForReadyRead(30000)) return fail(QStringLiteral("no listening line"));
    line += m_process->readAllStandardOutput();
  }
  const QJsonObject event = QJsonDocument::fromJson(line.trimmed()).object();
  const QUrl url(event.value(QStringLiteral("base_url")).toString());
  // Unparsable output gives an empty object, and a URL without a port gives -1, so both end here.
  if (event.value(QStringLiteral("event")) != QStringLiteral("listening") || url.port() <= 0) {
    return fail(QStringLiteral("unexpected first line: ") + QString::fromUtf8(line));
  }
  // Taken from the reply rather than the argument, because a requested port of 0 leaves the choice
  // to the server.
  m_port = quint16(url.port());
  return true;
}

void ResumeDevServer::stop() {
  if (!m_process) return;
  if (m_process->state() != QProcess::NotRunning) {
    m_process->terminate();
    // The server gets 10 seconds to end by itself before it is killed. The next wait collects a
    // killed child and returns at once if it has already ended.
    if (!m_process->waitForFinished(10000)) m_process->kill();
    m_process->waitForFinished(5000);
  }
  m_process.reset();
}

QString ResumeDevServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString ResumeDevServer::log() const {
  QFile file(m_dataDir + QStringLiteral(".log"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

int ResumeDevServer::requestCount(const QString& method, const QString& path) const {
  // The arrow after the path forces a whole-path match: counting /v1/notes/n_1 leaves out
  // /v1/notes/n_1/transcribe. Any status counts, so a 409 followed by a 200 makes 2.
  const QString prefix = method + QLatin1Char(' ') + path + QStringLiteral(" -> ");
  int count = 0;
  for (const QString& line : log().split(QLatin1Char('\n'))) {
    if (line.startsWith(prefix)) ++count;
  }
  return count;
}

quint16 freeLocalPort() {
  QTcpServer probe;
  // Port 0 lets the system pick a free port. A return of 0 means that none could be bound.
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

bool mintSession(const QString& dataDir, const QString& workspace, QString* accessToken,
                 QString* refreshToken) {
  QProcess mint;
  mint.start(QStringLiteral(KIVO_DEVSERVER_PATH),
             {QStringLiteral("mint-session"), QStringLiteral("--data"), dataDir,
              QStringLiteral("--workspace"), workspace});
  if (!mint.waitForFinished(15000) || mint.exitCode() != 0) return false;
  const QJsonObject tokens = QJsonDocument::fromJson(mint.readAllStandardOutput().trimmed()).object();
  *accessToken = tokens.value(QStringLiteral("access_token")).toString();
  *refreshToken = tokens.value(QStringLiteral("refresh_token")).toString();
  // Malformed output also ends as an empty access token, so this check covers it.
  return !accessToken->isEmpty();
}

QString spokenAdts(const QString& path, const QString& text, int repeats, int pauseMs,
                   QString* error) {
  const QString wav = path + QStringLiteral(".voice.wav");
  if (!runTool(QStringLiteral("espeak-ng"),
               {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                QStringLiteral("140"), QStringLiteral("-w"), wav, text},
               error)) {
    return {};
  }
  // Each repeat: the voice, then a pause of silence; the whole as AAC-LC in ADTS.
  const QString filter = QStringLiteral("[0:a]aresample=48000,apad=pad_dur=%1ms[v];"
                                        "[v]aloop=loop=%2:size=2147483647[out]")
                             .arg(pauseMs)
                             .arg(repeats - 1);
  // The clip with its pause is looped repeats - 1 more times: 45 repeats give loop=44. Repeats
  // must be at least 1, as 0 would give -1, an endless loop. The format is named explicitly
  // because the path may end in .part, which tells ffmpeg nothing.
  const bool made = runTool(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
       QStringLiteral("-y"), QStringLiteral("-i"), wav, QStringLiteral("-filter_complex"), filter,
       QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-ac"), QStringLiteral("1"),
       QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"), QStringLiteral("aac"),
       QStringLiteral("-b:a"), QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("adts"),
       path},
      error);
  QFile::remove(wav);
  return made ? path : QString();
}

QString recordSessionWithCli(const QString& adtsPath, const QString& title, QString* error) {
  const CliResult run = runCli({QStringLiteral("record"), QStringLiteral("--from-adts"), adtsPath,
                                QStringLiteral("--workspace"), kResumeWorkspace,
                                QStringLiteral("--title"), title},
                               CliRun{std::nullopt, 300000});
  const QString sessionId = QString::fromStdString(run.json().value("session_id", std::string()));
  // A missing session_id reads as empty, so a run that exits with 0 but names no session still
  // fails.
  if (run.exitCode != 0 || sessionId.isEmpty()) {
    if (error) *error = QStringLiteral("kivo-cli record failed: ") + run.err.right(800);
    return {};
  }
  return sessionId;
}

RecordingSessionSummary sessionSummary(LocalKivoDatabase& db, const QString& sessionId,
                                       const QString& workspace) {
  RecordingSessionSummary summary;
  const auto session = kivo::test::waitFor(db.getRecordingSession(sessionId, workspace));
  // An unknown session gives a summary with an empty session id, not an error.
  if (!session) return summary;
  summary.sessionId = session->sessionId;
  summary.title = session->title;
  summary.sourceType = session->sourceType;
  // The duration is the sum of the committed chunks alone: 10000, 10000 and 4000 ms give 24000.
  for (const auto& chunk : kivo::test::waitFor(db.getCommittedChunks(sessionId, workspace))) {
    summary.chunkPaths.append(chunk.aacPath);
    summary.totalDurationMs += chunk.durationMs;
  }
  return summary;
}

ResumeRig::ResumeRig(const QString& baseUrl, const QString& accessToken,
                     const QString& refreshToken) {
  db = LocalKivoDatabase::openPersistent();
  // Overrides come before the first read, so that services are resolved against this store,
  // address and messenger.
  registry->overrideValue(localDatabaseProvider, db);
  registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(baseUrl));
  registry->overrideValue(binaryMessengerProvider, std::make_shared<BinaryMessenger>());
  kivo::test::waitFor(registry->read(tokenStorageProvider)
                          ->write(AuthCredentials{accessToken, refreshToken, kResumeWorkspace}));
  // Resolved but not started: the test calls start() when it wants passes to run.
  scheduler = registry->read(noteSyncSchedulerProvider);
  services = RecordingFinishServices::fromRegistry(*registry);
}

ResumeRig::~ResumeRig() {
  scheduler->stop();
  // Runs the event loop briefly so that work already under way can wind down while its services
  // still exist.
  QTest::qWait(100);
  scheduler.reset();
  services = RecordingFinishServices{};
  registry->dispose();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  // Objects released with deleteLater() may survive processEvents(), so their deletion is forced
  // before the registry goes. The store is closed last, after its users.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  registry.reset();
  db->closeNow();
}

std::optional<LocalNoteEntity> ResumeRig::noteTitled(const QString& title) {
  for (const LocalNoteEntity& note : kivo::test::waitFor(db->listLocalNotes(kResumeWorkspace))) {
    if (note.title == title) return note;
  }
  return std::nullopt;
}

QList<LocalPendingUpload> ResumeRig::pendingUploads() {
  return kivo::test::waitFor(db->listPendingUploads());
}

std::optional<LocalSyncQueueItem> ResumeRig::queueItem(const QString& noteId,
                                                       const QString& stage) {
  return kivo::test::waitFor(db->getSyncQueueItem(noteId, stage, kResumeWorkspace));
}

}  // namespace kivo::test
