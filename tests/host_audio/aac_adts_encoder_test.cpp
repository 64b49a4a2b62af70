/*
 * Checks that PCM fed in blocks of any size comes out as a well-formed ADTS stream. The encoder
 * queues samples until a packet of 1024 stereo frames is full, keeps one context per run of equal
 * sample rates, and gives up its remainder on drain. The tests watch this through its counters and
 * by parsing the output with AdtsFrameParser. The last one decodes the stream with ffmpeg and
 * measures duration, channel separation and level, with tones that differ between left and right.
 */
#include "desktop_audio/aac_adts_encoder.h"
#include "features/recorder/adts_frame_parser.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <numbers>
#include <vector>

using kivo::AdtsFrameParser;
using kivo::host::AacAdtsEncoder;
using kivo::host::AacEncoderError;

namespace {

// Interleaved stereo: a sine of `leftHz` on the left and `rightHz` on the right.
std::vector<qint16> stereoTone(int frames, int rate, double leftHz, double rightHz,
                               double amplitude = 12000.0) {
  // The result holds two samples per frame. The default peak of 12000 stays well inside the 16-bit
  // range, so nothing wraps when it is rounded.
  std::vector<qint16> out;
  out.reserve(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    out.push_back(qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * leftHz * t))));
    out.push_back(qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * rightHz * t))));
  }
  return out;
}

// Signal power at `hz` (Goertzel) over one channel of interleaved stereo s16.
double goertzelPower(const std::vector<qint16>& interleaved, int channel, int rate, double hz) {
  // The result is not divided by the number of samples, so it grows with the length of the signal.
  // Compare only values taken from buffers of equal length, as the decode test does.
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  // Starting at the channel number and stepping by two visits one channel: 0, 2, 4 for the left
  // and 1, 3, 5 for the right.
  for (std::size_t i = std::size_t(channel); i < interleaved.size(); i += 2) {
    const double s0 = interleaved[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Skips the first frames, where the encoder is still starting up and would pull the level down.
// With 4096 skipped, the left channel starts at sample 8192 and the right at 8193. If nothing is
// left, the result is 0 and not a division by zero.
double channelRms(const std::vector<qint16>& interleaved, int channel, std::size_t skipFrames) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = skipFrames * 2 + std::size_t(channel); i < interleaved.size(); i += 2) {
    sum += double(interleaved[i]) * interleaved[i];
    ++n;
  }
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

QString hex(const std::array<std::uint8_t, 7>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), 7).toHex(' ').toUpper();
}

}  // namespace

class AacAdtsEncoderTest final : public QObject {
  Q_OBJECT

private slots:
  void adtsHeader_data() {
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("expected");
    // The frame length includes the 7 header bytes, so 100 becomes 107. Its upper bits give 107 /
    // 8 = 13, which is 0D, and its low three bits, 3, sit on top of five set bits: 60 + 1F = 7F.
    // The third byte holds the rate index shifted left by two, so index 3 gives 40 + 0C = 4C and
    // each further index adds 4.
    QTest::newRow("100 bytes @48000") << 100 << 48000 << "FF F1 4C 80 0D 7F FC";
    QTest::newRow("44100 -> index 4") << 100 << 44100 << "FF F1 50 80 0D 7F FC";
    QTest::newRow("24000 -> index 6") << 100 << 24000 << "FF F1 58 80 0D 7F FC";
    QTest::newRow("7350 -> index 12") << 100 << 7350 << "FF F1 70 80 0D 7F FC";
    QTest::newRow("96000 -> index 0") << 100 << 96000 << "FF F1 40 80 0D 7F FC";
    // L = 3007 sets frame-length bit 11 and all three low bits.
    QTest::newRow("length past 11 bits") << 3000 << 48000 << "FF F1 4C 81 77 FF FC";
    // The header function does not refuse an unknown rate but writes the index of 48000. Refusing
    // is the task of encode(), as the next test shows.
    QTest::newRow("rate outside table -> index 3") << 100 << 44000 << "FF F1 4C 80 0D 7F FC";
  }
  void adtsHeader() {
    QFETCH(int, payload);
    QFETCH(int, rate);
    QFETCH(QString, expected);
    QCOMPARE(hex(AacAdtsEncoder::adtsHeader(payload, rate, 2)), expected);
  }

