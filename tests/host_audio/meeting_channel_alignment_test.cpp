// The two channels of a meeting recording share one timeline. A "meeting application" plays
// short bursts at irregular intervals into the loudspeakers, and a loopback from each output's
// monitor into the virtual microphone lets the microphone hear every burst a known moment
// later, as a room would. Recorded through the real plug-in, service and recorder, each burst
// must sit in the microphone channel that moment after it sits in the application's channel:
// in the first seconds, after the user switched outputs back and forth (each switch makes the
// application's capture stream anew, a short gap in that source alone), after this process
// was too busy to read for a second, and after a pause.
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"
#include "desktop_audio/pulse_loop_lock.h"
#include "features/recorder/audio_capture_target_process.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "sound_server_fixture.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace kivo;
using kivo::test::SoundServerFixture;

namespace {

constexpr int kRateHz = 48000;
// How much later the microphone hears the loudspeakers.
constexpr int kRoomDelayMs = 20;
// How far a burst may sit from where the room puts it.
constexpr int kToleranceMs = 30;
// Bursts: 12 ms of noise, spaced so that no shift of the pattern lines up with itself.
constexpr double kBurstSeconds = 0.012;
constexpr double kGaps[] = {0.61, 0.97, 0.73, 1.19, 0.83, 1.07, 0.67, 1.31};
constexpr double kTrackSeconds = 90.0;
// Envelope resolution and the span searched for the offset.
constexpr int kEnvelopeStep = kRateHz / 1000;  // 1 ms
constexpr int kMaxLagMs = 2500;
constexpr double kWindowSeconds = 6.0;

// Mono at `rateHz`: meeting applications play at all sorts of rates.
std::vector<qint16> burstTrack(int rateHz) {
  std::vector<qint16> track(std::size_t(kTrackSeconds * rateHz));
  QRandomGenerator random(11);
  double at = 0.5;
  for (int k = 0; at + kBurstSeconds < kTrackSeconds; ++k) {
    const auto from = std::size_t(at * rateHz);
    for (std::size_t i = 0; i < std::size_t(kBurstSeconds * rateHz); ++i) {
      track[from + i] = qint16((random.generateDouble() * 2 - 1) * 16000);
    }
    at += kGaps[k % std::size(kGaps)];
  }
  return track;
}

// RMS of each millisecond of one channel of interleaved stereo.
std::vector<double> envelope(const std::vector<qint16>& stereo, int channel) {
  std::vector<double> out(stereo.size() / 2 / kEnvelopeStep);
  for (std::size_t j = 0; j < out.size(); ++j) {
    double sum = 0;
    for (std::size_t i = j * kEnvelopeStep; i < (j + 1) * kEnvelopeStep; ++i) {
      const double s = stereo[2 * i + std::size_t(channel)] / 32768.0;
      sum += s * s;
    }
    out[j] = std::sqrt(sum / kEnvelopeStep);
  }
  return out;
}

// How many ms later the microphone channel carries the application's channel over
// [fromSeconds, fromSeconds + kWindowSeconds) of the recording; nullopt when the window
// holds no bursts.
std::optional<int> micLagMs(const std::vector<double>& app, const std::vector<double>& mic,
                            double fromSeconds) {
  const auto from = qint64(fromSeconds * 1000);
  const auto to = std::min<qint64>(from + qint64(kWindowSeconds * 1000), qint64(app.size()));
  double appPower = 0;
  for (qint64 i = from; i < to; ++i) appPower += app[std::size_t(i)] * app[std::size_t(i)];
  if (appPower <= 0) return std::nullopt;
  double best = -1;
  int bestLag = 0;
  for (int lag = -kMaxLagMs; lag <= kMaxLagMs; ++lag) {
    double cross = 0;
    double power = 0;
    for (qint64 i = from; i < to; ++i) {
      const qint64 j = i + lag;
      if (j < 0 || j >= qint64(mic.size())) continue;
      cross += app[std::size_t(i)] * mic[std::size_t(j)];
      power += mic[std::size_t(j)] * mic[std::size_t(j)];
    }
    const double score = power > 0 ? cross / std::sqrt(power) : 0;
    if (score > best) {
      best = score;
      bestLag = lag;
    }
  }
  return bestLag;
}

std::vector<qint16> decodeChunks(const QStringList& chunkPaths, const QString& workDir,
                                 QString* error) {
  const QString adts = workDir + QStringLiteral("/recording.aac");
  QFile out(adts);
  if (!out.open(QIODevice::WriteOnly)) {
    *error = QStringLiteral("cannot write ") + adts;
    return {};
  }
  for (const QString& path : chunkPaths) {
    QFile chunk(path);
    if (!chunk.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cannot read ") + path;
      return {};
    }
    out.write(chunk.readAll());
  }
  out.close();
  QProcess ffmpeg;
  ffmpeg.start(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
       QStringLiteral("-f"), QStringLiteral("aac"), QStringLiteral("-i"), adts,
       QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("2"),
       QStringLiteral("-ar"), QString::number(kRateHz), QStringLiteral("-")});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
    *error = QStringLiteral("ffmpeg could not decode the recording: ") +
             QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return {};
  }
  const QByteArray pcm = ffmpeg.readAllStandardOutput();
  std::vector<qint16> stereo(std::size_t(pcm.size() / 2));
  std::memcpy(stereo.data(), pcm.constData(), stereo.size() * 2);
  return stereo;
}

}  // namespace

