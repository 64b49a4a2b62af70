// MethodChannelWearCompanionBridge against a companion served on the real channels, and
// against a messenger where nothing serves them (the desktop host).
#include "core/channels/binary_messenger.h"
#include "core/errors/kivo_error.h"
#include "features/watch_companion/method_channel_wear_companion_bridge.h"
#include "test_support.h"
#include "test_watch_companion.h"

#include <QtTest>

using namespace kivo;
using kivo::test::TestWatchCompanion;

namespace {

// The smallest staged entry used here, in snake case: id "a" gives the path "/staged/a.aac".
QVariantMap stagedMap(const QString& id) {
  return {{"recording_id", id}, {"aac_file_path", "/staged/" + id + ".aac"}};
}

QStringList idsOf(const QList<StagedWatchRecording>& recordings) {
  QStringList ids;
  for (const StagedWatchRecording& r : recordings) ids.append(r.recordingId);
  return ids;
}

// Lets queued channel messages arrive.
void settle() {
  // A fixed number of passes, because handling one message may queue another and the callers have
  // no condition to wait for: they expect that nothing happens, or are tearing down.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

}  // namespace

class WatchBridgeTest final : public QObject {
  Q_OBJECT

private slots:
  // Runs before each test function and each data row, so no handler or subscription carries over
  // from one to the next.
  void init() {
    m_messenger = std::make_unique<BinaryMessenger>();
    m_bridge = std::make_unique<MethodChannelWearCompanionBridge>(m_messenger.get());
  }
  // The bridge was given a raw messenger pointer, so it goes first, then the messages still queued
  // are run, and the messenger goes last. Companions are locals of the tests and are already gone
  // by now, while their messenger still existed.
  void cleanup() {
    m_bridge.reset();
    settle();
    m_messenger.reset();
  }

  void withoutCompanionEverythingIsEmpty() {
    QCOMPARE(kivo::test::waitFor(m_bridge->listStagedTransfers()).size(), 0);
    QCOMPARE(kivo::test::waitFor(m_bridge->getWatchConnectionStatus()), WatchConnectionStatusDto{});
    QCOMPARE(kivo::test::waitFor(m_bridge->sendWatchAck("n", "r", "c", "ACK_OK")), false);
    QCOMPARE(kivo::test::waitFor(m_bridge->requestWatchSync(QStringLiteral("n"))), false);
    // There is no value to compare: the check is that the task finishes without throwing.
    kivo::test::waitFor(m_bridge->markTransferUploaded(QStringLiteral("r")));

    int delivered = 0;
    const auto subscription =
        m_bridge->watchStagedEvents([&](const StagedWatchRecording&) { ++delivered; });
    settle();
    QCOMPARE(delivered, 0);
    // With nobody serving the event channel the subscription stays open; it does not cancel
    // itself.
    QVERIFY(!subscription->isCancelled());
    subscription->cancel();
  }

  void listSkipsElementsThatAreNotMaps() {
    TestWatchCompanion companion(m_messenger.get());
    QVariantMap camel{{"recordingId", "b"}};
    // Six elements go in and two come out. The text, the number, the null and the inner list are
    // skipped, and the inner list is not flattened, so "nested" does not appear. The camelCase map
    // shows that both key styles count as recordings.
    companion.setListAnswer(QVariantList{stagedMap("a"), "junk", 42, QVariant(), camel,
                                         QVariantList{stagedMap("nested")}});
    QCOMPARE(idsOf(kivo::test::waitFor(m_bridge->listStagedTransfers())), (QStringList{"a", "b"}));

    // Null is taken as an empty list, unlike the text answer in the next test, which throws.
    companion.setListAnswer(QVariant());
    QCOMPARE(kivo::test::waitFor(m_bridge->listStagedTransfers()).size(), 0);
  }

  void listAnswerOfAnotherShapeFails() {
    TestWatchCompanion companion(m_messenger.get());
    companion.setListAnswer(QStringLiteral("a,b"));
    QVERIFY_THROWS_EXCEPTION(WireTypeError, kivo::test::waitFor(m_bridge->listStagedTransfers()));
    // A staged map that does not read fails the list rather than passing half-read.
    companion.setListAnswer(QVariantList{QVariantMap{{"audio_size_bytes", "big"}}});
    QVERIFY_THROWS_EXCEPTION(WireTypeError, kivo::test::waitFor(m_bridge->listStagedTransfers()));
  }

  void sendsTheProtocolArguments() {
    TestWatchCompanion companion(m_messenger.get());
    companion.stage(StagedWatchRecording::fromMap(stagedMap("r1")));

    // The four texts all differ, so two arguments swapped inside the bridge would show in the map
    // compared below.
    QCOMPARE(
        kivo::test::waitFor(m_bridge->sendWatchAck("node-1", "r1", "abc", "DUPLICATE_SOURCE_CHECKSUM")),
        true);
    kivo::test::waitFor(m_bridge->markTransferUploaded(QStringLiteral("r1")));
    QCOMPARE(kivo::test::waitFor(m_bridge->requestWatchSync(QStringLiteral("node-1"))), true);
    QCOMPARE(kivo::test::waitFor(m_bridge->requestWatchSync(std::nullopt)), true);

    QCOMPARE(companion.calls("sendWatchAck").first().arguments.toMap(),
             (QVariantMap{{"node_id", "node-1"},
                          {"recording_id", "r1"},
                          {"source_checksum", "abc"},
                          {"status", "DUPLICATE_SOURCE_CHECKSUM"}}));
    QCOMPARE(companion.calls("markTransferUploaded").first().arguments.toMap(),
             (QVariantMap{{"recording_id", "r1"}}));
    const auto syncs = companion.calls("requestWatchSync");
    QCOMPARE(syncs.at(0).arguments.toMap(), (QVariantMap{{"node_id", "node-1"}}));
    // An empty map, not null: the companion reads its keys.
    QCOMPARE(syncs.at(1).arguments.typeId(), int(QMetaType::QVariantMap));
    QVERIFY(syncs.at(1).arguments.toMap().isEmpty());
    // The companion dropped r1 when it was marked, which shows that the id arrived under the key
    // it looks for.
    QVERIFY(companion.stagedIds().isEmpty());
  }

