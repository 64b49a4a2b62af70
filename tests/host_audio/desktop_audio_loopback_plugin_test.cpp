#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/event_subscription.h"
#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/adts_frame_parser.h"
#include "sound_server_fixture.h"
#include "test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <optional>

using kivo::BinaryMessenger;
using kivo::EventChannel;
using kivo::MethodChannel;
using kivo::MissingPluginException;
using kivo::PlatformException;
using kivo::host::DesktopAudioFrameStream;
using kivo::host::DesktopAudioLoopbackPlugin;
using kivo::test::SoundServerFixture;

namespace {

// The plug-in served on a real in-process messenger, called the way the app calls it.
struct PluginHarness {
  // Member order matters: the messenger and the frame stream are built before registerWith takes
  // them, and they outlive the plug-in because members are destroyed in reverse. The channel keeps
  // a pointer to the messenger, so it too has to come after it.
  BinaryMessenger messenger;
  DesktopAudioFrameStream frames;
  std::unique_ptr<DesktopAudioLoopbackPlugin> plugin =
      DesktopAudioLoopbackPlugin::registerWith(messenger, frames);
  MethodChannel channel{&messenger,
                        QString::fromLatin1(DesktopAudioLoopbackPlugin::kMethodChannelName)};

  // Blocks until the reply is in. A failed call leaves as an exception, which callError and the
  // unknown-method case depend on; without arguments an invalid QVariant is sent.
  QVariant call(const QString& method, const QVariant& arguments = {}) {
    return kivo::test::waitFor(channel.invokeMethod(method, arguments));
  }
  // The channel error of a call that must fail.
  PlatformException callError(const QString& method, const QVariant& arguments = {}) {
    // Only PlatformException is turned into a result; another exception type, such as
    // MissingPluginException, passes through to the test.
    try {
      call(method, arguments);
    } catch (const PlatformException& error) {
      return error;
    }
    // Reached when nothing was thrown. The made-up code equals no expected code, so the caller's
    // comparison of code() fails and shows this text.
    return PlatformException(QStringLiteral("<none>"), QStringLiteral("the call succeeded"));
  }
};

// Record streams this process has open on the server.
int ownRecordStreams(SoundServerFixture& server) {
  QString output;
  QString error;
  // A failed pactl run gives -1 rather than 0, so a poll that waits for zero streams keeps trying
  // instead of taking the failure for success.
  if (!server.pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
                     QStringLiteral("source-outputs")},
                    &output, &error)) {
    return -1;
  }
  int count = 0;
  // The property is read as a JSON string, so the pid is compared as text. Output that is not a
  // JSON array parses to an empty one and counts as 0.
  const QString ownPid = QString::number(QCoreApplication::applicationPid());
  for (const QJsonValue& v : QJsonDocument::fromJson(output.toUtf8()).array()) {
    const QJsonObject props = v.toObject().value(QStringLiteral("properties")).toObject();
    if (props.value(QStringLiteral("application.process.id")).toString() == ownPid) ++count;
  }
  return count;
}

// Builds equal 16-bit samples, low byte first whatever the host's byte order: 1000 is 0x03E8 and
// becomes E8 03. The cast to quint16 keeps the shift free of sign bits, so -6000 is 0xE890 and
// becomes 90 E8. The count is of single values, so 4 samples are two stereo frames.
QByteArray littleEndianPcm(int samples, qint16 value = 1000) {
  QByteArray bytes;
  for (int i = 0; i < samples; ++i) {
    bytes.append(char(quint16(value) & 0xFF));
    bytes.append(char(quint16(value) >> 8));
  }
  return bytes;
}

}  // namespace

