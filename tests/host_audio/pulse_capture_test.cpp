/*
 * Runs the Pulse capture classes directly against a private sound server and judges them by the
 * audio they deliver. Before each case init starts a new server and writes sine tones of different
 * frequencies, which the case then plays as applications or as the voice in the microphone.
 * Samples go from the loopback coordinator or the microphone engine into the frame stream, across
 * an event channel and into the buffers of FrameCollector. Comparing the power at known
 * frequencies tells which source was heard, and a level check rules out near silence. Record
 * streams are counted with pactl to show that none is doubled or left open.
 */
#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/event_subscription.h"
#include "desktop_audio/desktop_audio_error.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/microphone_capture_engine.h"
#include "desktop_audio/pulse_audio_session.h"
#include "desktop_audio/pulse_loop_lock.h"
#include "desktop_audio/pulse_loopback_stream_coordinator.h"
#include "recorder/sinad.h"
#include "sound_server_fixture.h"
#include "test_support.h"

#include <pulse/context.h>
#include <pulse/stream.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

using kivo::BinaryMessenger;
using kivo::EventChannel;
using kivo::EventSubscription;
using kivo::host::DesktopAudioError;
using kivo::host::DesktopAudioFrameStream;
using kivo::host::MicrophoneCaptureEngine;
using kivo::host::PulseAudioSession;
using kivo::host::PulseLoopbackStreamCoordinator;
using kivo::test::SoundServerFixture;

namespace {

// The limit of a polled wait, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kWaitMs = 20000;
// Differs from the 48000 Hz expected of the microphone, so mixing up the two rates in an event
// would show.
constexpr int kLoopbackRate = 44100;
constexpr double kToneSeconds = 40.0;

// Compared word for word with the coordinator's error, so a change of wording there has to be made
// here too.
const QString kNotFoundMessage = QStringLiteral(
    "Aplikasi rapat target belum berjalan di komputer ini; buka aplikasi rapat terlebih "
    "dahulu.");

// Joins byte pairs without relying on the host's byte order. The cast to quint8 comes first
// because char may be signed: 90 E8 gives 0x0090 | 0xE800 = 0xE890, or -6000, while a
// sign-extended 0xFF90 would swamp the high byte. An odd last byte is dropped.
std::vector<qint16> fromLittleEndian(const QByteArray& bytes) {
  std::vector<qint16> out;
  out.reserve(static_cast<std::size_t>(bytes.size() / 2));
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(qint16(quint16(quint8(bytes[i])) | quint16(quint8(bytes[i + 1])) << 8));
  }
  return out;
}

