/*
 * Checks the conversion of 16-bit PCM from any source rate to 48 kHz, both for whole blocks and
 * for a stream, and the muxing of microphone and system audio into stereo. Small hand-computed
 * rows fix the interpolation, rounding and length rules, and a long ramp checks them against a
 * straight line. The mux tests then build their expectation from the block resampler, so they rely
 * on those earlier tests and add only channel order and padding. The stream tests look mainly at
 * how many samples come out, since a filter changes the values.
 */
#include "features/recorder/pcm_audio_resampler_and_mixer.h"
#include "features/recorder/pcm_stream_resampler.h"

#include "core/errors/kivo_error.h"
#include "test_support.h"

#include <QtTest/QtTest>

#include <cmath>
#include <vector>

using kivo::PcmAudioResamplerAndMixer;
using kivo::PcmStreamResampler;
using Samples = std::vector<qint16>;
// (rate in Hz, sample count) of consecutive blocks of one source.
using Blocks = QList<QPair<int, int>>;

// QTest keeps column values by meta type, so both types are declared for use in data rows.
Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(Blocks)

namespace {

// i * stepPerSample has to fit qint16, or the line would wrap. The steepest use here, ramp(441,
// 10), ends at 4400.
Samples ramp(int n, int stepPerSample) {
  Samples s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[size_t(i)] = qint16(i * stepPerSample);
  return s;
}

// The seed is fixed, so a given n gives the same samples on each call, and a shorter run is a
// prefix of a longer one.
Samples pseudoNoise(int n) {
  Samples s(static_cast<size_t>(n));
  quint32 x = 0x12345678u;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    // Takes the upper half of the state: with arithmetic modulo a power of two, the low bits of
    // such a generator repeat after short periods.
    v = qint16(x >> 16);
  }
  return s;
}

}  // namespace

class PcmAudioResamplerAndMixerTest final : public QObject {
  Q_OBJECT

private slots:
  void resample_data() {
    QTest::addColumn<Samples>("input");
    QTest::addColumn<int>("rate");
    QTest::addColumn<Samples>("expected");

    const Samples noise = pseudoNoise(480);
    QTest::newRow("48000 is returned unchanged") << noise << 48000 << noise;
    QTest::newRow("empty stays empty") << Samples{} << 44100 << Samples{};
    QTest::newRow("1 sample at 16000 gives 3 copies")
        << Samples{-1234} << 16000 << Samples{-1234, -1234, -1234};
    // 1 * 48000 / 44100 is about 1.09, which rounds to one output.
    QTest::newRow("1 sample at 44100 keeps at least one") << Samples{7} << 44100 << Samples{7};
    // At 24 kHz the outputs sit at source positions 0, 0.5, 1, 1.5, 2 and 2.5. Position 0.5 gives
    // 50 and 1.5 gives 0; 2.5 lies past the last sample and repeats it.
    QTest::newRow("upsampling interpolates, last point holds")
        << Samples{0, 100, -100} << 24000 << Samples{0, 50, 100, 0, -100, -100};
    // Halves go away from zero: banker's rounding or truncation would give 0 here.
    QTest::newRow("positive half rounds up") << Samples{0, 1} << 24000 << Samples{0, 1, 1, 1};
    // The midpoint is -0.5. Rounding with floor(x + 0.5) would give 0 here although it passes the
    // positive row.
    QTest::newRow("negative half rounds down") << Samples{0, -1} << 24000 << Samples{0, -1, -1, -1};
    // The midpoint of 32767 and -32768 is -0.5, so it becomes -1. Their difference, 65535, does
    // not fit in 16 bits, so the interpolation needs a wider type.
    QTest::newRow("full scale extremes stay in range")
        << Samples{32767, -32768} << 24000 << Samples{32767, -1, -32768, -32768};
    // 5 samples at twice the rate are 2.5 outputs: the length rounds up to 3.
    QTest::newRow("downsampling picks every other sample and rounds length up")
        << Samples{10, 20, 30, 40, 50} << 96000 << Samples{10, 30, 50};
  }

  void resample() {
    QFETCH(Samples, input);
    QFETCH(int, rate);
    QFETCH(Samples, expected);
    QCOMPARE(PcmAudioResamplerAndMixer::resamplePcm16(input, rate), expected);
    // The announced length is held to the same expectation as the real output, so the two cannot
    // drift apart.
    QCOMPARE(PcmAudioResamplerAndMixer::resampledLength(qsizetype(input.size()), rate),
             qsizetype(expected.size()));
  }

