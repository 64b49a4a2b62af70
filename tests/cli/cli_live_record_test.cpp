// kivo-cli record with live sources, against a private sound server: the microphone lands in
// the left channel, one application's own audio in the right one (and no other
// application's), and a server that dies mid-recording leaves a clean, playable session.
#include "cli_test_harness.h"
#include "host_audio/sound_server_fixture.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using json = nlohmann::ordered_json;
using namespace kivo::test;

namespace {

constexpr double kToneSeconds = 120;

// Signal power at `hz` (Goertzel) over one channel of interleaved stereo, normalised.
double tonePower(const std::vector<qint16>& stereo, int channel, double hz) {
  // The 48000 here must match the rate finalizedStereo() asks ffmpeg for. At 300 Hz the
  // coefficient is 2*cos(2*pi/160), about 1.9985.
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
  double s1 = 0;
  double s2 = 0;
  std::size_t n = 0;
  // Starts at index 0 for left or 1 for right and steps over the other channel, so n counts
  // frames.
  for (std::size_t i = std::size_t(channel); i < stereo.size(); i += 2, ++n) {
    const double s0 = stereo[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Empty input, as finalizedStereo() returns on failure, gives zero power instead of a division
  // by zero, so a check for a wanted tone fails on it.
  if (n == 0) return 0;
  // Dividing by n squared makes the result independent of length: a steady sine of amplitude A
  // gives about A*A/4, so full scale is 0.25 and the 1e-3 limit used below means an amplitude near
  // 0.063.
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (double(n) * double(n));
}

}  // namespace

class CliLiveRecordTest final : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<SoundServerFixture> m_server;
  // Holds the recorded sessions and the packed M4A files; record and finalize must see the same
  // folder for a session id to resolve.
  QString m_dataHome;
  qint64 m_meetingPid = 0;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = m_server->environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
    return env;
  }

  // kivo-cli against the private sound server and this test's data folder.
  CliResult runCliHere(const QStringList& args) const { return runCli(args, {environment()}); }

  // Finalises the session into an M4A and decodes it with Debian's ffmpeg.
  std::vector<qint16> finalizedStereo(const QString& sessionId) const {
    const QString m4a = m_dataHome + QStringLiteral("/") + sessionId + QStringLiteral(".m4a");
    const CliResult packed =
        runCliHere({QStringLiteral("finalize"), sessionId, QStringLiteral("-o"), m4a});
    if (packed.exitCode != 0) {
      qWarning("finalize failed: %s", qPrintable(packed.err));
      return {};
    }
    QProcess ffmpeg;
    // Raw 16-bit stereo at 48 kHz goes to standard output, the layout tonePower() expects,
    // whatever the M4A itself holds.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-i"), m4a, QStringLiteral("-f"), QStringLiteral("s16le"),
                  QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                  QStringLiteral("48000"), QStringLiteral("-")});
    // A timeout or a decoding error gives an empty vector with a warning; callers notice through
    // their size or tone checks.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
      qWarning("ffmpeg could not decode %s: %s", qPrintable(m4a),
               ffmpeg.readAllStandardError().constData());
      return {};
    }
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    // Two bytes per sample, rounded down, so an odd trailing byte is left out and the copy stays
    // within both buffers.
    std::vector<qint16> out(std::size_t(pcm.size() / 2));
    std::memcpy(out.data(), pcm.constData(), out.size() * 2);
    return out;
  }