  void unsupportedRateFailsBeforeAnythingElse_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("samples");
    QTest::newRow("44000 with audio") << 44000 << 4096;
    QTest::newRow("0 with audio") << 0 << 4096;
    // With a valid rate, no audio simply gives an empty result. The error here shows that the rate
    // is checked before the samples are looked at.
    QTest::newRow("-48000 with no audio") << -48000 << 0;
  }
  void unsupportedRateFailsBeforeAnythingElse() {
    QFETCH(int, rate);
    QFETCH(int, samples);
    AacAdtsEncoder encoder;
    const std::vector<qint16> pcm(std::size_t(samples), 100);
    try {
      (void)encoder.encode(pcm, rate);
      QFAIL("no error");
    } catch (const AacEncoderError& e) {
      QCOMPARE(e.errorCase(), AacEncoderError::Case::unsupportedSampleRate);
      QCOMPARE(e.toString(),
               QStringLiteral("Sample rate %1 Hz tidak didukung tabel ADTS.").arg(rate));
    }
    // The rate is refused before any context is created, so the failed call leaves nothing behind.
    QCOMPARE(encoder.contextCreationCount(), 0);
  }

  void errorMessagesCarryTheStatus() {
    // The status goes into the text unchanged, sign included. The two factories differ in the
    // sentence they choose.
    QCOMPARE(AacEncoderError::converterUnavailable(-1094995529).toString(),
             QStringLiteral("AudioConverter AAC tidak dapat dibuat (status -1094995529)."));
    QCOMPARE(AacEncoderError::encodeFailed(-22).toString(),
             QStringLiteral("Encoding AAC gagal (status -22)."));
  }

  void noWholeFrameLeavesTheEncoderUntouched() {
    AacAdtsEncoder encoder;
    QVERIFY(encoder.encode({}, 48000).isEmpty());
    // One sample is only half of a stereo frame, so it counts as no audio at all.
    const qint16 lone = 1234;
    QVERIFY(encoder.encode(std::span(&lone, 1), 48000).isEmpty());
    QCOMPARE(encoder.contextCreationCount(), 0);
  }

  // Each row is a sequence of calls at 48000 Hz (sample counts) and the frames handed to the
  // encoder and left queued after the last call.
  void leftoverPcmWaitsForTheNextCall_data() {
    QTest::addColumn<QList<int>>("calls");
    QTest::addColumn<int>("encoded");
    QTest::addColumn<int>("queued");
    QTest::newRow("2049: odd sample ignored") << QList<int>{2049} << 1024 << 0;
    QTest::newRow("2050: one frame queued") << QList<int>{2050} << 1024 << 1;
    // 2047 samples are 1023 frames and a dropped half; the 2 samples of the next call add one
    // frame and fill the packet.
    QTest::newRow("odd tail not carried over") << QList<int>{2047, 2} << 1024 << 0;
    // The first call only queues 700 frames. The second makes 1400, of which 1024 are encoded and
    // 376 stay; the third makes 1076, which leaves 52.
    QTest::newRow("700 frames three times") << QList<int>{1400, 1400, 1400} << 2048 << 52;
    QTest::newRow("small blocks accumulate") << QList<int>{200, 200, 200} << 0 << 300;
    // Each block holds 2400 frames, so three make 7200: seven packets of 1024 and 32 frames over.
    QTest::newRow("50 ms blocks") << QList<int>{4800, 4800, 4800} << 7168 << 32;
  }
  void leftoverPcmWaitsForTheNextCall() {
    QFETCH(QList<int>, calls);
    QFETCH(int, encoded);
    QFETCH(int, queued);
    AacAdtsEncoder encoder;
    for (const int count : calls) {
      // Integer division rounds an odd count down, so one frame is added to have enough samples.
      // For 2049 that gives 1025 frames, or 2050 samples, of which the first 2049 are passed on.
      const auto pcm = stereoTone(count / 2 + 1, 48000, 440, 880);
      (void)encoder.encode(std::span(pcm).first(std::size_t(count)), 48000);
    }
    QCOMPARE(encoder.encodedFrameCount(), qint64(encoded));
    QCOMPARE(encoder.queuedFrameCount(), queued);
    // Holds for the row of small blocks as well: the context is created once a whole frame
    // arrives, not when a packet is full.
    QCOMPARE(encoder.contextCreationCount(), 1);
  }

  void contextIsReusedPerRateAndRecreatedOnChange() {
    AacAdtsEncoder encoder;
    // 4196 frames are four packets of 1024 and 100 over, which makes the leftover easy to follow.
    const auto pcm = stereoTone(4096 + 100, 48000, 440, 880);
    // Each call leaves 100 frames queued; a new rate drops what the old one had queued.
    struct Step {
      int rate;
      int creations;
      int queued;
    };
    // The second step queues 200 because the rate stayed the same: 100 + 4196 leaves 200. Going
    // back to 48000 in the fourth step creates a new context, so an earlier one is not kept for
    // later use.
    const Step steps[] = {{48000, 1, 100}, {48000, 1, 200}, {44100, 2, 100},
                          {48000, 3, 100}, {44100, 4, 100}, {44100, 4, 200}};
    for (const auto& step : steps) {
      const QByteArray bytes = encoder.encode(pcm, step.rate);
      QCOMPARE(encoder.contextCreationCount(), step.creations);
      QCOMPARE(encoder.contextSampleRate(), step.rate);
      QCOMPARE(encoder.queuedFrameCount(), step.queued);
      const auto scan = AdtsFrameParser::scanValidAdtsBytes(bytes);
      // The output of each call is parsed alone, so a call must return whole packets and never
      // half of one.
      QCOMPARE(scan.discardedTail, qsizetype(0));
      QVERIFY(scan.frameCount > 0);
      // Also catches packets of the previous rate that come out after the change.
      for (const auto& frame : scan.frames) QCOMPARE(frame.sampleRate, step.rate);
    }
  }

  // Stopping drains the encoder: the partial last packet and the look-ahead come out, so the
  // recorded stream covers every fed frame, beyond the encoder's one priming packet, to within
  // one packet. The drained encoder starts a fresh stream on the next call.
  void drainReturnsEveryFedFrame_data() {
    QTest::addColumn<int>("frames");
    QTest::newRow("whole packets") << 48 * 1024;
    QTest::newRow("partial last packet") << 48000 + 517;
    QTest::newRow("less than one packet") << 300;
  }
  void drainReturnsEveryFedFrame() {
    QFETCH(int, frames);
    constexpr int kRate = 48000;
    const auto pcm = stereoTone(frames, kRate, 440, 880);
    AacAdtsEncoder encoder;
    QByteArray adts;
    // 1920 samples are 960 frames, less than one packet, so some calls return nothing and the
    // queue has to bridge them.
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1920) {
      adts += encoder.encode(std::span(pcm).subspan(offset, std::min<std::size_t>(1920, pcm.size() - offset)), kRate);
    }
    const qint64 beforeDrain = AdtsFrameParser::scanValidAdtsBytes(adts).frameCount;
    adts += encoder.drain();
    const auto scan = AdtsFrameParser::scanValidAdtsBytes(adts);
    QCOMPARE(scan.discardedTail, qsizetype(0));
    // Draining must add at least one packet, even when the input ended on a packet boundary,
    // because the encoder still holds its look-ahead.
    QVERIFY(scan.frameCount > beforeDrain);
    // One packet is taken off for the priming. For 48517 frames, 49 packets are expected: 48 *
    // 1024 = 49152, which covers the input with less than 1024 to spare. For 300 frames it takes
    // two.
    const qint64 recorded = qint64(scan.frameCount - 1) * AacAdtsEncoder::kFramesPerPacket;
    QVERIFY2(recorded >= frames && recorded < frames + AacAdtsEncoder::kFramesPerPacket,
             qPrintable(QStringLiteral("%1 frames recorded for %2 fed").arg(recorded).arg(frames)));

    QCOMPARE(encoder.queuedFrameCount(), 0);
    // A second drain finds nothing, so stopping twice does not add packets to the stream.
    QVERIFY(encoder.drain().isEmpty());
    (void)encoder.encode(std::span(pcm).first(std::min<std::size_t>(4096, pcm.size())), kRate);
    // Draining ends the context, so the same rate needs a second one afterwards.
    QCOMPARE(encoder.contextCreationCount(), 2);
  }

  void realDecodeKeepsDurationAndChannels() {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
      // On a developer's machine a missing ffmpeg only skips the test; in CI that would hide a
      // gap, so it fails.
      if (qEnvironmentVariableIsSet("CI")) QFAIL("ffmpeg is required in CI");
      QSKIP("ffmpeg not installed");
    }
    constexpr int kRate = 48000;
    constexpr int kFrames = 2 * kRate;
    const auto pcm = stereoTone(kFrames, kRate, 440, 880);

    // Uneven block sizes, as the mixer delivers them, exercise the queue between calls.
    AacAdtsEncoder encoder;
    QByteArray adts;
    std::size_t offset = 0;
    for (int i = 0; offset < pcm.size(); ++i) {
      // The blocks alternate between 751 and 2400 frames. Both sizes are even in samples, which
      // matters: the encoder ignores the last sample of an odd block, and the channels would swap
      // from there on.
      const std::size_t take = std::min<std::size_t>(i % 2 ? 4800 : 1502, pcm.size() - offset);
      adts += encoder.encode(std::span(pcm).subspan(offset, take), kRate);
      offset += take;
    }
    QCOMPARE(encoder.contextCreationCount(), 1);

    const auto scan = AdtsFrameParser::scanValidAdtsBytes(adts);
    QCOMPARE(scan.discardedTail, qsizetype(0));
    QCOMPARE(scan.validByteLength, adts.size());
    // 96000 frames fill 93 packets. Nothing is drained here, so up to two may still be inside the
    // encoder.
    QVERIFY(scan.frameCount >= kFrames / 1024 - 2);
    for (const auto& frame : scan.frames) {
      QCOMPARE(frame.sampleRate, kRate);
      QCOMPARE(frame.channelCount, 2);
    }
    // 64 kbit/s: about 8000 bytes a second, with room for the encoder's rate control.
    QVERIFY2(adts.size() > 12000 && adts.size() < 20000, QByteArray::number(adts.size()));

    const QString path = kivo::test::freshScratchDir(QStringLiteral("decode")) + "/tone.aac";
    {
      // The inner scope closes the file, so all bytes are on disk before ffmpeg opens it.
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(adts);
    }
    QProcess decoder;
    // Raw 16-bit samples go to standard output without a header, so they can be copied straight
    // into the vector. Rate and channel count are stated to match the input.
    decoder.start(ffmpeg, {"-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-ar",
                           QString::number(kRate), "-"});
    QVERIFY(decoder.waitForFinished(30000));
    QVERIFY2(decoder.exitCode() == 0, decoder.readAllStandardError().constData());
    const QByteArray raw = decoder.readAllStandardOutput();
    std::vector<qint16> decoded(std::size_t(raw.size()) / 2);
    std::memcpy(decoded.data(), raw.constData(), decoded.size() * 2);

    // Every frame handed to the encoder but the look-ahead it still holds comes back, plus
    // the encoder's priming frame.
    const double seconds = double(decoded.size() / 2) / kRate;
    // The tolerance of 0.1 s is 4800 frames, a little under five packets, which leaves room for
    // priming and look-ahead.
    QVERIFY2(std::abs(seconds - 2.0) < 0.1, QByteArray::number(seconds));

    const double left440 = goertzelPower(decoded, 0, kRate, 440);
    const double left880 = goertzelPower(decoded, 0, kRate, 880);
    const double right440 = goertzelPower(decoded, 1, kRate, 440);
    const double right880 = goertzelPower(decoded, 1, kRate, 880);
    // The left channel carried only 440 Hz and the right only 880 Hz. Swapped channels would turn
    // the ratios round, and a mono mix would bring them close to 1.
    QVERIFY2(left440 > 100 * left880,
             qPrintable(QStringLiteral("L %1 / %2").arg(left440).arg(left880)));
    QVERIFY2(right880 > 100 * right440,
             qPrintable(QStringLiteral("R %1 / %2").arg(right880).arg(right440)));

    // Level survives the float conversion: a 12000-peak sine has an RMS of about 8485.
    for (const int channel : {0, 1}) {
      // The limits are about 6788 and 10182. A wrong scale in the sample conversion, such as a
      // factor of two, falls outside them.
      const double rms = channelRms(decoded, channel, 4096);
      QVERIFY2(rms > 8485 * 0.8 && rms < 8485 * 1.2, QByteArray::number(rms));
    }
  }
};

KIVO_TEST_MAIN_CORE(AacAdtsEncoderTest)
#include "aac_adts_encoder_test.moc"
