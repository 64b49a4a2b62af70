// The whole road on one machine: a voice spoken into a private sound server's microphone is
// recorded by kivo-cli, paired, trimmed, packed and synced to a running kivo-devserver, which
// transcribes, summarises and embeds it; the note ends "ready" locally and is found offline.
// A recording killed mid-way is recovered, finalised and synced to "ready" as well.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include <signal.h>

#include "cli/cli_test_harness.h"
#include "devserver/devserver_process.h"
#include "host_audio/sound_server_fixture.h"
#include "test_support.h"

using kivo::test::CliResult;
using kivo::test::cliPath;
using kivo::test::DevServerProcess;
using kivo::test::runCli;
using kivo::test::SoundServerFixture;

namespace {

// The claim, the minted session and the CLI commands must agree on the workspace. transcriptText()
// spells the same id out in its URL, so change both together.
constexpr const char* kWorkspace = "ws_personal";

// Searches from the end, so the last line that is a JSON object wins and log lines after it are
// skipped. If no single line is an object, the whole output is parsed, which covers an indented
// document; otherwise the result is empty.
QJsonObject lastJsonObject(const QByteArray& out) {
  const QList<QByteArray> lines = out.trimmed().split('\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const QJsonDocument doc = QJsonDocument::fromJson(*it);
    if (doc.isObject()) return doc.object();
  }
  return QJsonDocument::fromJson(out).object();
}

// Gives the digest in lower-case hex, or an empty array when the file cannot be opened.
QByteArray fileSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

}  // namespace

