// The microphone's echo canceller on made-up signals, fed as the two capture streams would
// feed it (50 ms blocks on a clock that runs with the audio): it cancels only when it can
// help, passes the microphone through untouched otherwise, and never loses or adds samples.
#include "desktop_audio/microphone_echo_canceller.h"
#include "desktop_audio/desktop_audio_frame_stream.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/event_subscription.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

using kivo::host::DesktopAudioFrameStream;
using kivo::host::MicrophoneEchoCanceller;
using Clock = MicrophoneEchoCanceller::Clock;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 20;
constexpr int kSeconds = 8;

// Noise shaped into syllables, at about -20 dBFS while "speaking".
std::vector<qint16> talk(unsigned seed, int seconds) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<qint16> out(std::size_t(seconds * kRate));
  double low = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    low = 0.7 * low + 0.3 * noise(random);
    const double t = double(i) / kRate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * (3.0 + seed % 3) * t);
    out[i] = qint16(std::clamp(3300.0 * envelope * low * 1.8, -32768.0, 32767.0));
  }
  return out;
}

double meanSquare(std::span<const qint16> samples) {
  double sum = 0;
  for (const qint16 s : samples) sum += double(s) * double(s);
  return samples.empty() ? 0 : sum / double(samples.size());
}

}  // namespace

class MicrophoneEchoCancellerTest final : public QObject {
  Q_OBJECT

private slots:
  void cancelsOnlyWhenItHelps_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("farEndAttached");
    QTest::addColumn<bool>("farEndAudible");
    QTest::addColumn<bool>("cancels");
    QTest::newRow("both sources, the application speaks") << true << true << true << true;
    QTest::newRow("switched off") << false << true << true << false;
    QTest::newRow("microphone only") << true << false << true << false;
    QTest::newRow("the application is silent") << true << true << false << false;
  }
  void cancelsOnlyWhenItHelps() {
    QFETCH(bool, enabled);
    QFETCH(bool, farEndAttached);
    QFETCH(bool, farEndAudible);
    QFETCH(bool, cancels);

    kivo::BinaryMessenger messenger;
    DesktopAudioFrameStream frames;
    kivo::EventChannel channel(&messenger,
                               QString::fromLatin1(DesktopAudioFrameStream::kChannelName));
    channel.setStreamHandler(frames.streamHandler());
    auto subscription = kivo::test::waitFor(channel.receiveBroadcastStream());
    std::vector<qint16> out;
    subscription->onEvent([&out](const QVariant& event) {
      const QByteArray bytes = event.toMap().value(QStringLiteral("micPcm")).toByteArray();
      const auto start = out.size();
      out.resize(start + std::size_t(bytes.size() / 2));
      qFromLittleEndian<qint16>(bytes.constData(), bytes.size() / 2, out.data() + start);
    });

    // The loudspeakers reach the microphone 30 ms later at -10 dB.
    std::vector<qint16> far =
        farEndAudible ? talk(1, kSeconds) : std::vector<qint16>(kSeconds * kRate);
    std::vector<qint16> mic(far.size());
    const std::size_t delay = kRate * 30 / 1000;
    for (std::size_t i = delay; i < mic.size(); ++i) mic[i] = qint16(0.316 * far[i - delay]);

    MicrophoneEchoCanceller echo(frames);
    echo.setEnabled(enabled);
    echo.startMicrophone();
    if (farEndAttached) echo.attachFarEnd();
    const Clock::time_point start = Clock::now();
    for (std::size_t at = 0; at < mic.size(); at += kBlock) {
      const Clock::time_point arrival =
          start + std::chrono::milliseconds((at + kBlock) * 1000 / kRate);
      if (farEndAttached) echo.appendFarEnd(std::span(far).subspan(at, kBlock), kRate, arrival);
      echo.appendMicrophone(std::span(mic).subspan(at, kBlock), kRate,
                            arrival + std::chrono::milliseconds(3));
      QCoreApplication::processEvents();
    }
    echo.stopMicrophone();
    frames.flush();
    QTRY_COMPARE(out.size(), mic.size());

    const auto stats = echo.statistics();
    if (!cancels) {
      QVERIFY(out == mic);
      QCOMPARE(stats.cancelledFrames, 0);
      return;
    }
    // After two seconds to adapt, the echo is well down. This noise reaches far above the
    // speech band, where the canceller only suppresses; the 20 dB on speech is measured with
    // real speech through a sound server (cli_echo_cancel_test).
    const auto tail = [](const std::vector<qint16>& v) { return std::span(v).subspan(2 * kRate); };
    const double erle =
        10 * std::log10(meanSquare(tail(mic)) / std::max(meanSquare(tail(out)), 1e-9));
    qInfo("ERLE %.1f dB on a linear echo path", erle);
    QVERIFY2(erle >= 10, qPrintable(QString::number(erle)));
    QVERIFY(stats.cancelledFrames > 0);
  }

  // A far end that stops delivering (the application closed its stream) holds nothing back:
  // the microphone's blocks go out as they come.
  void stalledFarEndHoldsNothingBack() {
    DesktopAudioFrameStream frames;
    kivo::BinaryMessenger messenger;
    kivo::EventChannel channel(&messenger,
                               QString::fromLatin1(DesktopAudioFrameStream::kChannelName));
    channel.setStreamHandler(frames.streamHandler());
    auto subscription = kivo::test::waitFor(channel.receiveBroadcastStream());
    MicrophoneEchoCanceller echo(frames);
    echo.startMicrophone();
    echo.attachFarEnd();
    const std::vector<qint16> far = talk(2, 1);
    const std::vector<qint16> mic = talk(3, 2);
    const Clock::time_point start = Clock::now();
    echo.appendFarEnd(far, kRate, start + std::chrono::seconds(1));
    // Well past the stall time, the microphone arrives alone.
    constexpr std::size_t kTwoFrames = kRate / 50;
    echo.appendMicrophone(std::span(mic).subspan(kRate, kTwoFrames), kRate,
                          start + std::chrono::seconds(2));
    QCOMPARE(frames.bufferedMicSamples(), qsizetype(kTwoFrames));
    echo.stopMicrophone();
  }
};

KIVO_TEST_MAIN_CORE(MicrophoneEchoCancellerTest)
#include "microphone_echo_canceller_test.moc"
