#include "desktop_audio/desktop_audio_frame_stream.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/event_subscription.h"
#include "test_support.h"

#include <QThread>
#include <QtTest>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

using kivo::BinaryMessenger;
using kivo::EventChannel;
using kivo::EventSubscription;
using kivo::host::DesktopAudioFrameStream;

namespace {

// The values wrap to 0 after 32767 and so never turn negative. Passing the number of samples
// already sent as the start makes successive blocks join into one long ramp.
std::vector<qint16> ramp(int count, int start = 0) {
  std::vector<qint16> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out[std::size_t(i)] = qint16((start + i) % 32768);
  return out;
}

std::vector<qint16> fromLittleEndian(const QByteArray& bytes) {
  std::vector<qint16> out;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    // The bytes are made unsigned first, or a byte of 80 and above would be sign-extended and
    // spoil the other half. FE FF becomes 0xFFFE and, as a signed value, -2. An odd last byte is
    // ignored.
    out.push_back(qint16(quint16(quint8(bytes[i])) | quint16(quint8(bytes[i + 1])) << 8));
  }
  return out;
}

// A frame stream served on a real event channel, with a listener that keeps every event.
struct Harness {
  // The channel keeps a pointer to the messenger, so the messenger comes first and is destroyed
  // after it.
  BinaryMessenger messenger;
  DesktopAudioFrameStream stream;
  EventChannel channel{&messenger, QString::fromLatin1(DesktopAudioFrameStream::kChannelName)};
  // Shared with the event callback, so a late delivery still has a list to write to.
  std::shared_ptr<QVariantList> events = std::make_shared<QVariantList>();
  std::shared_ptr<EventSubscription> subscription;

  Harness() { channel.setStreamHandler(stream.streamHandler()); }
  // The cancel message is handled while the stream and the channel still exist; without settle()
  // it would be left in the queue.
  ~Harness() {
    if (subscription) subscription->cancel();
    settle();
  }

  void listen() {
    // Waits until the subscription is established, so samples appended after listen() are no
    // longer discarded. May be called again after a cancel.
    subscription = kivo::test::waitFor(channel.receiveBroadcastStream());
    subscription->onEvent([log = events](const QVariant& event) { log->append(event); });
  }
  // Lets queued deliveries and channel messages run.
  void settle() {
    // Several passes are made because handling one message can queue the next, for example a
    // delivery that then travels over the channel.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  [[nodiscard]] QVariantMap event(qsizetype i) const { return events->at(i).toMap(); }
};

// Timed blocks whose samples say when they were heard: each sample is the number of the
// millisecond it belongs to (from 1, wrapping), or 0 in a quiet block. Where a stream lines
// the two sources up, one position holds the same number in both.
qint16 label(double atUs) {
  return qint16(1 + qint64(atUs / 1000) % 20000);
}

struct TimedScene {
  struct Source {
    // Real µs per sample: a clock that runs fast delivers more samples per second than its
    // nominal 48 kHz.
    double samplePeriodUs = 1e6 / 48000;
    double nextUs = 0;  // real time of the next sample
    double startMs = 0;
    // Audio lost between these (never delivered).
    double lostFromMs = -1, lostToMs = -1;
    // Not read between these, then delivered at once.
    double heldFromMs = -1, heldToMs = -1;
    std::vector<std::pair<std::vector<qint16>, qint64>> held;
    // The block at this time says it was heard 150 ms later than it was.
    double oddReportAtMs = -1;
  };
  Source mic;
  Source loopback;
  // One block in this many is quiet, as speech pauses are.
  int quietEvery = 10;
};

// Plays `scene` for `totalMs` into `stream` in 10 ms steps of simulated time, keeping the
// last `keepMs` of what the listener received in `micOut` / `loopbackOut`.
void play(TimedScene& scene, double totalMs, DesktopAudioFrameStream& stream, double& nowUs,
          const std::function<void()>& settle) {
  int blockIndex = 0;
  for (double t = 0; t < totalMs; t += 10, ++blockIndex) {
    nowUs = (t + 10) * 1000;
    const bool quiet = scene.quietEvery > 0 && blockIndex % scene.quietEvery == 0;
    for (const bool isMic : {true, false}) {
      TimedScene::Source& source = isMic ? scene.mic : scene.loopback;
      if (t < source.startMs) continue;
      if (source.nextUs < source.startMs * 1000) source.nextUs = source.startMs * 1000;
      std::vector<qint16> block;
      const qint64 heardAt =
          qint64(std::llround(source.nextUs)) + (t == source.oddReportAtMs ? 150000 : 0);
      while (source.nextUs < nowUs) {
        block.push_back(quiet ? 0 : label(source.nextUs));
        source.nextUs += source.samplePeriodUs;
      }
      if (t >= source.lostFromMs && t < source.lostToMs) continue;
      const auto deliver = [&](const std::vector<qint16>& samples, qint64 at) {
        if (isMic) {
          stream.appendMicrophone(samples, 48000, at);
        } else {
          stream.appendSystemLoopback(samples, 48000, at);
        }
      };
      if (t >= source.heldFromMs && t < source.heldToMs) {
        source.held.emplace_back(std::move(block), heardAt);
        continue;
      }
      for (const auto& [samples, at] : source.held) deliver(samples, at);
      source.held.clear();
      deliver(block, heardAt);
    }
    if (blockIndex % 20 == 0) settle();
  }
  settle();
}

}  // namespace

