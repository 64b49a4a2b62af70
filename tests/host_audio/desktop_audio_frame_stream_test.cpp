/*
 * Follows captured audio from the append calls to a listener on a real event channel. Microphone
 * and loopback samples gather in two buffers, and when either reaches 2400 samples both leave
 * together in one event. Without a listener nothing is sent, and what gathered before one arrives
 * is thrown away. Delivery needs the event loop, so the tests call settle() before they look at
 * the events. The samples are counting ramps, which makes a lost, repeated or swapped sample
 * visible.
 */
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/channels/event_subscription.h"
#include "test_support.h"

#include <QThread>
#include <QtTest>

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