  void booleanAnswers_data() {
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("null counts as false") << QVariant() << false;
  }
  void booleanAnswers() {
    QFETCH(QVariant, answer);
    QFETCH(bool, expected);
    TestWatchCompanion companion(m_messenger.get());
    // Fixed answers replace the companion's default of true; without them the false and null rows
    // could not be produced.
    companion.answer("sendWatchAck", answer);
    companion.answer("requestWatchSync", answer);
    QCOMPARE(kivo::test::waitFor(m_bridge->sendWatchAck("n", "r", "c", "ACK_OK")), expected);
    QCOMPARE(kivo::test::waitFor(m_bridge->requestWatchSync(std::nullopt)), expected);
  }

  void statusIsReadFromTheCompanion() {
    TestWatchCompanion companion(m_messenger.get());
    // Mixes key styles on purpose: camelCase for the name, snake_case for the count. The name also
    // loses its outer spaces.
    companion.answer("getWatchConnectionStatus", QVariantMap{{"connected", true},
                                                             {"watchDisplayName", " Pixel Watch "},
                                                             {"staged_count", 2}});
    const WatchConnectionStatusDto status = kivo::test::waitFor(m_bridge->getWatchConnectionStatus());
    QVERIFY(status.connected);
    QCOMPARE(status.watchDisplayName, QStringLiteral("Pixel Watch"));
    QCOMPARE(status.stagedCount, 2);

    // Replaces the answer given above. Null reads as the default status, so nothing of the earlier
    // one is kept.
    companion.answer("getWatchConnectionStatus", QVariant());
    QCOMPARE(kivo::test::waitFor(m_bridge->getWatchConnectionStatus()), WatchConnectionStatusDto{});
  }

  void platformErrorsPropagate() {
    TestWatchCompanion companion(m_messenger.get());
    for (const char* method : {"listStagedTransfers", "markTransferUploaded", "sendWatchAck",
                               "getWatchConnectionStatus", "requestWatchSync"}) {
      companion.fail(method, "WATCH_BUSY", "Watch sedang sibuk");
    }
    // Generic because the tasks carry different result types. An exception of another type is not
    // caught here and so leaves the lambda.
    const auto expectBusy = [](auto task) {
      try {
        (void)kivo::test::waitFor(std::move(task));
        QFAIL("no error");
      } catch (const PlatformException& e) {
        QCOMPARE(e.code(), QStringLiteral("WATCH_BUSY"));
      }
    };
    expectBusy(m_bridge->listStagedTransfers());
    expectBusy(m_bridge->sendWatchAck("n", "r", "c", "ACK_OK"));
    expectBusy(m_bridge->getWatchConnectionStatus());
    expectBusy(m_bridge->requestWatchSync(std::nullopt));
    QVERIFY_THROWS_EXCEPTION(PlatformException,
                             kivo::test::waitFor(m_bridge->markTransferUploaded(QStringLiteral("r"))));
  }

  void eventsDeliverStagedMapsOnly() {
    TestWatchCompanion companion(m_messenger.get());
    QStringList delivered;
    const auto subscription = m_bridge->watchStagedEvents(
        [&](const StagedWatchRecording& r) { delivered.append(r.recordingId); });
    // The listen call may need the event loop before it reaches the companion; until then there is
    // no sink to emit into.
    QTRY_VERIFY(companion.hasListener());

    // Two good events enclose three bad ones: a text, a stream error and a map whose duration is
    // not a number. Since e2 is sent last, its arrival shows that the bad ones were passed over
    // without ending the subscription.
    companion.emitEvent(stagedMap("e1"));
    companion.emitEvent(QStringLiteral("not a recording"));
    companion.emitError("STAGING_FAILED", "disk full");
    companion.emitEvent(QVariantMap{{"durationSec", "long"}});  // does not read
    companion.emitEvent(QVariantMap{{"recordingId", "e2"}});
    QTRY_COMPARE(delivered, (QStringList{"e1", "e2"}));

    subscription->cancel();
    QTRY_COMPARE(companion.cancelCount(), 1);
    QVERIFY(!companion.hasListener());
    // Still one listen: the stream error did not make the bridge subscribe again.
    QCOMPARE(companion.listenCount(), 1);
  }

  void cancelBeforeTheStreamStartedStopsIt() {
    TestWatchCompanion companion(m_messenger.get());
    int delivered = 0;
    auto subscription =
        m_bridge->watchStagedEvents([&](const StagedWatchRecording&) { ++delivered; });
    // No events are run between subscribing and cancelling. The companion still sees one listen
    // and one cancel, and the missing sink shows that the cancel came last; in the other order the
    // listen would have left a sink behind.
    subscription->cancel();
    QTRY_COMPARE(companion.cancelCount(), 1);
    QCOMPARE(companion.listenCount(), 1);
    QVERIFY(!companion.hasListener());
    QCOMPARE(delivered, 0);
  }

private:
  // Declared before the bridge, so that it is destroyed after it if the members go without
  // cleanup().
  std::unique_ptr<BinaryMessenger> m_messenger;
  std::unique_ptr<MethodChannelWearCompanionBridge> m_bridge;
};

KIVO_TEST_MAIN_CORE(WatchBridgeTest)
#include "watch_bridge_test.moc"