class DesktopAudioFrameStreamTest final : public QObject {
  Q_OBJECT

private slots:
  void sendsBothBuffersOnceEitherReachesThreshold() {
    Harness h;
    h.listen();
    h.stream.appendSystemLoopback(ramp(300), 44100);
    // One sample short of the threshold. The 300 loopback samples do not count towards it, as each
    // buffer is measured alone.
    h.stream.appendMicrophone(ramp(2399), 16000);
    h.settle();
    QCOMPARE(h.events->size(), 0);

    h.stream.appendMicrophone(ramp(1, 2399), 16000);
    h.settle();
    QCOMPARE(h.events->size(), 1);
    const QVariantMap e = h.event(0);
    QCOMPARE(fromLittleEndian(e["micPcm"].toByteArray()), ramp(2400));
    // The loopback part goes along although it is far below the threshold, and each part keeps its
    // own rate.
    QCOMPARE(fromLittleEndian(e["loopbackPcm"].toByteArray()), ramp(300));
    QCOMPARE(e["micSampleRateHz"].toLongLong(), 16000);
    QCOMPARE(e["loopbackSampleRateHz"].toLongLong(), 44100);
    QCOMPARE(h.stream.bufferedMicSamples(), 0);
    QCOMPARE(h.stream.bufferedLoopbackSamples(), 0);
  }

  void emptyMicPartKeepsItsKeysAndDefaultRate() {
    Harness h;
    h.listen();
    h.stream.appendSystemLoopback(ramp(2400), 44100);
    h.settle();
    QCOMPARE(h.events->size(), 1);
    const QVariantMap e = h.event(0);
    // A missing key would also read as an empty byte array, so the type is checked to prove the
    // key is there.
    QCOMPARE(e["micPcm"].typeId(), QMetaType::QByteArray);
    QVERIFY(e["micPcm"].toByteArray().isEmpty());
    // No microphone block has named a rate yet, so the default is sent.
    QCOMPARE(e["micSampleRateHz"].toLongLong(), 48000);
    QCOMPARE(e["loopbackPcm"].toByteArray().size(), 4800);
  }

  void samplesGatheredWithoutListenerAreDiscarded() {
    Harness h;
    h.stream.appendMicrophone(ramp(5000), 48000);
    h.stream.appendSystemLoopback(ramp(100), 44100);
    h.settle();
    // Twice the threshold has gathered, yet nothing is sent or dropped while nobody listens.
    QCOMPARE(h.stream.bufferedMicSamples(), 5000);

    h.listen();
    QCOMPARE(h.stream.bufferedMicSamples(), 0);
    QCOMPARE(h.stream.bufferedLoopbackSamples(), 0);
    // The ramp starts at 7, so samples left from the earlier one, which began at 0, would be
    // noticed.
    h.stream.appendMicrophone(ramp(2400, 7), 48000);
    h.settle();
    QCOMPARE(h.events->size(), 1);
    QCOMPARE(fromLittleEndian(h.event(0)["micPcm"].toByteArray()), ramp(2400, 7));
    QVERIFY(h.event(0)["loopbackPcm"].toByteArray().isEmpty());
  }

  void cancelDiscardsAndStopsSending() {
    Harness h;
    h.listen();
    h.stream.appendMicrophone(ramp(100), 48000);
    h.subscription->cancel();
    h.settle();
    QVERIFY(!h.stream.hasListener());
    QCOMPARE(h.stream.bufferedMicSamples(), 0);
    // Enough to trigger an event by itself, followed by an explicit flush; neither may reach the
    // cancelled listener.
    h.stream.appendMicrophone(ramp(3000), 48000);
    h.stream.flush();
    h.settle();
    QCOMPARE(h.events->size(), 0);
  }