private slots:
  void initTestCase() {
    m_dataHome = freshScratchDir(QStringLiteral("data"));
    m_server = std::make_unique<SoundServerFixture>(SoundServerFixture::Kind::pulseAudio);
    QString error;
    if (!m_server->start(&error)) {
      // A missing program skips the suite on a developer's machine but fails it when CI is set, so
      // CI cannot lose this coverage unnoticed. ffmpeg is handled the same way below.
      if (m_server->missingProgram() && qEnvironmentVariableIsEmpty("CI")) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
      if (qEnvironmentVariableIsEmpty("CI")) QSKIP("ffmpeg is not installed");
      QFAIL("ffmpeg is not installed");
    }
    const QString dir = m_server->workDir();
    // Each source gets its own frequency, so a tone found in a recording tells which source it
    // came from.
    const QString voice = dir + QStringLiteral("/voice300.wav");
    const QString meeting = dir + QStringLiteral("/meeting440.wav");
    const QString other = dir + QStringLiteral("/other1000.wav");
    QVERIFY2(SoundServerFixture::writeSineWav(voice, 300, kToneSeconds, &error), qPrintable(error));
    QVERIFY2(SoundServerFixture::writeSineWav(meeting, 440, kToneSeconds, &error),
             qPrintable(error));
    QVERIFY2(SoundServerFixture::writeSineWav(other, 1000, kToneSeconds, &error),
             qPrintable(error));
    QVERIFY2(m_server->playVoice(voice, &error) > 0, qPrintable(error));
    m_meetingPid = m_server->startMeetingApp(QStringLiteral("meetclient"), meeting, &error);
    QVERIFY2(m_meetingPid > 0, qPrintable(error));
    // A second playing application whose 1000 Hz must stay out of the recordings.
    QVERIFY2(m_server->startMeetingApp(QStringLiteral("musicplayer"), other, &error) > 0,
             qPrintable(error));
    QVERIFY(m_server->sinkInputOf(m_meetingPid) >= 0);
  }

  void listAppsShowsThePlayingApplications() {
    const CliResult listed = runCliHere({QStringLiteral("record"), QStringLiteral("--list-apps")});
    QCOMPARE(listed.exitCode, 0);
    const json apps = listed.json()["apps"];
    bool found = false;
    for (const auto& app : apps) {
      if (app["bundleOrExe"] == "meetclient") {
        QCOMPARE(app["pid"].get<qint64>(), m_meetingPid);
        found = true;
      }
      QVERIFY(app["bundleOrExe"] != "kivo-cli");
    }
    // Needed because the loop alone would pass on an empty list.
    QVERIFY2(found, listed.out.constData());
  }

  void applicationAudioNeedsConsent() {
    const CliResult refused =
        runCliHere({QStringLiteral("record"), QStringLiteral("--app"), QStringLiteral("meetclient"),
                    QStringLiteral("--seconds"), QStringLiteral("1")});
    QVERIFY(refused.exitCode != 0);
    QVERIFY2(refused.err.contains(QStringLiteral(
                 "Persetujuan eksplisit pengungkapan UU PDP wajib dicentang sebelum merekam "
                 "audio peserta rapat.")),
             qPrintable(refused.err));
  }

  void unknownApplicationIsNotFound() {
    // Consent is given here so that the failure comes from looking up the name, not from the
    // consent check.
    const CliResult missing = runCliHere(
        {QStringLiteral("record"), QStringLiteral("--app"), QStringLiteral("no-such-meeting-app"),
         QStringLiteral("--consent"), QStringLiteral("--seconds"), QStringLiteral("1")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains(QStringLiteral("TARGET_PROCESS_NOT_FOUND")),
             qPrintable(missing.err));
  }

  // Each source alone, as the recorder sheet records: the microphone on the left, the chosen
  // application on the right, and the other application nowhere.
  void sourcesLandInTheirChannels_data() {
    QTest::addColumn<QStringList>("sourceArgs");
    QTest::addColumn<int>("loudChannel");
    QTest::addColumn<double>("loudHz");
    QTest::newRow("microphone") << QStringList{QStringLiteral("--mic")} << 0 << 300.0;
    QTest::newRow("application by name")
        << QStringList{QStringLiteral("--app"), QStringLiteral("meetclient"),
                       QStringLiteral("--consent")}
        << 1 << 440.0;
  }
  void sourcesLandInTheirChannels() {
    QFETCH(QStringList, sourceArgs);
    QFETCH(int, loudChannel);
    QFETCH(double, loudHz);
    const CliResult recorded = runCliHere(
        QStringList{QStringLiteral("record"), QStringLiteral("--seconds"), QStringLiteral("5")} +
        sourceArgs);
    QVERIFY2(recorded.exitCode == 0, qPrintable(recorded.err));
    const json summary = recorded.json();
    const qint64 totalMs = summary["total_duration_ms"].get<qint64>();
    // Five seconds of audio however long the streams took to open (well over a second on a
    // loaded machine), give or take the last block of each source; lost audio shows in
    // lost_blocks and the tone checks below.
    QVERIFY2(totalMs >= 5000 && totalMs <= 5300, recorded.out.constData());
    QCOMPARE(summary["lost_blocks"].get<int>(), 0);

    const std::vector<qint16> stereo =
        finalizedStereo(QString::fromStdString(summary["session_id"].get<std::string>()));
    QVERIFY(stereo.size() / 2 >= 3 * 48000);
    const int quiet = 1 - loudChannel;
    const double wanted = tonePower(stereo, loudChannel, loudHz);
    QVERIFY2(wanted > 1e-3, qPrintable(QString::number(wanted)));
    for (const double hz : {300.0, 440.0, 1000.0}) {
      if (hz != loudHz) {
        QVERIFY2(tonePower(stereo, loudChannel, hz) * 1000 < wanted,
                 qPrintable(QStringLiteral("%1 Hz leaks into the channel").arg(hz)));
      }
      QVERIFY2(tonePower(stereo, quiet, hz) * 1000 < wanted,
               qPrintable(QStringLiteral("%1 Hz in the other channel").arg(hz)));
    }
  }

  // Both sources at once stay in step: the recording is as long as the capture ran.
  void microphoneAndApplicationTogether() {
    const CliResult recorded =
        runCliHere({QStringLiteral("record"), QStringLiteral("--mic"), QStringLiteral("--app"),
                    QString::number(m_meetingPid), QStringLiteral("--consent"),
                    QStringLiteral("--seconds"), QStringLiteral("5")});
    QVERIFY2(recorded.exitCode == 0, qPrintable(recorded.err));
    const json summary = recorded.json();
    const qint64 totalMs = summary["total_duration_ms"].get<qint64>();
    QVERIFY2(totalMs >= 5000 && totalMs <= 5300, recorded.out.constData());
    const std::vector<qint16> stereo =
        finalizedStereo(QString::fromStdString(summary["session_id"].get<std::string>()));
    QVERIFY(tonePower(stereo, 0, 300) > 1e-3);
    QVERIFY(tonePower(stereo, 1, 440) > 1e-3);
    QVERIFY(tonePower(stereo, 1, 1000) * 1000 < tonePower(stereo, 1, 440));
  }

  // The sound server dies while recording: kivo-cli keeps going without a crash, stops
  // cleanly on SIGTERM with what it had, and that session packs into a playable file. The
  // next start says why it cannot record.
  void serverDyingMidRecording() {
    // Started directly rather than through runCliHere(), because the test must act while the
    // process is still recording.
    QProcess recording;
    recording.setProcessEnvironment(environment());
    recording.start(cliPath(), {QStringLiteral("record"), QStringLiteral("--mic"),
                                QStringLiteral("--progress")});
    QVERIFY(recording.waitForStarted());
    QByteArray progress;
    // Waits until some audio is in: [1-9] rejects an ingested_ms of 0. Output is appended on each
    // poll since one read may end in the middle of a line.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          progress += recording.readAllStandardError();
          return progress.contains("\"event\":\"recording\",\"ingested_ms\":") &&
                 QRegularExpression(QStringLiteral("\"ingested_ms\":[1-9]"))
                     .match(QString::fromUtf8(progress))
                     .hasMatch();
        }(),
        20000);
    m_server->killServer();
    // Gives the recorder time to meet the lost connection, so that the Running check means it
    // survived.
    QTest::qWait(1500);
    QCOMPARE(recording.state(), QProcess::Running);
    // Sends SIGTERM. Dying from the signal would count as CrashExit, so NormalExit with code 0
    // shows the tool handled it and ended by itself.
    recording.terminate();
    QVERIFY(recording.waitForFinished(30000));
    QCOMPARE(recording.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recording.exitCode(), 0);
    const json summary = json::parse(recording.readAllStandardOutput().toStdString());
    QVERIFY(summary["stopped_by_signal"].get<bool>());
    QVERIFY(summary["total_duration_ms"].get<qint64>() > 0);
    const std::vector<qint16> stereo =
        finalizedStereo(QString::fromStdString(summary["session_id"].get<std::string>()));
    QVERIFY(!stereo.empty());
    // Ten times lower than the limit elsewhere, which leaves room for silence after the kill: a
    // recording that is half silent keeps about a quarter of the power.
    QVERIFY(tonePower(stereo, 0, 300) > 1e-4);

    const CliResult again = runCliHere({QStringLiteral("record"), QStringLiteral("--mic"),
                                        QStringLiteral("--seconds"), QStringLiteral("1")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains(
                 QStringLiteral("Penangkap mikrofon native gagal dimulai (MIC_START_FAILED).")),
             qPrintable(again.err));
  }
};

// The class is declared in a .cpp file, so the moc output is included after it for its slots to be
// found.
KIVO_TEST_MAIN_CORE(CliLiveRecordTest)
#include "cli_live_record_test.moc"