// Goertzel: the power of one frequency in a block, comparable between frequencies.
double tonePower(std::span<const qint16> samples, int rateHz, double frequencyHz) {
  // The resonator is tuned by this factor alone: 440 Hz at 44100 Hz turns 0.0627 radians per
  // sample, giving about 1.996. The result is not normalised and grows with the block's length and
  // the square of its level, so compare only values taken from the same block.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequencyHz / rateHz);
  double s1 = 0.0;
  double s2 = 0.0;
  for (const qint16 x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// An empty block gives 0 and so fails the level checks instead of dividing by zero. The sum is
// kept in double because three full-scale squares already exceed a 32-bit int.
double rms(std::span<const qint16> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const qint16 x : samples) sum += double(x) * double(x);
  return std::sqrt(sum / double(samples.size()));
}

// What the listener has received so far. Samples are only appended, while the rates are those of
// the latest event: 0 before the first one, and 0 again if an event carries no rate.
struct Captured {
  std::vector<qint16> loopback;
  std::vector<qint16> mic;
  int loopbackRateHz = 0;
  int micRateHz = 0;
};

// The frame stream served on a real event channel, with a listener that keeps every sample,
// so captured audio reaches the test the way it reaches the app.
struct FrameCollector {
  // The channel points to the messenger and takes its handler from the frame stream, so both are
  // declared before it and destroyed after it.
  BinaryMessenger messenger;
  DesktopAudioFrameStream frames;
  EventChannel channel{&messenger, QString::fromLatin1(DesktopAudioFrameStream::kChannelName)};
  // Shared with the event callback, which holds its own reference instead of this object, so an
  // event delivered late still has a valid buffer to write to.
  std::shared_ptr<Captured> captured = std::make_shared<Captured>();
  std::shared_ptr<EventSubscription> subscription;

  FrameCollector() {
    // The handler must be set before anyone listens. The constructor returns only when the
    // subscription exists, so a capture started afterwards already has its listener.
    channel.setStreamHandler(frames.streamHandler());
    subscription = kivo::test::waitFor(channel.receiveBroadcastStream());
    subscription->onEvent([log = captured](const QVariant& event) {
      // One event may carry either side or both; a missing key reads as an empty byte array and
      // appends nothing.
      const QVariantMap map = event.toMap();
      const auto loopback =
          fromLittleEndian(map.value(QStringLiteral("loopbackPcm")).toByteArray());
      const auto mic = fromLittleEndian(map.value(QStringLiteral("micPcm")).toByteArray());
      log->loopback.insert(log->loopback.end(), loopback.begin(), loopback.end());
      log->mic.insert(log->mic.end(), mic.begin(), mic.end());
      log->loopbackRateHz = int(map.value(QStringLiteral("loopbackSampleRateHz")).toLongLong());
      log->micRateHz = int(map.value(QStringLiteral("micSampleRateHz")).toLongLong());
    });
  }
  ~FrameCollector() {
    // After the cancel the event loop gets five short turns of about 20 ms at most, so that
    // messages already queued are handled while the messenger and the frame stream still exist.
    subscription->cancel();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  [[nodiscard]] std::size_t loopbackCount() const { return captured->loopback.size(); }
  [[nodiscard]] std::size_t micCount() const { return captured->mic.size(); }
  // The last `seconds` of system audio.
  [[nodiscard]] std::span<const qint16> lastLoopback(double seconds) const {
    // Clamped to what has arrived, so asking for more than that gives a shorter span; 1.0 s is
    // 44100 samples. The span points into the growing vector, so use it before the event loop runs
    // again, because an insert may move the storage.
    const auto n = std::min(captured->loopback.size(), std::size_t(seconds * kLoopbackRate));
    return std::span<const qint16>(captured->loopback).last(n);
  }
};

// Gives the error thrown by the action, or nullopt if it finished. Other exception types pass
// through, so a caller has to check for a value before reading the code.
template <class Action>
std::optional<DesktopAudioError> errorFrom(Action&& action) {
  try {
    action();
  } catch (const DesktopAudioError& error) {
    return error;
  }
  return std::nullopt;
}

// How many record streams this process has open on the server right now.
int ownSourceOutputs(SoundServerFixture& server) {
  QString output;
  QString error;
  if (!server.pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
                     QStringLiteral("source-outputs")},
                    &output, &error)) {
    return -1;
  }
  int count = 0;
  // Streams are matched by the process id in their properties, which leaves out record streams
  // opened by other programs.
  const QString ownPid = QString::number(QCoreApplication::applicationPid());
  for (const QJsonValue& v : QJsonDocument::fromJson(output.toUtf8()).array()) {
    const QJsonObject props = v.toObject().value(QStringLiteral("properties")).toObject();
    if (props.value(QStringLiteral("application.process.id")).toString() == ownPid) ++count;
  }
  return count;
}

}  // namespace

// In the cases below, collector and session are declared before the capture objects that use them,
// so captures are destroyed first. Keep that order in new cases.
class PulseCaptureTest final : public QObject {
  Q_OBJECT

private:
  // Replaced before and dropped after each case or data row, so applications, streams and moved
  // sinks don't carry over to the next.
  std::unique_ptr<SoundServerFixture> m_server;
  QString m_tone440;
  QString m_tone1000;
  QString m_tone660;
  QString m_voice880;

  // Returns 0 on failure, after printing the reason as a warning, so callers have to check the pid
  // before using it.
  qint64 meetingApp(const QString& binary, const QString& wav, const QStringList& extra = {}) {
    QString error;
    const qint64 pid = m_server->startMeetingApp(binary, wav, &error, extra);
    if (pid == 0) qWarning() << error;
    return pid;
  }

private slots:
  void initTestCase() {
    qInfo() << "sound server:"
            << SoundServerFixture::kindName(SoundServerFixture::kindFromEnvironment());
  }