  // The capture thread can drain for the old listener after the app has already asked to
  // cancel and listen again; those samples belong to nobody now.
  void eventDrainedBeforeAReListenIsDropped() {
    Harness h;
    h.listen();
    h.subscription->cancel();
    // The new subscription is requested but not awaited, so the block below fills a packet while
    // both requests are still on their way.
    auto relisten = h.channel.receiveBroadcastStream();
    h.stream.appendMicrophone(ramp(2400), 48000);
    const auto second = kivo::test::waitFor(std::move(relisten));
    auto late = std::make_shared<QVariantList>();
    second->onEvent([late](const QVariant& event) { late->append(event); });
    h.settle();
    // The event must reach neither listener: the first has cancelled, and the second must not get
    // sound from before its time.
    QCOMPARE(h.events->size(), 0);
    QCOMPARE(late->size(), 0);

    // The new listener works normally from here on, which shows that only the stale event was
    // dropped.
    h.stream.appendMicrophone(ramp(2400, 3), 48000);
    h.settle();
    QCOMPARE(late->size(), 1);
    QCOMPARE(fromLittleEndian(late->at(0).toMap()["micPcm"].toByteArray()), ramp(2400, 3));
    second->cancel();
    h.settle();
  }

  void flushSendsPartialBlockOnlyWhenSomethingIsBuffered() {
    Harness h;
    h.listen();
    // With both buffers empty, a flush must not produce an event without audio.
    h.stream.flush();
    h.settle();
    QCOMPARE(h.events->size(), 0);

    h.stream.appendMicrophone(ramp(10), 48000);
    h.stream.appendSystemLoopback(ramp(3, 50), 44100);
    h.stream.flush();
    h.settle();
    QCOMPARE(h.events->size(), 1);
    QCOMPARE(fromLittleEndian(h.event(0)["micPcm"].toByteArray()), ramp(10));
    QCOMPARE(fromLittleEndian(h.event(0)["loopbackPcm"].toByteArray()), ramp(3, 50));
  }

  // Whether the captured application plays goes out as an event of its own, after the audio
  // gathered before it, once per change; a listener that comes while it is silent hears so
  // at once, and after the capture stopped nobody is told anything.
  void applicationPlayingIsReportedInOrder() {
    Harness h;
    // Reported before anyone listens. The state is remembered and sent on arrival, unlike audio
    // samples, which are discarded.
    h.stream.reportLoopbackStreamPlaying(false);
    h.listen();
    h.settle();
    QCOMPARE(*h.events, (QVariantList{QVariantMap{{"loopbackStreamPlaying", false}}}));

    // 100 samples are far below the threshold, so only the change of state pushes them out. They
    // come as event 1 and the state as event 2; the repeated report adds none, which leaves three
    // in all.
    h.stream.appendMicrophone(ramp(100), 48000);
    h.stream.reportLoopbackStreamPlaying(true);
    h.stream.reportLoopbackStreamPlaying(true);
    h.settle();
    QCOMPARE(h.events->size(), 3);
    QCOMPARE(fromLittleEndian(h.event(1)["micPcm"].toByteArray()), ramp(100));
    QCOMPARE(h.event(2), (QVariantMap{{"loopbackStreamPlaying", true}}));
    // No audio keys: an app that does not know the event sees an empty frame and skips it.
    QVERIFY(!h.event(2).contains("micPcm") && !h.event(2).contains("loopbackPcm"));

    h.stream.reportLoopbackStreamPlaying(false);
    // Clears the remembered state. Without it, the listener that arrives below would be told that
    // the application is silent.
    h.stream.forgetLoopbackStream();
    h.subscription->cancel();
    h.settle();
    // Removes what the first listener received, so that the final count covers the second one
    // alone.
    h.events->clear();
    h.listen();
    h.settle();
    QCOMPARE(h.events->size(), 0);
  }

  void littleEndianBytes_data() {
    QTest::addColumn<int>("sample");
    QTest::addColumn<QByteArray>("bytes");
    // The low byte comes first: -2 is 0xFFFE and becomes FE FF, 256 is 0x0100 and becomes 00 01.
    QTest::newRow("-2") << -2 << QByteArray::fromHex("FEFF");
    QTest::newRow("1") << 1 << QByteArray::fromHex("0100");
    QTest::newRow("256") << 256 << QByteArray::fromHex("0001");
    QTest::newRow("min") << -32768 << QByteArray::fromHex("0080");
    QTest::newRow("max") << 32767 << QByteArray::fromHex("FF7F");
  }
  void littleEndianBytes() {
    QFETCH(int, sample);
    QFETCH(QByteArray, bytes);
    QCOMPARE(DesktopAudioFrameStream::littleEndianData({qint16(sample)}), bytes);

    // And as it crosses the channel.
    Harness h;
    h.listen();
    const qint16 one = qint16(sample);
    h.stream.appendMicrophone(std::span(&one, 1), 48000);
    // A single sample never reaches the threshold, so it has to be flushed.
    h.stream.flush();
    h.settle();
    QCOMPARE(h.events->size(), 1);
    QCOMPARE(h.event(0)["micPcm"].toByteArray(), bytes);
  }