class DesktopAudioLoopbackPluginTest final : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // Nothing answers here: these cases must not depend on a sound server on the machine.
    qputenv("PULSE_SERVER",
            QFile::encodeName(kivo::test::freshScratchDir(QStringLiteral("no-server")) +
                              QStringLiteral("/native")));
  }

  // Each row is one request that must be refused, and the slot of the same name runs once per row.
  // Integers are passed as qint64, so a row fails for the reason in its name and not for an
  // unusual integer type.
  void badArgumentsAreRefusedWithTheReceivedArguments_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("arguments");
    const QString start = QStringLiteral("startPerProcessLoopback");
    const QString encode = QStringLiteral("encodeStereoPcm16ToAdts");
    QTest::newRow("start: a list instead of a map")
        << start << QVariant(QVariantList{qint64(42), QStringLiteral("zoom")});
    QTest::newRow("start: no arguments") << start << QVariant();
    QTest::newRow("start: neither pid nor application")
        << start << QVariant(QVariantMap{{QStringLiteral("displayName"), QStringLiteral("Zoom")}});
    QTest::newRow("start: pid as text")
        << start << QVariant(QVariantMap{{QStringLiteral("pid"), QStringLiteral("4242")}});
    // 2^40 is 1099511627776, which fits the qint64 carrying it but not a 32-bit pid. Its low 32
    // bits are zero, so cutting it down would quietly ask for pid 0.
    QTest::newRow("start: pid beyond 32 bits")
        << start << QVariant(QVariantMap{{QStringLiteral("pid"), qint64(1) << 40}});
    QTest::newRow("start: application as a number")
        << start << QVariant(QVariantMap{{QStringLiteral("bundleOrExe"), qint64(7)}});
    // 44100.0 is a whole number, but its type alone is enough for a refusal. The pid beside it is
    // well formed, which leaves the rate as the only fault.
    QTest::newRow("start: rate as a double")
        << start
        << QVariant(QVariantMap{{QStringLiteral("pid"), qint64(4242)},
                                {QStringLiteral("loopbackSampleRateHz"), 44100.0}});
    QTest::newRow("start: rate of zero")
        << start
        << QVariant(QVariantMap{{QStringLiteral("pid"), qint64(4242)},
                                {QStringLiteral("loopbackSampleRateHz"), qint64(0)}});
    QTest::newRow("encode: a list") << encode << QVariant(QVariantList{});
    QTest::newRow("encode: pcm missing")
        << encode << QVariant(QVariantMap{{QStringLiteral("sampleRateHz"), qint64(48000)}});
    QTest::newRow("encode: pcm as a list of integers")
        << encode
        << QVariant(QVariantMap{{QStringLiteral("pcm"), QVariantList{qint64(1), qint64(2)}},
                                {QStringLiteral("sampleRateHz"), qint64(48000)}});
    QTest::newRow("encode: rate missing")
        << encode << QVariant(QVariantMap{{QStringLiteral("pcm"), littleEndianPcm(4)}});
    QTest::newRow("encode: rate as text")
        << encode
        << QVariant(QVariantMap{{QStringLiteral("pcm"), littleEndianPcm(4)},
                                {QStringLiteral("sampleRateHz"), QStringLiteral("48000")}});
  }
  void badArgumentsAreRefusedWithTheReceivedArguments() {
    QFETCH(QString, method);
    QFETCH(QVariant, arguments);
    PluginHarness harness;
    const PlatformException error = harness.callError(method, arguments);
    QCOMPARE(error.code(), QStringLiteral("BAD_ARGS"));
    QCOMPARE(error.message(), QStringLiteral("Argumen %1 tidak lengkap.").arg(method));
    // The caller gets its own arguments back unchanged; for the row without arguments that is an
    // invalid QVariant.
    QCOMPARE(error.details(), arguments);
    QVERIFY(!harness.plugin->isSystemAudioActive());
  }

  void encodeAnswersAdtsOrTheEncoderError() {
    PluginHarness harness;
    const auto encode = [&](const QByteArray& pcm, qint64 rate) {
      return harness.call(QStringLiteral("encodeStereoPcm16ToAdts"),
                          QVariantMap{{QStringLiteral("pcm"), pcm},
                                      {QStringLiteral("sampleRateHz"), rate},
                                      {QStringLiteral("channels"), qint64(2)}});
    };
    // Empty PCM is a valid request with an empty answer. The type is checked as well, because
    // toByteArray() on a null QVariant would be empty too.
    const QVariant empty = encode(QByteArray(), 48000);
    QCOMPARE(empty.typeId(), int(QMetaType::QByteArray));
    QVERIFY(empty.toByteArray().isEmpty());

    // Returns the caught error so that it can be kept as a constant. If the call succeeds, the
    // empty code returned instead fails the comparison below.
    const PlatformException unsupported = [&] {
      try {
        encode(littleEndianPcm(4096), 12345);
      } catch (const PlatformException& error) {
        return error;
      }
      return PlatformException(QString(), QString());
    }();
    QCOMPARE(unsupported.code(), QStringLiteral("AAC_ENCODE_FAILED"));
    QCOMPARE(unsupported.message(), QStringLiteral("Sample rate 12345 Hz tidak didukung tabel ADTS."));

    // Two seconds in blocks of 50 ms, with an odd trailing byte on each: every byte that comes
    // back is whole ADTS frames at 48 kHz stereo.
    QByteArray adts;
    // 4800 values are 2400 stereo frames, 50 ms at 48 kHz, and the extra byte makes each block
    // 9601 bytes long. The level climbs from -6000 in block 0 to 5700 in block 39, so neighbouring
    // blocks differ.
    for (int block = 0; block < 40; ++block) {
      adts += encode(littleEndianPcm(4800, qint16(block * 300 - 6000)) + char(0x7F), 48000)
                  .toByteArray();
    }
    const auto scan = kivo::AdtsFrameParser::scanValidAdtsBytes(adts);
    // Forty blocks hold 96000 stereo frames, which is 93.75 AAC frames of 1024. Asking for 90
    // leaves room for samples the encoder still holds after the last call.
    QVERIFY2(scan.frameCount >= 90, qPrintable(QString::number(scan.frameCount)));
    QCOMPARE(scan.discardedTail, qsizetype(0));
    QCOMPARE(scan.frames.first().sampleRate, 48000);
    QCOMPARE(scan.frames.first().channelCount, 2);
    // The third ADTS header byte, 0x4C, is 01 0011 0 0 in bits: AAC LC, rate index 3 for 48 kHz,
    // the private bit, and the top bit of the channel count. It checks the header independently of
    // the parser.
    QCOMPARE(quint8(adts[2]), quint8(0x4C));
  }

  // There is neither a listener nor a reachable server here. The code expected is the listener's,
  // so that condition has to be the one reported.
  void microphoneNeedsAListenerFirst() {
    PluginHarness harness;
    const PlatformException error = harness.callError(QStringLiteral("startMicrophoneCapture"),
                                                      QVariantMap{{QStringLiteral("sampleRateHz"), qint64(48000)}});
    QCOMPARE(error.code(), QStringLiteral("FRAME_STREAM_NOT_READY"));
    QCOMPARE(error.message(),
             QStringLiteral("EventChannel frame audio belum dilanggan; mikrofon tidak dimulai."));
    QVERIFY(!harness.plugin->isMicrophoneRunning());
  }

  // Stopping is accepted when there is nothing to stop, and without a server, so a caller may stop
  // without asking first. Rebinding between two arbitrary device names is answered the same way.
  void stopsAndRebindAnswerTrueWhenNothingRuns() {
    PluginHarness harness;
    QCOMPARE(harness.call(QStringLiteral("stopPerProcessLoopback")), QVariant(true));
    QCOMPARE(harness.call(QStringLiteral("stopMicrophoneCapture")), QVariant(true));
    QCOMPARE(harness.call(QStringLiteral("rebindAudioDevice"),
                          QVariantMap{{QStringLiteral("previousDevice"), QStringLiteral("A")},
                                      {QStringLiteral("newDevice"), QStringLiteral("B")}}),
             QVariant(true));
  }

  void unknownMethodIsAMissingPlugin() {
    PluginHarness harness;
    QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                             harness.call(QStringLiteral("startScreenRecording")));
  }

  void withoutASoundServerCaptureReportsWhy() {
    PluginHarness harness;
    QCOMPARE(harness.call(QStringLiteral("checkScreenRecordingPermission")), QVariant(false));
    const PlatformException start = harness.callError(
        QStringLiteral("startPerProcessLoopback"),
        QVariantMap{{QStringLiteral("pid"), qint64(4242)},
                    {QStringLiteral("bundleOrExe"), QStringLiteral("zoom")}});
    QCOMPARE(start.code(), QStringLiteral("SCK_PERMISSION_OR_CONTENT_ERROR"));
    const PlatformException list = harness.callError(QStringLiteral("listTargetProcesses"));
    QCOMPARE(list.code(), QStringLiteral("SCK_ENUM_ERROR"));
    // The recorder shows these messages: they say what to do, never the sound library's own
    // words ("Connection refused"), which go to the log.
    const QString unreachable = QStringLiteral(
        "Layanan suara desktop (PulseAudio/PipeWire) tidak dapat dihubungi. Pastikan layanan "
        "suara berjalan, lalu coba lagi.");
    QCOMPARE(start.message(), unreachable);
    QCOMPARE(list.message(), unreachable);
  }

  // Runs last: from here on this process talks to a real server.
  void withASoundServer() {
    SoundServerFixture server(SoundServerFixture::Kind::pulseAudio);
    QString error;
    if (!server.start(&error)) {
      // A missing program is a skip on a developer's machine but a failure where CI is set, so a
      // build server can't pass by leaving this case out.
      if (server.missingProgram() && qEnvironmentVariableIsEmpty("CI")) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    const QString toneA = server.workDir() + QStringLiteral("/a.wav");
    const QString toneB = server.workDir() + QStringLiteral("/b.wav");
    QVERIFY(SoundServerFixture::writeSineWav(toneA, 440, 60, &error));
    QVERIFY(SoundServerFixture::writeSineWav(toneB, 1000, 60, &error));
    const qint64 pidA = server.startMeetingApp(QStringLiteral("meetinga"), toneA, &error);
    const qint64 pidB = server.startMeetingApp(QStringLiteral("meetingb"), toneB, &error);
    QVERIFY2(pidA > 0 && pidB > 0, qPrintable(error));
    // Both applications must be known to the server as playing before the plug-in is asked for
    // them, or the listing could run too early and miss one.
    QVERIFY(server.sinkInputOf(pidA) >= 0 && server.sinkInputOf(pidB) >= 0);

    PluginHarness harness;
    QCOMPARE(harness.call(QStringLiteral("checkScreenRecordingPermission")), QVariant(true));
    const QVariantList listed = harness.call(QStringLiteral("listTargetProcesses")).toList();
    // contains() compares the map as a whole, so one key more or less fails the check. Other
    // entries in the list are tolerated.
    const QVariantMap wantedA{{QStringLiteral("pid"), pidA},
                              {QStringLiteral("bundleOrExe"), QStringLiteral("meetinga")},
                              {QStringLiteral("displayName"), QStringLiteral("meetinga")}};
    QVERIFY2(listed.contains(wantedA), qPrintable(QVariant(listed).toString()));

    // A second start replaces the first capture: exactly one stream runs, on the new target.
    QCOMPARE(harness.call(QStringLiteral("startPerProcessLoopback"),
                          QVariantMap{{QStringLiteral("pid"), pidA}}),
             QVariant(true));
    QCOMPARE(harness.plugin->activePid(), std::optional<qint32>(qint32(pidA)));
    // No application has pid 0, so the name decides. activePid() must then report the pid that was
    // found, not the 0 that was asked for.
    QCOMPARE(harness.call(QStringLiteral("startPerProcessLoopback"),
                          QVariantMap{{QStringLiteral("pid"), qint64(0)},
                                      {QStringLiteral("bundleOrExe"), QStringLiteral("meetingb")}}),
             QVariant(true));
    QCOMPARE(harness.plugin->activePid(), std::optional<qint32>(qint32(pidB)));
    QCOMPARE(harness.plugin->activeBundleId(), std::optional<QString>(QStringLiteral("meetingb")));
    // Polled, because the server's list may trail the answer to the call. Equality with 1 catches
    // both a leftover first stream and a missing second one.
    QTRY_COMPARE_WITH_TIMEOUT(ownRecordStreams(server), 1, 10000);

    // Both keys are present with the right types, so this request passes the argument check and
    // fails in the lookup, with a different code from BAD_ARGS.
    const PlatformException notFound = harness.callError(
        QStringLiteral("startPerProcessLoopback"),
        QVariantMap{{QStringLiteral("pid"), qint64(0)}, {QStringLiteral("bundleOrExe"), QString()}});
    QCOMPARE(notFound.code(), QStringLiteral("TARGET_PROCESS_NOT_FOUND"));
    QCOMPARE(notFound.message(),
             QStringLiteral("Aplikasi rapat target belum berjalan di komputer ini; buka aplikasi "
                            "rapat terlebih dahulu."));
    QCOMPARE(harness.call(QStringLiteral("stopPerProcessLoopback")), QVariant(true));
    QVERIFY(!harness.plugin->isSystemAudioActive());
    QTRY_COMPARE_WITH_TIMEOUT(ownRecordStreams(server), 0, 10000);

    // The microphone: frames arrive on the event channel; a second start opens nothing new.
    EventChannel frames(&harness.messenger,
                        QString::fromLatin1(DesktopAudioFrameStream::kChannelName));
    // The listener has to be in place before the microphone starts, otherwise the start is refused
    // with FRAME_STREAM_NOT_READY.
    auto subscription = kivo::test::waitFor(frames.receiveBroadcastStream());
    // The callback holds its own reference to the counter. Dividing by 2 turns bytes into 16-bit
    // samples, and an event without micPcm adds 0.
    auto micSamples = std::make_shared<qsizetype>(0);
    subscription->onEvent([micSamples](const QVariant& event) {
      *micSamples += event.toMap().value(QStringLiteral("micPcm")).toByteArray().size() / 2;
    });
    QCOMPARE(harness.call(QStringLiteral("startMicrophoneCapture")), QVariant(true));
    QCOMPARE(harness.call(QStringLiteral("startMicrophoneCapture")), QVariant(true));
    QVERIFY(harness.plugin->isMicrophoneRunning());
    QTRY_VERIFY_WITH_TIMEOUT(*micSamples > 4800, 20000);
    // Checked once without polling: samples have already arrived, so the first stream exists, and
    // one opened by the repeated start would make the count 2.
    QCOMPARE(ownRecordStreams(server), 1);
    QCOMPARE(harness.call(QStringLiteral("stopMicrophoneCapture")), QVariant(true));
    QVERIFY(!harness.plugin->isMicrophoneRunning());
    subscription->cancel();
  }
};

// The .moc include has to stay below the class, because a Q_OBJECT class defined in a .cpp file
// needs its moc output compiled in the same file.
KIVO_TEST_MAIN_CORE(DesktopAudioLoopbackPluginTest)
#include "desktop_audio_loopback_plugin_test.moc"