class MeetingChannelAlignmentTest final : public QObject {
  Q_OBJECT

private:
  // The room: what plays on `sink` is heard by the microphone kRoomDelayMs later.
  static bool loadRoom(SoundServerFixture& server, const QString& sink, QString* error) {
    QString module;
    return server.pactl(
        {QStringLiteral("load-module"), QStringLiteral("module-loopback"),
         QStringLiteral("source=%1.monitor").arg(sink), QStringLiteral("sink=micsink"),
         QStringLiteral("latency_msec=%1").arg(kRoomDelayMs),
         QStringLiteral("source_dont_move=true"), QStringLiteral("sink_dont_move=true")},
        &module, error);
  }

  // Waits until the service has written `ms` more of the recording.
  static bool recordFor(DesktopAudioLoopbackService& service, qint64 ms) {
    const qint64 until = service.ingestedDurationMs() + ms;
    const QDeadlineTimer deadline(ms + 20000);
    while (service.ingestedDurationMs() < until) {
      if (deadline.hasExpired()) return false;
      QTest::qWait(20);
    }
    return true;
  }

  // This process does not get to read what the sound server has captured for `ms`, as on a
  // busy machine: both sources then arrive late, in bursts.
  static void stall(host::DesktopAudioLoopbackPlugin& plugin, int ms) {
    const host::PulseLoopLock lock(plugin.session().mainloop());
    QThread::msleep(static_cast<unsigned long>(ms));
  }

private slots:
  void burstsSitWhereTheRoomPutsThem() {
    for (const char* program : {"ffmpeg", "pactl"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
        if (qEnvironmentVariableIsEmpty("CI")) QSKIP(program);
        QFAIL(program);
      }
    }
    SoundServerFixture server;
    QString error;
    if (!server.start(&error)) {
      if (server.missingProgram() && qEnvironmentVariableIsEmpty("CI")) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    for (const QString& sink : {QStringLiteral("speakers"), QStringLiteral("speakers2")}) {
      QVERIFY2(loadRoom(server, sink, &error), qPrintable(error));
    }
    const QString track = server.workDir() + QStringLiteral("/bursts.wav");
    QVERIFY2(SoundServerFixture::writePcmWav(track, burstTrack(22050), 22050, 1, &error),
             qPrintable(error));
    // The meeting is already going when the recording starts.
    const qint64 app = server.startMeetingApp(QStringLiteral("kivo-meet-bursts"), track, &error);
    QVERIFY2(app > 0, qPrintable(error));
    const qint64 appInput = server.sinkInputOf(app);
    QVERIFY(appInput >= 0);

    BinaryMessenger messenger;
    host::DesktopAudioFrameStream frames;
    auto plugin = host::DesktopAudioLoopbackPlugin::registerWith(messenger, frames);
    const QString scratch = kivo::test::freshScratchDir(QStringLiteral("alignment"));
    auto db = LocalKivoDatabase::openAt(scratch + QStringLiteral("/zivera_local.sqlite"));
    CrashSafeAacRecorder recorder(db, scratch + QStringLiteral("/recordings"));
    DesktopAudioLoopbackService service(&messenger);

    kivo::test::waitFor(recorder.startSession(QStringLiteral("desktop_sys"), QStringLiteral("t"),
                                              QStringLiteral("ws")));
    AudioCaptureTargetProcess target;
    target.bundleOrExe = QStringLiteral("kivo-meet-bursts");
    target.displayName = target.bundleOrExe;
    kivo::test::waitFor(service.startPerProcessCapture(true, &recorder, target, true));
    QVERIFY(service.framesAttached());
    kivo::test::waitFor(service.startMicrophoneCapture(&recorder));
    QVERIFY(service.isMicrophoneActive());

    QVERIFY(recordFor(service, 7000));
    const qint64 switchesFromMs = service.ingestedDurationMs();
    for (const QString& sink :
         {QStringLiteral("speakers2"), QStringLiteral("speakers"), QStringLiteral("speakers2"),
          QStringLiteral("speakers"), QStringLiteral("speakers2"), QStringLiteral("speakers")}) {
      QVERIFY2(server.moveSinkInput(appInput, sink, &error), qPrintable(error));
      QVERIFY(recordFor(service, 700));
    }
    stall(*plugin, 1000);
    QVERIFY(recordFor(service, 7000));
    // A pause: neither channel records it, and both go on in step afterwards.
    const qint64 pausedAtMs = service.ingestedDurationMs();
    kivo::test::waitFor(
        recorder.onAudioInterruptionBegan(pausedAtMs, QStringLiteral("os_interruption_simulated")));
    QTest::qWait(2300);
    kivo::test::waitFor(recorder.onAudioInterruptionEnded(pausedAtMs));
    QVERIFY(recordFor(service, 10000));

    kivo::test::waitFor(service.stopMicrophoneCapture());
    kivo::test::waitFor(service.stopPerProcessCapture());
    service.detachNativeFrames();
    kivo::test::waitFor(service.waitUntilIdle());
    const RecordingSessionSummary summary = kivo::test::waitFor(recorder.stopSession());
    server.stopProcess(app);
    plugin.reset();

    const std::vector<qint16> stereo = decodeChunks(summary.chunkPaths, server.workDir(), &error);
    QVERIFY2(!stereo.empty(), qPrintable(error));
    const std::vector<double> mic = envelope(stereo, 0);
    const std::vector<double> system = envelope(stereo, 1);
    const double pausedAt = double(pausedAtMs) / 1000.0;
    const double total = double(system.size()) / 1000.0;
    struct Window {
      const char* name;
      double from;
    };
    const Window windows[] = {
        {"the first seconds", 0.0},
        {"after the output switches", double(switchesFromMs) / 1000.0 + 4.5},
        {"before the pause", pausedAt - kWindowSeconds - 0.5},
        {"after the pause", pausedAt + 0.5},
        {"the last seconds", total - kWindowSeconds - 0.5},
    };
    QStringList outOfStep;
    for (const Window& window : windows) {
      const std::optional<int> lag = micLagMs(system, mic, window.from);
      QVERIFY2(lag, window.name);
      qInfo("%s (from %.1f s): the microphone hears the application %d ms later", window.name,
            window.from, *lag);
      if (std::abs(*lag - kRoomDelayMs) > kToleranceMs) {
        outOfStep << QStringLiteral("%1: %2 ms").arg(QString::fromLatin1(window.name)).arg(*lag);
      }
    }
    QVERIFY2(outOfStep.isEmpty(), qPrintable(outOfStep.join(QStringLiteral(", "))));
    db->closeNow();
  }
};

KIVO_TEST_MAIN_CORE(MeetingChannelAlignmentTest)
#include "meeting_channel_alignment_test.moc"
