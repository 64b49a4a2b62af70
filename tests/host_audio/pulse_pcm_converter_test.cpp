/*
 * Pins down the rounding, clamping and bad-input rules of the downmix to mono 16-bit samples, the
 * tap buffer size and the parsing of process ids. The tests come in pairs: a slot ending in _data
 * fills a table, and Qt Test runs the slot of the same name once per row. QFETCH finds a cell by
 * column name and type, so both must change together in the two slots.
 */
#include "desktop_audio/pulse_pcm_converter.h"
#include "desktop_audio/microphone_capture_engine.h"
#include "desktop_audio/pulse_sink_input_target.h"
#include "test_support.h"

#include <QtTest>

#include <limits>
#include <vector>

using kivo::host::MicrophoneCaptureEngine;
namespace converter = kivo::host::pulse_pcm_converter;

using Floats = std::vector<float>;
using Samples = std::vector<qint16>;
Q_DECLARE_METATYPE(Floats)
Q_DECLARE_METATYPE(Samples)

class PulsePcmConverterTest final : public QObject {
  Q_OBJECT

private slots:
  void floatFrames_data() {
    QTest::addColumn<Floats>("input");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Samples>("expected");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("stereo opposites cancel") << Floats{0.5f, -0.5f} << 2 << Samples{0};
    QTest::newRow("mono full scale") << Floats{1.0f} << 1 << Samples{32767};
    // The scale is 32767: a mean of 0.75 gives 24575.25, cut to 24575. A scale of 32768 would give
    // 24576.
    QTest::newRow("mean truncated toward zero") << Floats{1.0f, 0.5f} << 2 << Samples{24575};
    QTest::newRow("negative mean truncated toward zero")
        << Floats{-1.0f, -0.5f} << 2 << Samples{-24575};
    QTest::newRow("above full scale clamps") << Floats{1.5f, 1.5f} << 2 << Samples{32767};
    // The limit applies after scaling: -49150.5 becomes -32768. Limiting the float to -1 first
    // would give -32767.
    QTest::newRow("below full scale clamps") << Floats{-1.5f, -1.5f} << 2 << Samples{-32768};
    // A NaN spoils only its own frame; the next one still gives 16383.5, cut to 16383.
    QTest::newRow("nan frame is silent") << Floats{nan, 0.9f, 0.5f, 0.5f} << 2 << Samples{0, 16383};
    QTest::newRow("infinity frame is silent") << Floats{inf, inf, -inf, 1.0f} << 2 << Samples{0, 0};
    QTest::newRow("odd tail of a frame is dropped")
        << Floats{0.25f, 0.25f, 1.0f} << 2 << Samples{8191};
    QTest::newRow("three channels") << Floats{0.3f, 0.3f, 0.3f} << 3 << Samples{9830};
    // A channel count of zero must yield an empty result rather than a division by zero.
    QTest::newRow("no channels") << Floats{0.5f, 0.5f} << 0 << Samples{};
    QTest::newRow("empty block") << Floats{} << 2 << Samples{};
  }
  void floatFrames() {
    QFETCH(Floats, input);
    QFETCH(int, channels);
    QFETCH(Samples, expected);
    QCOMPARE(converter::monoPcm16FromFloat(input, channels), expected);
  }

  void int16Frames_data() {
    QTest::addColumn<Samples>("input");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Samples>("expected");
    QTest::newRow("integer mean truncates up") << Samples{3, 4} << 2 << Samples{3};
    // The sum -7 halves to -3; an arithmetic right shift would give -4.
    QTest::newRow("integer mean truncates toward zero") << Samples{-3, -4} << 2 << Samples{-3};
    // The sum 65534 does not fit in 16 bits, so the adding needs a wider type.
    QTest::newRow("extremes do not overflow")
        << Samples{32767, 32767, -32768, -32768} << 2 << Samples{32767, -32768};
    QTest::newRow("mono passes through") << Samples{-2, 7} << 1 << Samples{-2, 7};
    QTest::newRow("odd tail of a frame is dropped") << Samples{10, 20, 30} << 2 << Samples{15};
    QTest::newRow("no channels") << Samples{1, 2} << 0 << Samples{};
  }
  void int16Frames() {
    QFETCH(Samples, input);
    QFETCH(int, channels);
    QFETCH(Samples, expected);
    QCOMPARE(converter::monoPcm16FromInt16(input, channels), expected);
  }

  // The expected sizes follow a twentieth of the rate with a floor of 1024: 20479 / 20 is 1023 and
  // is raised, 20480 / 20 is exactly 1024, and 44100 / 20 is 2205.
  void tapBufferFrames_data() {
    QTest::addColumn<int>("rateHz");
    QTest::addColumn<int>("frames");
    QTest::newRow("16 kHz") << 16000 << 1024;
    QTest::newRow("just below the switch") << 20479 << 1024;
    QTest::newRow("at the switch") << 20480 << 1024;
    QTest::newRow("44.1 kHz") << 44100 << 2205;
    QTest::newRow("48 kHz") << 48000 << 2400;
    QTest::newRow("96 kHz") << 96000 << 4800;
  }
  void tapBufferFrames() {
    QFETCH(int, rateHz);
    QFETCH(int, frames);
    QCOMPARE(MicrophoneCaptureEngine::tapBufferFrames(rateHz), frames);
  }

  void processIdText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("pid");
    QTest::newRow("plain") << QByteArray("4242") << qint64(4242);
    QTest::newRow("padded") << QByteArray(" 17 ") << qint64(17);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("negative") << QByteArray("-5") << qint64(0);
    // Trailing text rejects the whole string; the leading 12 is not used.
    QTest::newRow("not a number") << QByteArray("12abc") << qint64(0);
    QTest::newRow("empty") << QByteArray("") << qint64(0);
  }
  void processIdText() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, pid);
    QCOMPARE(kivo::host::parseProcessId(text.constData()), pid);
    // A QByteArray never hands out a null pointer, so no table row can cover this case.
    QCOMPARE(kivo::host::parseProcessId(nullptr), qint64(0));
  }
};

KIVO_TEST_MAIN_CORE(PulsePcmConverterTest)
#include "pulse_pcm_converter_test.moc"