  void unsentAudioIsCappedAtTenSeconds() {
    Harness h;
    // A tenth of a second at 44100 Hz. Nobody listens in this test, so the blocks pile up instead
    // of being sent.
    const auto block = ramp(4410);
    for (int i = 0; i < 120; ++i) h.stream.appendSystemLoopback(block, 44100);   // 12 s
    for (int i = 0; i < 110; ++i) h.stream.appendMicrophone(ramp(4800), 48000);  // 11 s
    // The cap follows the rate of each buffer: 529200 loopback samples are cut to 10 * 44100, and
    // 528000 microphone samples to 10 * 48000.
    QCOMPARE(h.stream.bufferedLoopbackSamples(), 441000);
    QCOMPARE(h.stream.bufferedMicSamples(), 480000);
  }

  // Two capture threads append at once; every sample arrives once, in capture order, and
  // the events reach the listener in the order they were drained.
  void concurrentAppendsKeepEverySampleInOrder() {
    Harness h;
    h.listen();
    // Three seconds of each source in blocks of 10 ms. The totals are whole multiples of 480 and
    // 441, so the loops end exactly on them.
    constexpr int kMicTotal = 48000 * 3;
    constexpr int kLoopTotal = 44100 * 3;
    QThread* mic = QThread::create([&h] {
      for (int at = 0; at < kMicTotal; at += 480) h.stream.appendMicrophone(ramp(480, at), 48000);
    });
    QThread* loop = QThread::create([&h] {
      for (int at = 0; at < kLoopTotal; at += 441) {
        h.stream.appendSystemLoopback(ramp(441, at), 44100);
      }
    });
    mic->start();
    loop->start();
    while (!mic->isFinished() || !loop->isFinished()) h.settle();
    // The loop above keeps handling events while the threads append, so deliveries and appends
    // overlap. Once both are finished, these waits return quickly and make it right to delete the
    // threads.
    mic->wait();
    loop->wait();
    delete mic;
    delete loop;
    // Sends the samples that did not fill a last block; the totals below would otherwise fall
    // short.
    h.stream.flush();
    h.settle();

    std::vector<qint16> micAll;
    std::vector<qint16> loopAll;
    for (qsizetype i = 0; i < h.events->size(); ++i) {
      const auto m = fromLittleEndian(h.event(i)["micPcm"].toByteArray());
      const auto l = fromLittleEndian(h.event(i)["loopbackPcm"].toByteArray());
      // A buffer holds at most 2399 samples before the block that takes it over the threshold, so
      // a part can reach 2399 + 480 = 2879 or 2399 + 441 = 2840. A larger one would mean that
      // draining had fallen behind.
      QVERIFY(m.size() < 2400 + 480 && l.size() < 2400 + 441);
      micAll.insert(micAll.end(), m.begin(), m.end());
      loopAll.insert(loopAll.end(), l.begin(), l.end());
    }
    // Joined in order of arrival, the parts must give one unbroken ramp. An event delivered too
    // early or too late would break it.
    QCOMPARE(micAll, ramp(kMicTotal));
    QCOMPARE(loopAll, ramp(kLoopTotal));
  }

