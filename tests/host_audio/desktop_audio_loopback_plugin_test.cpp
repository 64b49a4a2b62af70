#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"

#include "core/async/wait_for.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/event_subscription.h"
#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/adts_frame_parser.h"
#include "test_support.h"

#include <QDir>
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

namespace {

// The plug-in served on a real in-process messenger, called the way the app calls it.
struct PluginHarness {
  BinaryMessenger messenger;
  DesktopAudioFrameStream frames;
  std::unique_ptr<DesktopAudioLoopbackPlugin> plugin =
      DesktopAudioLoopbackPlugin::registerWith(messenger, frames);
  MethodChannel channel{&messenger,
                        QString::fromLatin1(DesktopAudioLoopbackPlugin::kMethodChannelName)};

  QVariant call(const QString& method, const QVariant& arguments = {}) {
    return kivo::waitFor(channel.invokeMethod(method, arguments));
  }
  // The channel error of a call that must fail.
  PlatformException callError(const QString& method, const QVariant& arguments = {}) {
    try {
      call(method, arguments);
    } catch (const PlatformException& error) {
      return error;
    }
    return PlatformException(QStringLiteral("<none>"), QStringLiteral("the call succeeded"));
  }
};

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
    QTest::newRow("start: pid beyond 32 bits")
        << start << QVariant(QVariantMap{{QStringLiteral("pid"), qint64(1) << 40}});
    QTest::newRow("start: application as a number")
        << start << QVariant(QVariantMap{{QStringLiteral("bundleOrExe"), qint64(7)}});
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
    const QVariant empty = encode(QByteArray(), 48000);
    QCOMPARE(empty.typeId(), int(QMetaType::QByteArray));
    QVERIFY(empty.toByteArray().isEmpty());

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
    for (int block = 0; block < 40; ++block) {
      adts += encode(littleEndianPcm(4800, qint16(block * 300 - 6000)) + char(0x7F), 48000)
                  .toByteArray();
    }
    const auto scan = kivo::AdtsFrameParser::scanValidAdtsBytes(adts);
    QVERIFY2(scan.frameCount >= 90, qPrintable(QString::number(scan.frameCount)));
    QCOMPARE(scan.discardedTail, qsizetype(0));
    QCOMPARE(scan.frames.first().sampleRate, 48000);
    QCOMPARE(scan.frames.first().channelCount, 2);
    QCOMPARE(quint8(adts[2]), quint8(0x4C));
  }

  void microphoneNeedsAListenerFirst() {
    PluginHarness harness;
    const PlatformException error = harness.callError(QStringLiteral("startMicrophoneCapture"),
                                                      QVariantMap{{QStringLiteral("sampleRateHz"), qint64(48000)}});
    QCOMPARE(error.code(), QStringLiteral("FRAME_STREAM_NOT_READY"));
    QCOMPARE(error.message(),
             QStringLiteral("EventChannel frame audio belum dilanggan; mikrofon tidak dimulai."));
    QVERIFY(!harness.plugin->isMicrophoneRunning());
  }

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
    QVERIFY(!start.message().isEmpty());
    const PlatformException list = harness.callError(QStringLiteral("listTargetProcesses"));
    QCOMPARE(list.code(), QStringLiteral("SCK_ENUM_ERROR"));
    QVERIFY(!list.message().isEmpty());
  }
};

KIVO_TEST_MAIN_CORE(DesktopAudioLoopbackPluginTest)
#include "desktop_audio_loopback_plugin_test.moc"