// Both cases share one sound server, one dev server and one data folder, set up in initTestCase(),
// and each starts its own kivo-cli processes. The helpers feed one another: the pairing is claimed
// from the CLI's standard error, its last JSON object gives the note, and
// verifyReadyAndSearchable() checks that note against the server and the local search.
class EndToEndTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<SoundServerFixture> sound_;
  std::unique_ptr<DevServerProcess> server_;
  QString dataHome_;
  QString voiceWav_;

  // Points kivo-cli at the private sound server and at one data folder, so that separate runs see
  // the same sessions and notes: what sync stores, search can find.
  QProcessEnvironment cliEnvironment() const {
    QProcessEnvironment env = sound_->environment();
    env.insert("XDG_DATA_HOME", dataHome_);
    return env;
  }

  // The offline search in verifyReadyAndSearchable() is run without this option, so it is not
  // pointed at the dev server.
  QStringList cliArgs(const QStringList& args) const {
    return QStringList{"--api-base-url", server_->baseUrl().toString()} + args;
  }

  // Plays the signed-in phone for the pairing code a running kivo-cli printed on stderr.
  bool claimPrintedPairing(QProcess& cli, QString& stderrSoFar, int timeoutMs = 60000) {
    static const QRegularExpression uriPattern(QStringLiteral("(kivo://pair\\?\\S+)"));
    QElapsedTimer clock;
    clock.start();
    QRegularExpressionMatch match;
    // Reading takes text away from the process, so it is gathered in stderrSoFar, where a later
    // waitForStderr() also finds what arrived together with the URI. The loop gives up at the
    // timeout or once the CLI has ended.
    while (!(match = uriPattern.match(stderrSoFar)).hasMatch()) {
      if (clock.elapsed() > timeoutMs || cli.state() == QProcess::NotRunning) {
        qWarning() << "no pairing URI:" << stderrSoFar.right(1000);
        return false;
      }
      cli.waitForReadyRead(200);
      stderrSoFar += QString::fromUtf8(cli.readAllStandardError());
    }
    QProcess claim;
    // The claim is a second kivo-devserver process, given the address and the data folder of the
    // one already running.
    claim.start(KIVO_DEVSERVER_PATH,
                {"claim", match.captured(1), "--workspace", kWorkspace, "--server",
                 server_->baseUrl().toString(), "--data", server_->dataDir()});
    if (!claim.waitForFinished(30000) || claim.exitCode() != 0) {
      qWarning() << "claim failed:" << claim.readAllStandardError();
      return false;
    }
    return true;
  }

  // The text gathered so far is tested before the process state, so a needle that was already read
  // counts even if the CLI has exited since.
  bool waitForStderr(QProcess& cli, QString& stderrSoFar, const QString& needle, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!stderrSoFar.contains(needle)) {
      if (clock.elapsed() > timeoutMs || cli.state() == QProcess::NotRunning) return false;
      cli.waitForReadyRead(200);
      stderrSoFar += QString::fromUtf8(cli.readAllStandardError());
    }
    return true;
  }

  // Runs kivo-cli to the end while answering its pairing code; stdout and exit code.
  QByteArray runPairedCli(const QStringList& args, int* exitCode, QString* err) {
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment());
    cli.start(cliPath(), cliArgs(args));
    QString stderrSoFar;
    const bool claimed = claimPrintedPairing(cli, stderrSoFar);
    // Killing the CLI ends the wait below at once instead of after up to five minutes; the exit
    // code is then reported as -1.
    if (!claimed) cli.kill();
    cli.waitForFinished(300000);
    stderrSoFar += QString::fromUtf8(cli.readAllStandardError());
    *exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    *err = stderrSoFar;
    return cli.readAllStandardOutput();
  }

  // A failed run is only logged. Callers notice it by the returned object, which is empty when
  // standard output held no JSON object.
  QJsonObject runCliJson(const QStringList& args) {
    const CliResult run = runCli(cliArgs(args), {cliEnvironment()});
    if (run.exitCode != 0) qWarning() << args << run.err;
    return lastJsonObject(run.out);
  }

  // The transcript as the server hands it out to a signed-in client.
  QString transcriptText(const QString& noteId) {
    // Reading the transcript takes two requests: one with this token, which returns a URL, and one
    // to that URL, which is sent without the token.
    const QString token =
        kivo::test::mintDevSession(server_->dataDir(), kWorkspace).value("access_token").toString();
    const auto link = kivo::test::sendHttp(
        server_->baseUrl(), "GET",
        "/v1/notes/" + noteId + "/playback-url?workspace_id=ws_personal&asset=transcript", token);
    // The empty text makes the segment check in verifyReadyAndSearchable() fail.
    if (link.status != 200) return {};
    const QUrl url(QJsonDocument::fromJson(link.body).object().value("url").toString());
    return QString::fromUtf8(kivo::test::sendRaw(url, "GET", {}, {}).body);
  }

  // The note the server holds, its transcript and a word from it found by the offline search.
  void verifyReadyAndSearchable(const QJsonObject& note, const QString& m4aPath) {
    // A failed check returns from this helper only and not from the calling case, so keep the call
    // as the last step there.
    QCOMPARE(note.value("sync_status").toString(), QString("synced"));
    QCOMPARE(note.value("status").toString(), QString("ready"));
    // Ties the note to the exact bytes of the local M4A, not merely to its title.
    QCOMPARE(note.value("source_checksum").toString().toLatin1(), fileSha256(m4aPath));
    const QString noteId = note.value("id").toString();

    const QString transcript = transcriptText(noteId);
    QStringList words;
    int segments = 0;
    // The transcript holds one JSON object per line; lines that do not parse to a filled object
    // are not counted.
    for (const QString& line : transcript.split('\n', Qt::SkipEmptyParts)) {
      const QJsonObject segment = QJsonDocument::fromJson(line.toUtf8()).object();
      if (segment.isEmpty()) continue;
      ++segments;
      // Only the microphone was recorded, so each segment must carry the speaker label "Saya".
      QCOMPARE(segment.value("speaker").toString(), QString("Saya"));
      for (const QString& w : segment.value("text").toString().split(' ', Qt::SkipEmptyParts)) {
        // Short words make weak search terms. From "Good morning everyone." this keeps "morning"
        // and "everyone.", and the first one is searched for.
        if (w.size() >= 5) words << w;
      }
    }
    QVERIFY2(segments >= 1, qPrintable(transcript));
    QVERIFY2(!words.isEmpty(), qPrintable(transcript));

    const CliResult search =
        runCli({"search", "--workspace", kWorkspace, words.first()}, {cliEnvironment()});
    QVERIFY2(search.exitCode == 0, qPrintable(search.err));
    const QJsonArray hits = QJsonDocument::fromJson(search.out).array();
    QVERIFY2(std::any_of(hits.begin(), hits.end(),
                         [&](const QJsonValue& hit) {
                           return hit.toObject().value("note_id").toString() == noteId;
                         }),
             qPrintable(words.first()));
  }