  // Timed blocks land where they were heard, whatever the order and rhythm they arrive in:
  // a source that starts later, one that loses a stretch of audio, one the reader did not get
  // to for a while, one odd latency report (not a jump), and a microphone whose clock runs
  // fast or slow against the application's for ten minutes. At every position both sources
  // hold the same moment, within 20 ms, and the microphone is still heard (nothing dropped
  // wholesale).
  void timedSourcesShareOneTimeline_data() {
    QTest::addColumn<int>("scenario");
    QTest::addColumn<double>("totalMs");
    QTest::newRow("microphone starts 730 ms later") << 0 << 6000.0;
    QTest::newRow("microphone loses 240 ms") << 1 << 6000.0;
    QTest::newRow("application held back 900 ms, then a burst") << 2 << 6000.0;
    QTest::newRow("application gone quiet 3 s without a word") << 3 << 9000.0;
    QTest::newRow("one odd latency report of the application") << 6 << 6000.0;
    QTest::newRow("microphone clock 500 ppm fast, 10 minutes") << 4 << 600000.0;
    QTest::newRow("microphone clock 500 ppm slow, 10 minutes") << 5 << 600000.0;
  }
  void timedSourcesShareOneTimeline() {
    QFETCH(int, scenario);
    QFETCH(double, totalMs);
    TimedScene scene;
    switch (scenario) {
      case 0:
        scene.mic.startMs = 730;
        break;
      case 1:
        scene.mic.lostFromMs = 2000;
        scene.mic.lostToMs = 2240;
        break;
      case 2:
        scene.loopback.heldFromMs = 2000;
        scene.loopback.heldToMs = 2900;
        break;
      case 3:
        scene.loopback.lostFromMs = 3000;
        scene.loopback.lostToMs = 6000;
        break;
      case 4:
        scene.mic.samplePeriodUs = 1e6 / 48000 / 1.0005;
        break;
      case 5:
        scene.mic.samplePeriodUs = 1e6 / 48000 / 0.9995;
        break;
    }
    BinaryMessenger messenger;
    DesktopAudioFrameStream stream;
    EventChannel channel{&messenger, QString::fromLatin1(DesktopAudioFrameStream::kChannelName)};
    channel.setStreamHandler(stream.streamHandler());
    double nowUs = 0;
    stream.setClockForTesting([&nowUs] { return qint64(nowUs); });
    // What the listener got, the last 20 s of it, side by side.
    auto mic = std::make_shared<std::deque<qint16>>();
    auto loopback = std::make_shared<std::deque<qint16>>();
    auto received = std::make_shared<qint64>(0);
    auto subscription = kivo::test::waitFor(channel.receiveBroadcastStream());
    subscription->onEvent([mic, loopback, received](const QVariant& value) {
      const QVariantMap event = value.toMap();
      if (!event.contains(QStringLiteral("micPcm"))) return;
      // Side by side as the app mixes them: the shorter part padded with silence.
      auto m = fromLittleEndian(event[QStringLiteral("micPcm")].toByteArray());
      auto l = fromLittleEndian(event[QStringLiteral("loopbackPcm")].toByteArray());
      m.resize(std::max(m.size(), l.size()));
      l.resize(m.size());
      mic->insert(mic->end(), m.begin(), m.end());
      loopback->insert(loopback->end(), l.begin(), l.end());
      *received += qint64(std::max(m.size(), l.size()));
      const std::size_t keep = 20 * 48000;
      const std::size_t both = std::min(mic->size(), loopback->size());
      if (both > keep) {
        mic->erase(mic->begin(), mic->begin() + std::ptrdiff_t(both - keep));
        loopback->erase(loopback->begin(), loopback->begin() + std::ptrdiff_t(both - keep));
      }
    });
    const auto settle = [] {
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    play(scene, totalMs, stream, nowUs, settle);
    subscription->cancel();
    settle();

    // Nearly all of the scene went out (the last partial block waits for a flush).
    QVERIFY2(*received >= qint64((totalMs - scene.mic.startMs - 200) * 48),
             qPrintable(QString::number(*received)));
    const std::size_t both = std::min(mic->size(), loopback->size());
    std::size_t compared = 0;
    std::size_t micHeard = 0;
    int worstMs = 0;
    for (std::size_t i = 0; i < both; ++i) {
      const int m = (*mic)[i];
      const int l = (*loopback)[i];
      micHeard += m != 0;
      if (m == 0 || l == 0) continue;
      int apart = std::abs(m - l);
      apart = std::min(apart, 20000 - apart);
      worstMs = std::max(worstMs, apart);
      ++compared;
    }
    qInfo("%zu positions compared, the two at most %d ms apart", compared, worstMs);
    QVERIFY(compared > both / 3);
    QVERIFY2(worstMs <= 20, qPrintable(QString::number(worstMs)));
    QVERIFY(micHeard > both / 3);
  }

  void sharedIsOneInstanceOnTheMainThread() {
    // The worker thread asks for the instance before the main thread does in this test, yet the
    // object must belong to the main thread, where its deliveries run.
    DesktopAudioFrameStream* fromThread = nullptr;
    QThread* t =
        QThread::create([&fromThread] { fromThread = &DesktopAudioFrameStream::shared(); });
    t->start();
    // The pointer may be read only after the thread has ended.
    t->wait();
    delete t;
    QCOMPARE(fromThread, &DesktopAudioFrameStream::shared());
    QCOMPARE(fromThread->thread(), QCoreApplication::instance()->thread());
  }
};

KIVO_TEST_MAIN_CORE(DesktopAudioFrameStreamTest)
#include "desktop_audio_frame_stream_test.moc"
