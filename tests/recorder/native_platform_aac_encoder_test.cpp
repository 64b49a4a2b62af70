/*
 * Drives the AAC encoder client through a real method channel whose far end is a fake host living
 * in the same process. A test puts a messenger and channel together, lets the fake install its
 * handler, then waits on the encoder's result and compares it with what the host saw. The cases
 * cover the wire format of the samples, the shortcut for empty input, the mapping of unusable
 * answers to one exception type, and a failure that must keep its own type.
 */
#include "features/recorder/native_platform_aac_encoder.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"
#include "test_support.h"

#include <QtTest/QtTest>

#include <memory>
#include <vector>

using kivo::AacEncoderUnavailableException;
using kivo::BinaryMessenger;
using kivo::MethodCall;
using kivo::MethodChannel;
using kivo::MethodResult;
using kivo::NativePlatformAacEncoder;

namespace {

const QString kChannel = QStringLiteral("com.zivera.corvane/desktop_audio_loopback");

// Stands in for the host plug-in: records each call and answers as a row asks.
struct FakeHost {
  QList<MethodCall> calls;
  // Must be set before the first call arrives: invoking an empty std::function throws
  // std::bad_function_call.
  std::function<void(MethodResult)> answer;

  void serve(const MethodChannel& channel) {
    // The handler captures this, so the fake has to stay alive for as long as calls can reach the
    // channel.
    channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      // Recorded before answering, so the list is already complete when the caller's wait ends.
      calls.append(call);
      answer(std::move(result));
    });
  }
};

}  // namespace

class NativePlatformAacEncoderTest final : public QObject {
  Q_OBJECT

private slots:
  void sendsLittleEndianStereoAndReturnsTheAdtsBytes() {
    BinaryMessenger messenger;
    const MethodChannel channel(&messenger, kChannel);
    const QByteArray adts = QByteArray::fromHex("fff14c800d7ffc") + QByteArray(93, '\x21');
    FakeHost host;
    host.answer = [adts](MethodResult r) { r.success(adts); };
    host.serve(channel);

    const NativePlatformAacEncoder encoder(channel);
    // Interleaved samples, so these four make two stereo frames: (1, -2) and (32767, -32768).
    const QByteArray out =
        kivo::test::waitFor(encoder.encodeStereoPcm16(std::vector<qint16>{1, -2, 32767, -32768}));

    QCOMPARE(out, adts);
    QCOMPARE(host.calls.size(), 1);
    QCOMPARE(host.calls[0].method, QStringLiteral("encodeStereoPcm16ToAdts"));
    const QVariantMap args = host.calls[0].arguments.toMap();
    // The type is checked apart from the content because toByteArray() would also convert a string
    // without complaint.
    QCOMPARE(args.value(QStringLiteral("pcm")).typeId(), int(QMetaType::QByteArray));
    // Low byte first: 1 is 01 00, -2 is fe ff, 32767 is ff 7f and -32768 is 00 80.
    QCOMPARE(args.value(QStringLiteral("pcm")).toByteArray(),
             QByteArray::fromHex("0100feffff7f0080"));
    QCOMPARE(args.value(QStringLiteral("sampleRateHz")).toLongLong(), 48000);
    QCOMPARE(args.value(QStringLiteral("channels")).toLongLong(), 2);
    // Together with the three lookups above, this rules out any additional argument.
    QCOMPARE(args.size(), 3);
  }

  void noSamplesGiveEmptyBytesWithoutACall() {
    BinaryMessenger messenger;
    const MethodChannel channel(&messenger, kChannel);
    FakeHost host;
    // The host would answer with a non-empty value, so an empty result cannot have come from it.
    host.answer = [](MethodResult r) { r.success(QByteArray("x")); };
    host.serve(channel);

    // The temporary encoder lives until the end of the full expression, which includes the wait.
    const QByteArray out = kivo::test::waitFor(NativePlatformAacEncoder(channel).encodeStereoPcm16({}));
    QVERIFY(out.isEmpty());
    QVERIFY(host.calls.isEmpty());
  }

  void unusableAnswersBecomeEncoderUnavailable_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    const QString empty = QStringLiteral("Encoder AAC native mengembalikan hasil kosong.");
    const QString missing =
        QStringLiteral("Plugin encoder AAC native belum terdaftar pada platform ini.");
    QTest::newRow("empty bytes") << "empty" << empty;
    QTest::newRow("null answer") << "null" << empty;
    QTest::newRow("text instead of bytes") << "text" << empty;
    QTest::newRow("not implemented") << "notImplemented" << missing;
    QTest::newRow("no handler on the channel") << "none" << missing;
    // For error answers the expected text carries the host's code only; the host's own message,
    // such as the one about 12345 Hz, does not appear in it.
    QTest::newRow("encoder error code")
        << "error" << QStringLiteral("Encoder AAC native gagal (AAC_ENCODE_FAILED).");
    QTest::newRow("bad arguments code")
        << "badArgs" << QStringLiteral("Encoder AAC native gagal (BAD_ARGS).");
  }

  void unusableAnswersBecomeEncoderUnavailable() {
    QFETCH(QString, answer);
    QFETCH(QString, message);
    BinaryMessenger messenger;
    const MethodChannel channel(&messenger, kChannel);
    FakeHost host;
    // The row's answer matches at most one branch, so the result is completed once at most. "none"
    // matches no branch and would leave the caller waiting, which is why that row installs no
    // handler.
    host.answer = [answer](MethodResult r) {
      if (answer == "empty") r.success(QByteArray());
      if (answer == "null") r.success();
      if (answer == "text") r.success(QStringLiteral("AAAA"));
      if (answer == "notImplemented") r.notImplemented();
      if (answer == "error") {
        r.error(QStringLiteral("AAC_ENCODE_FAILED"),
                QStringLiteral("Sample rate AAC tidak didukung: 12345 Hz."));
      }
      if (answer == "badArgs") {
        r.error(QStringLiteral("BAD_ARGS"),
                QStringLiteral("Argumen encodeStereoPcm16ToAdts tidak lengkap."));
      }
    };
    if (answer != "none") host.serve(channel);

    // Caught by hand rather than with QVERIFY_THROWS_EXCEPTION because the message is compared
    // too. The 4800 samples are 2400 stereo frames, 50 ms at 48 kHz, so the input itself is
    // ordinary.
    try {
      (void)kivo::test::waitFor(
          NativePlatformAacEncoder(channel).encodeStereoPcm16(std::vector<qint16>(4800, 100)));
      QFAIL("expected AacEncoderUnavailableException");
    } catch (const AacEncoderUnavailableException& e) {
      QCOMPARE(e.message(), message);
      QCOMPARE(e.toString(), QStringLiteral("AacEncoderUnavailableException: ") + message);
    }
  }

  // Failures that are not an answer of the encoder are not disguised as one.
  void otherFailuresPropagate() {
    auto messenger = std::make_unique<BinaryMessenger>();
    const MethodChannel channel(messenger.get(), kChannel);
    const NativePlatformAacEncoder encoder(channel);
    // The channel and encoder outlive the messenger here, so the call fails before any host could
    // answer it.
    messenger.reset();
    QVERIFY_THROWS_EXCEPTION(
        kivo::StateError,
        (void)kivo::test::waitFor(encoder.encodeStereoPcm16(std::vector<qint16>{1, 2})));
  }
};

KIVO_TEST_MAIN_CORE(NativePlatformAacEncoderTest)
#include "native_platform_aac_encoder_test.moc"