private slots:
  void initTestCase() {
    const QString dir = kivo::test::freshScratchDir("e2e");
    dataHome_ = dir + "/data-home";
    QVERIFY(QDir().mkpath(dataHome_));
    sound_ = std::make_unique<SoundServerFixture>(SoundServerFixture::Kind::pulseAudio);
    QString error;
    if (!sound_->start(&error)) {
      // A machine without the needed program skips the tests, while a sound server that is
      // installed but does not start fails them.
      if (sound_->missingProgram()) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    voiceWav_ = sound_->workDir() + "/voice.wav";
    QProcess speak;
    speak.start("espeak-ng",
                {"-v", "en-us", "-s", "140", "-w", voiceWav_,
                 "Good morning everyone. Thank you for joining the planning meeting. We will "
                 "send the contract to the customer on Friday."});
    QVERIFY(speak.waitForFinished(30000) && speak.exitCode() == 0);
    server_ = std::make_unique<DevServerProcess>(dir + "/server");
    // The constructor returns no result, so a failed start has to be read from error() before the
    // address is used.
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
  }

  void recordedMeetingBecomesAReadySearchableNote() {
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment());
    cli.start(cliPath(), cliArgs({"record", "--mic", "--seconds", "12", "--title", "Rapat Uji",
                                      "--sync", "--pair"}));
    QString err;
    // The order matters: the pairing is claimed, then the recording reports its start, and only
    // then is the voice played, since speech before the start would not be recorded. err carries
    // the text from one wait to the next.
    QVERIFY(claimPrintedPairing(cli, err));
    QVERIFY2(waitForStderr(cli, err, "\"event\":\"started\"", 30000), qPrintable(err));
    QString playError;
    QVERIFY2(sound_->playVoice(voiceWav_, &playError) > 0, qPrintable(playError));
    // The limit covers the 12 seconds of recording and also the sync and the server's work, as the
    // CLI exits after those.
    QVERIFY2(cli.waitForFinished(300000), "kivo-cli record did not finish");
    err += QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 0, qPrintable(err.right(2000)));
    const QJsonObject out = lastJsonObject(cli.readAllStandardOutput());
    const QJsonObject sync = out.value("sync").toObject();
    QVERIFY2(!sync.isEmpty(), qPrintable(err.right(2000)));
    QCOMPARE(sync.value("note").toObject().value("title").toString(), QString("Rapat Uji"));
    verifyReadyAndSearchable(sync.value("note").toObject(), sync.value("m4a_path").toString());
  }

  void killedRecordingIsRecoveredAndBecomesReady() {
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment());
    cli.start(cliPath(),
              cliArgs({"record", "--mic", "--seconds", "60", "--title", "Rapat Terputus"}));
    QString err;
    QVERIFY2(waitForStderr(cli, err, "\"event\":\"started\"", 30000), qPrintable(err));
    QString playError;
    QVERIFY2(sound_->playVoice(voiceWav_, &playError) > 0, qPrintable(playError));
    // Lets several seconds of the voice be recorded, far short of the 60 asked for. SIGKILL cannot
    // be caught, so kivo-cli gets no chance to close the recording itself.
    QTest::qWait(9000);
    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    QVERIFY(cli.waitForFinished(10000));
    // The pattern needs session_id to follow event directly, with no blanks between them. The id
    // found here is what finalize takes.
    const QString sessionId =
        QRegularExpression("\"event\":\"started\",\"session_id\":\"([^\"]+)\"")
            .match(err)
            .captured(1);
    QVERIFY(!sessionId.isEmpty());

    const QJsonObject recovered = runCliJson({"recover", "--workspace", kWorkspace});
    // The reply is searched as text, so the id may stand at any depth in it.
    QVERIFY2(QJsonDocument(recovered).toJson().contains(sessionId.toUtf8()),
             QJsonDocument(recovered).toJson().constData());
    const QString m4a = dataHome_ + "/recovered.m4a";
    // Turns the recovered session into an M4A at a path chosen here, which the sync below uploads
    // and the checksum is later compared with.
    const QJsonObject finalized =
        runCliJson({"finalize", sessionId, "-o", m4a, "--workspace", kWorkspace});
    QVERIFY2(QFile::exists(m4a), QJsonDocument(finalized).toJson().constData());

    QStringList syncArgs{"sync",        m4a,        "--title", "Rapat Terputus",
                         "--workspace", kWorkspace, "--pair"};
    int exitCode = -1;
    // Pairing is asked for here for the first time in this case, as the recording ran without it.
    // err is replaced by this run's output.
    const QByteArray out = runPairedCli(syncArgs, &exitCode, &err);
    QVERIFY2(exitCode == 0, qPrintable(err.right(700)));
    const QJsonObject result = lastJsonObject(out);
    verifyReadyAndSearchable(result.value("note").toObject(), m4a);
  }

  void cleanupTestCase() {
    // cliArgs() reads server_ and cliEnvironment() reads sound_, so neither helper may be used
    // after this.
    server_.reset();
    sound_.reset();
  }
};

KIVO_TEST_MAIN_CORE(EndToEndTest)
#include "end_to_end_test.moc"