  void init() {
    m_server = std::make_unique<SoundServerFixture>();
    QString error;
    if (!m_server->start(&error)) {
      // Only a program that is not installed, outside CI, leads to a skip. A server that is
      // installed but won't start is a failure everywhere.
      if (m_server->missingProgram() && qEnvironmentVariableIsEmpty("CI")) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    const QString dir = m_server->workDir();
    m_tone440 = dir + QStringLiteral("/tone440.wav");
    m_tone1000 = dir + QStringLiteral("/tone1000.wav");
    m_tone660 = dir + QStringLiteral("/tone660.wav");
    m_voice880 = dir + QStringLiteral("/voice880.wav");
    QVERIFY2(SoundServerFixture::writeSineWav(m_tone440, 440, kToneSeconds, &error),
             qPrintable(error));
    QVERIFY2(SoundServerFixture::writeSineWav(m_tone1000, 1000, kToneSeconds, &error),
             qPrintable(error));
    QVERIFY2(SoundServerFixture::writeSineWav(m_tone660, 660, kToneSeconds, &error),
             qPrintable(error));
    QVERIFY2(SoundServerFixture::writeSineWav(m_voice880, 880, kToneSeconds, &error),
             qPrintable(error));
  }

  // Runs when the case's local objects are already gone, so sessions and captures close before the
  // fixture is released.
  void cleanup() { m_server.reset(); }

  void listsPlayingApplicationsButNotOwnOrEventSounds() {
    const qint64 meeting = meetingApp(QStringLiteral("kivo-meet-a"), m_tone440);
    const qint64 chime = meetingApp(QStringLiteral("kivo-chime"), m_tone1000,
                                    {QStringLiteral("--property=media.role=event")});
    QVERIFY(meeting > 0 && chime > 0);

    PulseAudioSession session;
    QString reason;
    QVERIFY2(session.ensureConnected(&reason), qPrintable(reason));
    // A sound of our own, so that leaving this process out is really exercised.
    pa_stream* own = nullptr;
    {
      // Calls on the session's context and streams are made with its loop locked. The block ends
      // before the lookups below, because the loop must be free to handle the server's replies.
      kivo::host::PulseLoopLock lock(session.mainloop());
      const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
      own = pa_stream_new(session.context(), "own sound", &format, nullptr);
      QVERIFY(own);
      // Zero says only that the request was accepted. That the server really has the stream is
      // confirmed by the sinkInputOf check on our own pid.
      QCOMPARE(
          pa_stream_connect_playback(own, "speakers", nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr),
          0);
    }
    // Declared after the session, so it runs first and releases the stream while the context still
    // exists.
    const auto releaseOwn = qScopeGuard([&] {
      kivo::host::PulseLoopLock lock(session.mainloop());
      pa_stream_disconnect(own);
      pa_stream_unref(own);
    });
    // The three sources must be playing before the listing. Otherwise a single entry could just
    // mean that the other two had not started yet.
    QVERIFY(m_server->sinkInputOf(meeting) >= 0);
    QVERIFY(m_server->sinkInputOf(chime) >= 0);
    QVERIFY(m_server->sinkInputOf(QCoreApplication::applicationPid()) >= 0);

    const auto targets = session.listTargetProcesses();
    QCOMPARE(targets.size(), std::size_t(1));
    QCOMPARE(targets[0].pid, meeting);
    QCOMPARE(targets[0].bundleOrExe, QStringLiteral("kivo-meet-a"));
    QCOMPARE(targets[0].displayName, QStringLiteral("kivo-meet-a"));
    QCOMPARE(qint64(targets[0].sinkInputIndex), m_server->sinkInputOf(meeting));
  }

  // Both applications play in each row, which names the tone that must be heard and the one that
  // must not. An otherPid of 0 and an empty binary mean that the value is not passed at all.
  void capturesOnlyTheChosenApplication_data() {
    QTest::addColumn<bool>("pidOfA");
    QTest::addColumn<qint64>("otherPid");
    QTest::addColumn<QString>("binary");
    QTest::addColumn<double>("expectedHz");
    QTest::addColumn<double>("otherHz");
    QTest::newRow("by pid") << true << qint64(0) << QString() << 440.0 << 1000.0;
    QTest::newRow("by binary") << false << qint64(0) << QStringLiteral("kivo-meet-b") << 1000.0
                               << 440.0;
    // One pass in the server's order: A comes first and matches by its pid.
    QTest::newRow("pid of the earlier app wins over a later binary")
        << true << qint64(0) << QStringLiteral("kivo-meet-b") << 440.0 << 1000.0;
    QTest::newRow("unknown pid falls through to the binary")
        << false << qint64(999999) << QStringLiteral("kivo-meet-b") << 1000.0 << 440.0;
  }
  void capturesOnlyTheChosenApplication() {
    QFETCH(bool, pidOfA);
    QFETCH(qint64, otherPid);
    QFETCH(QString, binary);
    QFETCH(double, expectedHz);
    QFETCH(double, otherHz);
    // A is started and seen by the server before B is launched. The row where both could match
    // needs this order, since the first match wins.
    const qint64 a = meetingApp(QStringLiteral("kivo-meet-a"), m_tone440);
    QVERIFY(a > 0);
    QVERIFY(m_server->sinkInputOf(a) >= 0);
    const qint64 b = meetingApp(QStringLiteral("kivo-meet-b"), m_tone1000);
    QVERIFY(b > 0);
    QVERIFY(m_server->sinkInputOf(b) >= 0);

    FrameCollector collector;
    PulseAudioSession session;
    // The pid of A has priority, then a nonzero otherPid, then no pid. So "by binary" passes
    // nullopt, while the last row passes 999999 and must fall through to the name.
    const std::optional<qint64> pid =
        pidOfA ? std::optional<qint64>(a)
               : (otherPid ? std::optional<qint64>(otherPid) : std::nullopt);
    const std::optional<QString> bundle =
        binary.isEmpty() ? std::nullopt : std::optional<QString>(binary);
    auto capture = PulseLoopbackStreamCoordinator::start(session, collector.frames, pid, bundle,
                                                         kLoopbackRate);
    // The row's literal arrives unchanged, so comparing doubles for equality works here; 440 Hz is
    // the tone of A.
    QCOMPARE(capture->target().pid, expectedHz == 440.0 ? a : b);

    // Waits for 1.5 s, or 66150 samples, and then judges only the last second, which leaves the
    // beginning of the stream out of the measurement.
    QTRY_VERIFY_WITH_TIMEOUT(collector.loopbackCount() >= std::size_t(1.5 * kLoopbackRate),
                             kWaitMs);
    QCOMPARE(collector.captured->loopbackRateHz, kLoopbackRate);
    const auto heard = collector.lastLoopback(1.0);
    const double wanted = tonePower(heard, kLoopbackRate, expectedHz);
    const double leaked = tonePower(heard, kLoopbackRate, otherHz);
    // The ratio below says nothing about loudness, so near silence has to be ruled out separately.
    QVERIFY2(rms(heard) > 3000.0, qPrintable(QString::number(rms(heard))));
    // A factor of 1000 in power is 30 dB. In a block of exactly one second both tones complete
    // whole cycles, so a pure tone adds almost nothing at the other frequency.
    QVERIFY2(wanted > 1000.0 * leaked,
             qPrintable(QStringLiteral("%1 vs %2").arg(wanted).arg(leaked)));
  }

  // None of these requests matches the running application. The row with nothing given is told
  // apart from the plug-in's answer: over the method channel the same gap is refused earlier, as
  // BAD_ARGS.
  void targetNotRunning_data() {
    QTest::addColumn<std::optional<qint64>>("pid");
    QTest::addColumn<std::optional<QString>>("binary");
    QTest::newRow("unknown binary")
        << std::optional<qint64>() << std::optional<QString>(QStringLiteral("kivo-nobody"));
    QTest::newRow("pid 0 and empty binary")
        << std::optional<qint64>(0) << std::optional<QString>(QString());
    QTest::newRow("unknown pid only") << std::optional<qint64>(999999) << std::optional<QString>();
    QTest::newRow("nothing given") << std::optional<qint64>() << std::optional<QString>();
    QTest::newRow("binary differs in case")
        << std::optional<qint64>() << std::optional<QString>(QStringLiteral("KIVO-MEET-A"));
  }
  void targetNotRunning() {
    QFETCH(std::optional<qint64>, pid);
    QFETCH(std::optional<QString>, binary);
    // An application is playing, so the error comes from the failed match and not from a server
    // without streams.
    const qint64 a = meetingApp(QStringLiteral("kivo-meet-a"), m_tone440);
    QVERIFY(a > 0);
    QVERIFY(m_server->sinkInputOf(a) >= 0);
    FrameCollector collector;
    PulseAudioSession session;
    const auto error = errorFrom([&] {
      PulseLoopbackStreamCoordinator::start(session, collector.frames, pid, binary, kLoopbackRate);
    });
    QVERIFY(error);
    QCOMPARE(error->code(), QStringLiteral("TARGET_PROCESS_NOT_FOUND"));
    QCOMPARE(error->message(), kNotFoundMessage);
  }

  void followsTheApplicationToAnotherSink() {
    const qint64 a = meetingApp(QStringLiteral("kivo-meet-a"), m_tone440);
    QVERIFY(a > 0);
    const qint64 input = m_server->sinkInputOf(a);
    QVERIFY(input >= 0);
    FrameCollector collector;
    PulseAudioSession session;
    auto capture = PulseLoopbackStreamCoordinator::start(session, collector.frames, a, std::nullopt,
                                                         kLoopbackRate);
    QTRY_VERIFY_WITH_TIMEOUT(collector.loopbackCount() >= std::size_t(kLoopbackRate), kWaitMs);

    QString error;
    QVERIFY2(m_server->moveSinkInput(input, QStringLiteral("speakers2"), &error),
             qPrintable(error));
    // Counted after the move. Two further seconds are 88200 samples, so the last second examined
    // begins at least 44100 samples past this point.
    const std::size_t atMove = collector.loopbackCount();
    QTRY_VERIFY_WITH_TIMEOUT(collector.loopbackCount() >= atMove + std::size_t(2 * kLoopbackRate),
                             kWaitMs);
    const auto heard = collector.lastLoopback(1.0);
    QVERIFY2(rms(heard) > 3000.0, qPrintable(QString::number(rms(heard))));
    QVERIFY(tonePower(heard, kLoopbackRate, 440) > 1000.0 * tonePower(heard, kLoopbackRate, 1000));
    // Still exactly one stream: following the application must not leave a record stream on the
    // old sink.
    QCOMPARE(ownSourceOutputs(*m_server), 1);

    capture->stop();
    // A second stop must have no effect.
    capture->stop();
    QTRY_COMPARE_WITH_TIMEOUT(ownSourceOutputs(*m_server), 0, kWaitMs);
  }

  void picksUpANewStreamOfTheSameApplication() {
    const qint64 first = meetingApp(QStringLiteral("kivo-meet-a"), m_tone440);
    QVERIFY(first > 0);
    QVERIFY(m_server->sinkInputOf(first) >= 0);
    FrameCollector collector;
    PulseAudioSession session;
    // Chosen by name alone, because the restarted application will have a different pid.
    auto capture = PulseLoopbackStreamCoordinator::start(
        session, collector.frames, std::nullopt, QStringLiteral("kivo-meet-a"), kLoopbackRate);
    QTRY_VERIFY_WITH_TIMEOUT(collector.loopbackCount() >= std::size_t(kLoopbackRate), kWaitMs);

    m_server->stopProcess(first);
    // Another application playing meanwhile must not be picked up instead.
    const qint64 other = meetingApp(QStringLiteral("kivo-meet-b"), m_tone1000);
    QVERIFY(m_server->sinkInputOf(other) >= 0);
    // No record stream remains while the other application plays, so the coordinator is waiting
    // for its target and has not switched to what is available.
    QTRY_COMPARE_WITH_TIMEOUT(ownSourceOutputs(*m_server), 0, kWaitMs);

    const qint64 second = meetingApp(QStringLiteral("kivo-meet-a"), m_tone660);
    QVERIFY(second > 0);
    const std::size_t atRestart = collector.loopbackCount();
    QTRY_VERIFY_WITH_TIMEOUT(
        collector.loopbackCount() >= atRestart + std::size_t(1.5 * kLoopbackRate), kWaitMs);
    const auto heard = collector.lastLoopback(1.0);
    QVERIFY2(rms(heard) > 3000.0, qPrintable(QString::number(rms(heard))));
    QVERIFY(tonePower(heard, kLoopbackRate, 660) > 1000.0 * tonePower(heard, kLoopbackRate, 1000));
    // The first run played 440 Hz, so this rules out old audio being taken for the new stream.
    QVERIFY(tonePower(heard, kLoopbackRate, 660) > 1000.0 * tonePower(heard, kLoopbackRate, 440));
    // target() keeps describing the application found at the start: the pid stays that of the
    // first process although the sound now comes from the second.
    QCOMPARE(capture->target().pid, first);
    QCOMPARE(ownSourceOutputs(*m_server), 1);
  }

  void microphoneCapturesTheVoice() {
    QString error;
    QVERIFY2(m_server->playVoice(m_voice880, &error) > 0, qPrintable(error));
    FrameCollector collector;
    PulseAudioSession session;
    MicrophoneCaptureEngine mic(session, collector.frames);
    QVERIFY(!mic.isRunning());
    // The rate is 0 until the engine has been started.
    QCOMPARE(mic.sampleRateHz(), 0);
    mic.start();
    QVERIFY(mic.isRunning());
    // The virtual microphone runs at 44.1 kHz on PulseAudio; the server is asked for 48 kHz
    // and converts it itself.
    const int rate = mic.sampleRateHz();
    QCOMPARE(rate, 48000);
    // Read from the server's list of streams, so it checks the rate really requested and not just
    // the one the engine reports.
    QCOMPARE(m_server->ownRecordRates(), QList<int>{48000});
    mic.start();  // already running: no second stream
    QCOMPARE(ownSourceOutputs(*m_server), 1);

    QTRY_VERIFY_WITH_TIMEOUT(collector.micCount() >= std::size_t(1.5 * rate), kWaitMs);
    QCOMPARE(collector.captured->micRateHz, rate);
    // One sample per frame, so this is one second. last() needs that many to exist, which the wait
    // for 1.5 s has ensured.
    const auto heard = std::span<const qint16>(collector.captured->mic).last(std::size_t(rate));
    QVERIFY2(rms(heard) > 3000.0, qPrintable(QString::number(rms(heard))));
    QVERIFY(tonePower(heard, rate, 880) > 1000.0 * tonePower(heard, rate, 440));

    mic.stop();
    QVERIFY(!mic.isRunning());
    mic.stop();
    QTRY_COMPARE_WITH_TIMEOUT(ownSourceOutputs(*m_server), 0, kWaitMs);
  }

  // A 3 kHz tone spoken into a 44.1 kHz microphone reaches us at 48 kHz, converted by the
  // sound server, still clean.
  void microphoneAt44kComesThroughClean() {
    QString error;
    const QString tone = m_server->workDir() + QStringLiteral("/tone3000.wav");
    QVERIFY2(SoundServerFixture::writeSineWav(tone, 3000, kToneSeconds, &error), qPrintable(error));
    QVERIFY2(m_server->playVoice(tone, &error) > 0, qPrintable(error));
    FrameCollector collector;
    PulseAudioSession session;
    MicrophoneCaptureEngine mic(session, collector.frames);
    mic.start();
    // Three seconds are collected and the last one is measured, so the start of the stream does
    // not count against the result.
    QTRY_VERIFY_WITH_TIMEOUT(collector.micCount() >= std::size_t(3 * 48000), kWaitMs);
    const auto heard = std::span<const qint16>(collector.captured->mic).last(std::size_t(48000));
    const double sinad = kivo::test::sinadDb(heard, 48000, 3000);
    qInfo("SINAD of a 3 kHz tone from a 44.1 kHz microphone: %.1f dB", sinad);
    QVERIFY2(rms(heard) > 3000.0, qPrintable(QString::number(rms(heard))));
    // SINAD sets the tone against everything else in the block, noise and distortion alike. At 70
    // dB the rest is about 1/3162 of the tone's amplitude, a fault far too small for the level
    // check to notice.
    QVERIFY2(sinad >= 70.0, qPrintable(QString::number(sinad)));
  }

  void serverDeathStopsCaptureAndARestartedServerWorks() {
    QString error;
    const qint64 a = meetingApp(QStringLiteral("kivo-meet-a"), m_tone440);
    QVERIFY(a > 0);
    QVERIFY(m_server->sinkInputOf(a) >= 0);
    QVERIFY2(m_server->playVoice(m_voice880, &error) > 0, qPrintable(error));
    FrameCollector collector;
    PulseAudioSession session;
    MicrophoneCaptureEngine mic(session, collector.frames);
    auto capture = PulseLoopbackStreamCoordinator::start(session, collector.frames, a, std::nullopt,
                                                         kLoopbackRate);
    mic.start();
    QTRY_VERIFY_WITH_TIMEOUT(collector.loopbackCount() >= std::size_t(kLoopbackRate) &&
                                 collector.micCount() >= std::size_t(mic.sampleRateHz()),
                             kWaitMs);

    // Nobody calls stop here: the engine has to notice the lost server and report that it is no
    // longer running.
    m_server->killServer();
    QTRY_VERIFY_WITH_TIMEOUT(!mic.isRunning(), kWaitMs);
    // Stopping must also work with the server gone. The old capture is released before a new one
    // is assigned to the same variable further down.
    capture->stop();
    capture.reset();
    mic.stop();

    // The same dead connection is reported with a different code by each of the three calls, and
    // the failed microphone start must leave the engine not running.
    const auto listing = errorFrom([&] { session.listTargetProcesses(); });
    QVERIFY(listing);
    QCOMPARE(listing->code(), QStringLiteral("SCK_ENUM_ERROR"));
    QVERIFY(!listing->message().isEmpty());
    const auto loopback = errorFrom([&] {
      PulseLoopbackStreamCoordinator::start(session, collector.frames, a, std::nullopt,
                                            kLoopbackRate);
    });
    QVERIFY(loopback);
    QCOMPARE(loopback->code(), QStringLiteral("SCK_PERMISSION_OR_CONTENT_ERROR"));
    QVERIFY(!loopback->message().isEmpty());
    const auto microphone = errorFrom([&] { mic.start(); });
    QVERIFY(microphone);
    QCOMPARE(microphone->code(), QStringLiteral("MIC_START_FAILED"));
    QVERIFY(!microphone->message().isEmpty());
    QVERIFY(!mic.isRunning());

    // A new server at the same address: the same session connects again.
    QVERIFY2(m_server->start(&error), qPrintable(error));
    // The new run plays 660 Hz instead of 440, so the final comparison can tell its audio from
    // what was captured before the server died.
    const qint64 again = meetingApp(QStringLiteral("kivo-meet-a"), m_tone660);
    QVERIFY(again > 0);
    QVERIFY(m_server->sinkInputOf(again) >= 0);
    QVERIFY2(m_server->playVoice(m_voice880, &error) > 0, qPrintable(error));
    capture = PulseLoopbackStreamCoordinator::start(session, collector.frames, std::nullopt,
                                                    QStringLiteral("kivo-meet-a"), kLoopbackRate);
    QCOMPARE(capture->target().pid, again);
    // The same engine object is started again after its failed start, so that failure must not
    // leave it unusable.
    mic.start();
    QVERIFY(mic.isRunning());
    // The collector still holds samples from the first server, so progress is measured from these
    // counts and not from zero.
    const std::size_t loopbackBefore = collector.loopbackCount();
    const std::size_t micBefore = collector.micCount();
    QTRY_VERIFY_WITH_TIMEOUT(
        collector.loopbackCount() >= loopbackBefore + std::size_t(1.5 * kLoopbackRate) &&
            collector.micCount() >= micBefore + std::size_t(mic.sampleRateHz()),
        kWaitMs);
    const auto heard = collector.lastLoopback(1.0);
    QVERIFY(tonePower(heard, kLoopbackRate, 660) > 1000.0 * tonePower(heard, kLoopbackRate, 440));
  }
};

KIVO_TEST_MAIN_CORE(PulseCaptureTest)
#include "pulse_capture_test.moc"