  // Linear interpolation keeps a straight line straight, so every output of a ramp is known
  // without re-deriving the interpolation: 441 samples at 44100 Hz are 10 ms, i.e. 480 outputs,
  // each the integer nearest the line (either neighbour where the line sits on an exact half).
  void resampleOf44100RampStaysOnTheLine() {
    const Samples input = ramp(441, 10);
    const Samples out = PcmAudioResamplerAndMixer::resamplePcm16(input, 44100);
    QCOMPARE(out.size(), size_t(480));
    for (size_t i = 0; i < out.size(); ++i) {
      // Output i lies at source position i * 441 / 480. Output 1 is at 0.91875, so the line is at
      // 9.1875 and 9 is accepted. Output 479 would be at about 440.08, past the last sample, hence
      // the clamp to 440.
      const double onLine = std::min(double(i) * 441.0 / 480.0, 440.0) * 10.0;
      // Half a unit is the largest error of rounding to the nearest integer; the 1e-9 absorbs
      // floating-point noise at exact halves.
      if (std::abs(out[i] - onLine) > 0.5 + 1e-9) {
        QFAIL(qPrintable(
            QStringLiteral("output %1 is %2, line is at %3").arg(i).arg(out[i]).arg(onLine)));
      }
    }
  }

  void rejectsRatesBelowOne_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<Samples>("input");
    QTest::newRow("zero") << 0 << Samples{1, 2};
    QTest::newRow("negative") << -44100 << Samples{1, 2};
    // The rate is checked even when there is nothing to convert, so an early return for empty
    // input must come after that check.
    QTest::newRow("zero with no samples") << 0 << Samples{};
  }

  void rejectsRatesBelowOne() {
    QFETCH(int, rate);
    QFETCH(Samples, input);
    try {
      (void)PcmAudioResamplerAndMixer::resamplePcm16(input, rate);
      QFAIL("expected ArgumentError");
    } catch (const kivo::ArgumentError& e) {
      QCOMPARE(e.message(), QStringLiteral("Sample rate harus positif."));
    }
    // The bad rate is given first to the microphone, then below to the system audio, while the
    // other side stays valid. Neither check may cover one side only.
    QVERIFY_THROWS_EXCEPTION(
        kivo::ArgumentError,
        (void)PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(Samples{1}, 44100, input, rate));
    QVERIFY_THROWS_EXCEPTION(
        kivo::ArgumentError,
        (void)PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(input, rate, Samples{1}, 48000));
    PcmStreamResampler stream;
    QVERIFY_THROWS_EXCEPTION(kivo::ArgumentError, (void)stream.process(input, rate));
  }

  // The stream resampler loses nothing: what its filter holds comes out at a flush, and a
  // change of rate flushes the old rate's tail before the new samples. 48 kHz is untouched.
  void streamResamplerKeepsEverySample_data() {
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("passesThrough");
    QTest::newRow("48 kHz passes through") << Blocks{{48000, 2400}, {48000, 17}} << 2417 << true;
    // 3183 samples at 44.1 kHz are 3464.5 at 48 kHz.
    QTest::newRow("44.1 kHz in uneven blocks")
        << Blocks{{44100, 2205}, {44100, 1}, {44100, 977}} << 3464 << false;
    // 2205 at 44.1 kHz and 800 at 16 kHz give 2400 each, and 480 at 48 kHz stay 480: 5280 in all.
    QTest::newRow("rate changes mid-stream")
        << Blocks{{44100, 2205}, {16000, 800}, {48000, 480}} << 5280 << false;
    QTest::newRow("one sample at 16 kHz") << Blocks{{16000, 1}} << 3 << false;
    // 8 samples are 8.71 outputs, so 9. Rounding each block alone would give 5 + 3 = 8, so the
    // fraction has to carry over between calls.
    QTest::newRow("shorter than the filter") << Blocks{{44100, 5}, {44100, 3}} << 9 << false;
  }
  void streamResamplerKeepsEverySample() {
    QFETCH(Blocks, blocks);
    QFETCH(int, expected);
    QFETCH(bool, passesThrough);
    PcmStreamResampler resampler;
    Samples in;
    Samples out;
    for (const auto& [rate, count] : blocks) {
      const Samples block = pseudoNoise(count);
      in.insert(in.end(), block.begin(), block.end());
      const Samples converted = resampler.process(block, rate);
      out.insert(out.end(), converted.begin(), converted.end());
    }
    // Without this flush the samples still held by the filter would be missing from the count.
    const Samples tail = resampler.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    QVERIFY(!resampler.isHoldingState());
    QCOMPARE(int(out.size()), expected);
    // Only the pass-through row can compare values; for the others the count is the whole check.
    if (passesThrough) QCOMPARE(out, in);
  }

  void mix_data() {
    QTest::addColumn<Samples>("loopback");
    QTest::addColumn<int>("loopbackRate");
    QTest::addColumn<Samples>("mic");
    QTest::addColumn<int>("micRate");

    QTest::newRow("2400 mic samples, no system audio")
        << Samples{} << 44100 << pseudoNoise(2400) << 48000;
    QTest::newRow("system audio only") << ramp(441, 5) << 44100 << Samples{} << 48000;
    // 2205 * 48000 / 44100 is exactly 2400, so both sides end together and no padding is needed.
    QTest::newRow("typical 50 ms event: 2205 at 44100 with 2400 at 48000")
        << pseudoNoise(2205) << 44100 << ramp(2400, 3) << 48000;
    // The 441 samples become 480, so the right channel is silent from frame 480 to 2399.
    QTest::newRow("short system audio is padded with silence")
        << ramp(441, 7) << 44100 << pseudoNoise(2400) << 48000;
    // 100 samples at 16 kHz become 300, so here it is the left channel that is padded, from frame
    // 300 on.
    QTest::newRow("short 16 kHz microphone is padded with silence")
        << pseudoNoise(2400) << 48000 << ramp(100, 9) << 16000;
    QTest::newRow("full scale on both sides is neither summed nor scaled")
        << Samples(100, 32767) << 48000 << Samples(100, -32768) << 48000;
    QTest::newRow("both empty") << Samples{} << 44100 << Samples{} << 48000;
  }

  void mix() {
    QFETCH(Samples, loopback);
    QFETCH(int, loopbackRate);
    QFETCH(Samples, mic);
    QFETCH(int, micRate);

    // The microphone belongs on the left although the mux takes the loopback first; swapping the
    // two pairs of arguments would exchange the channels.
    const Samples left = PcmAudioResamplerAndMixer::resamplePcm16(mic, micRate);
    const Samples right = PcmAudioResamplerAndMixer::resamplePcm16(loopback, loopbackRate);
    const Samples stereo =
        PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(loopback, loopbackRate, mic, micRate);

    const size_t frames = std::max(left.size(), right.size());
    QCOMPARE(stereo.size(), frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      const qint16 expectedLeft = i < left.size() ? left[i] : qint16(0);
      const qint16 expectedRight = i < right.size() ? right[i] : qint16(0);
      // Compared by hand so that a failure names the frame and shows both channels.
      if (stereo[2 * i] != expectedLeft || stereo[2 * i + 1] != expectedRight) {
        QFAIL(qPrintable(QStringLiteral("frame %1: got (%2, %3), expected (%4, %5)")
                             .arg(i)
                             .arg(stereo[2 * i])
                             .arg(stereo[2 * i + 1])
                             .arg(expectedLeft)
                             .arg(expectedRight)));
      }
    }
  }

  // The edge case the recorder relies on: a 48 kHz microphone block passes through untouched.
  void micOnlyBlockKeepsSamplesLeftAndSilenceRight() {
    const Samples mic = pseudoNoise(2400);
    const Samples stereo =
        PcmAudioResamplerAndMixer::muxMicAndLoopbackStereo(Samples{}, 44100, mic, 48000);
    // 2400 microphone samples make 2400 frames of two samples. The empty loopback shortens
    // nothing, whatever its rate.
    QCOMPARE(stereo.size(), size_t(4800));
    for (size_t i = 0; i < mic.size(); ++i) {
      QCOMPARE(stereo[2 * i], mic[i]);
      QCOMPARE(stereo[2 * i + 1], qint16(0));
    }
  }
};

KIVO_TEST_MAIN_CORE(PcmAudioResamplerAndMixerTest)
#include "pcm_audio_resampler_and_mixer_test.moc"
