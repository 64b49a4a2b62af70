/*
 * Runs event streams end to end, with the serving side and the listener joined by one messenger. A
 * listen request reaches the server's handler, which keeps the sink it is given; events put into
 * that sink arrive later at the subscription's callbacks, and a cancel travels back the other way.
 * Delivery needs the event loop, so the tests wait for what should come and then a little longer
 * for what should not. Each test has its own messenger, so sharing one channel name causes no
 * clash.
 */
#include "channels_test.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/event_channel.h"
#include "core/errors/kivo_error.h"

#include <QtTest/QtTest>

#include <stdexcept>

using kivo::BinaryMessenger;
using kivo::EventChannel;
using kivo::EventSink;
using kivo::EventSubscription;
using kivo::MessageRoute;
using kivo::MissingPluginException;
using kivo::PlatformException;
using kivo::StreamHandler;
using kivo::test::capture;
using kivo::test::identical;

namespace {

const QString kEvents = QStringLiteral("test/events");

// The serving side as the tests drive it: remembers each sink and what it was told.
struct Server {
  // Copies of a sink share their state: a test can take one from here and see it turn inactive
  // when the stream ends.
  std::vector<EventSink> sinks;
  QVariantList listenArguments;
  QVariantList cancelArguments;
  std::optional<PlatformException> refuse;
  bool throwOnListen = false;

  // The callbacks point back to this object, so it must stay in place and alive for as long as the
  // channel may call them.
  StreamHandler handler() {
    return StreamHandler{
        [this](const QVariant& arguments, EventSink sink) -> std::optional<PlatformException> {
          listenArguments.append(arguments);
          // Stored before the failure branches, so a test can check that the sink of a failed
          // listen was closed.
          sinks.push_back(sink);
          // Checked before the refusal, so throwing wins when both are set.
          if (throwOnListen) throw std::runtime_error("boom");
          if (refuse) return refuse;
          // Sent before the listen call has even answered.
          sink.success(QStringLiteral("early"));
          return std::nullopt;
        },
        [this](const QVariant& arguments) -> std::optional<PlatformException> {
          cancelArguments.append(arguments);
          return std::nullopt;
        }};
  }
};

// Records everything a subscription reports, in order: events as they are, errors as
// "error:CODE:MESSAGE", the end as "done".
struct Recorder {
  // Held through a shared pointer that the callbacks copy, so they can still write to it if the
  // recorder goes away before the subscription.
  std::shared_ptr<QVariantList> log = std::make_shared<QVariantList>();
  void attach(EventSubscription& subscription) const {
    subscription.onEvent([log = log](const QVariant& event) { log->append(event); });
    subscription.onError([log = log](const PlatformException& e) {
      log->append(QStringLiteral("error:%1:%2").arg(e.code(), e.message()));
    });
    subscription.onDone([log = log] { log->append(QStringLiteral("done")); });
  }
};

std::shared_ptr<EventSubscription> listen(const EventChannel& channel, QVariant arguments = {}) {
  // The failure is captured as a value while waiting and rethrown afterwards, so a failed listen
  // surfaces in the calling test as the original exception.
  auto outcome = kivo::test::waitFor(capture(channel.receiveBroadcastStream(std::move(arguments))));
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.value;
}

}  // namespace

// Follows one stream from listen to end. The event sent during the listen call must come first, an
// error must not end the stream, and whatever is sent after the end must vanish.
void ChannelsTest::eventStreamDeliversInOrder() {
  BinaryMessenger messenger;
  const EventChannel channel(&messenger, kEvents);
  Server server;
  channel.setStreamHandler(server.handler());

  const QVariantMap arguments{{QStringLiteral("source"), QStringLiteral("mic")}};
  const auto subscription = listen(channel, arguments);
  QVERIFY(subscription->isActive());
  Recorder recorder;
  // The callbacks are attached after listening has finished, yet "early" is still expected in the
  // log.
  recorder.attach(*subscription);
  QCOMPARE(server.sinks.size(), size_t(1));
  QVERIFY(identical(server.listenArguments.value(0), arguments));

  const EventSink sink = server.sinks.front();
  const QVariantMap frame{{QStringLiteral("micPcm"), QByteArray("\x01\x00\xff\x7f", 4)},
                          {QStringLiteral("micSampleRateHz"), 48000}};
  sink.success(frame);
  sink.error(QStringLiteral("E_STREAM"), QStringLiteral("putus"), 1);
  sink.success(2);
  sink.endOfStream();
  QVERIFY(!sink.isActive());
  // Sent after the end, so 3 is absent from the expected list.
  sink.success(3);

  const QVariantList expected{
      QStringLiteral("early"),
      QVariantMap{{QStringLiteral("micPcm"), QByteArray("\x01\x00\xff\x7f", 4)},
                  {QStringLiteral("micSampleRateHz"), qint64(48000)}},
      QStringLiteral("error:E_STREAM:putus"), qint64(2), QStringLiteral("done")};
  QTRY_COMPARE(recorder.log->size(), expected.size());
  // Gives a wrongly delivered extra event time to arrive before the log is compared.
  QTest::qWait(20);
  QVERIFY2(identical(*recorder.log, expected), qPrintable(QVariant(*recorder.log).toString()));
  QVERIFY(!subscription->isActive());
  // The ended stream is released on the serving side too.
  QTRY_COMPARE(server.cancelArguments.size(), 1);
  QVERIFY(identical(server.cancelArguments.front(), arguments));
  // The listener's own handler for incoming events has to be gone once the stream is over.
  QVERIFY(!messenger.hasMessageHandler(kEvents, MessageRoute::ToListener));
}

// Cancelling takes effect at once for the listener, even for an event already on its way. The
// server hears of it afterwards, with the arguments of the original listen.
void ChannelsTest::eventCancelStopsDelivery() {
  BinaryMessenger messenger;
  const EventChannel channel(&messenger, kEvents);
  Server server;
  channel.setStreamHandler(server.handler());

  const auto subscription = listen(channel, qint64(9));
  Recorder recorder;
  recorder.attach(*subscription);
  const EventSink sink = server.sinks.front();
  sink.success(1);
  // Waits for "early" and 1, so that both are known to have arrived before the cancel.
  QTRY_COMPARE(recorder.log->size(), 2);

  sink.success(2);  // still on its way when the listener cancels
  subscription->cancel();
  QVERIFY(!subscription->isActive());
  QTRY_COMPARE(server.cancelArguments.size(), 1);
  QVERIFY(identical(server.cancelArguments.front(), qint64(9)));
  QVERIFY(!sink.isActive());
  sink.success(3);
  // A repeated cancel must do nothing: the count below stays at one.
  subscription->cancel();
  QTest::qWait(20);
  QVERIFY(identical(*recorder.log, QVariantList{QStringLiteral("early"), qint64(1)}));
  QCOMPARE(server.cancelArguments.size(), 1);
}

void ChannelsTest::eventListenFailures_data() {
  QTest::addColumn<QString>("server");
  // True when no handler is installed, which gives a MissingPluginException. It is checked by
  // message alone, so the code column stays empty in that row.
  QTest::addColumn<bool>("missing");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("message");

  QTest::newRow("no stream handler")
      << "none" << true << ""
      << "No implementation found for method listen on channel " + kEvents;
  QTest::newRow("onListen refuses") << "refuse" << false << "E_DENIED"
                                    << "ditolak";
  // An ordinary exception from the handler reaches the listener under the general code "error",
  // with its text as the message.
  QTest::newRow("onListen throws") << "throw" << false << "error"
                                   << "boom";
}

void ChannelsTest::eventListenFailures() {
  QFETCH(QString, server);
  QFETCH(bool, missing);
  QFETCH(QString, code);
  QFETCH(QString, message);

  BinaryMessenger messenger;
  const EventChannel channel(&messenger, kEvents);
  Server handler;
  // Set for every row, but it matters for "refuse" alone: "none" never installs the handler and
  // "throw" fails before looking at it.
  handler.refuse = PlatformException(QStringLiteral("E_DENIED"), QStringLiteral("ditolak"), 4);
  handler.throwOnListen = server == "throw";
  if (server != "none") channel.setStreamHandler(handler.handler());

  const auto outcome = kivo::test::waitFor(capture(channel.receiveBroadcastStream()));
  QVERIFY(outcome.error);
  QVERIFY(!outcome.value);
  try {
    std::rethrow_exception(outcome.error);
  } catch (const MissingPluginException& e) {
    QVERIFY(missing);
    QCOMPARE(e.message(), message);
  } catch (const PlatformException& e) {
    QVERIFY(!missing);
    QCOMPARE(e.code(), code);
    QCOMPARE(e.message(), message);
    if (server == "refuse") QVERIFY(identical(e.details(), qint64(4)));
  }
  // A failed listen leaves nothing behind: no listener handler, no active sink, and no cancel call
  // for a stream that never started.
  QVERIFY(!messenger.hasMessageHandler(kEvents, MessageRoute::ToListener));
  for (const EventSink& sink : handler.sinks) QVERIFY(!sink.isActive());
  QVERIFY(handler.cancelArguments.isEmpty());
}

void ChannelsTest::eventSubscriptionDestroyedCancels() {
  BinaryMessenger messenger;
  const EventChannel channel(&messenger, kEvents);
  Server server;
  channel.setStreamHandler(server.handler());

  auto subscription = listen(channel);
  // This was the last reference, so destroying the subscription has to act as a cancel.
  subscription.reset();
  QTRY_COMPARE(server.cancelArguments.size(), 1);
  QVERIFY(!server.sinks.front().isActive());
  QVERIFY(!messenger.hasMessageHandler(kEvents, MessageRoute::ToListener));

  // A callback may drop the last reference to its own subscription.
  auto owner = std::make_shared<std::shared_ptr<EventSubscription>>(listen(channel));
  int events = 0;
  (*owner)->onEvent([&events, owner](const QVariant&) {
    ++events;
    // The callback holds the owner and the subscription holds the callback, a cycle that this
    // reset breaks. It also destroys the subscription while its own callback is still running,
    // which the delivery code has to survive.
    owner->reset();
  });
  server.sinks.back().success(1);
  QTRY_COMPARE(server.cancelArguments.size(), 2);
  QTest::qWait(20);
  // "early" already triggers the reset, so the event sent after it finds no subscription and the
  // count stays at one.
  QCOMPARE(events, 1);
}

// A second listen on the same channel replaces the first. The server sees a cancel for the old
// stream before the new one starts, and the replaced subscription loses its say over the channel.
void ChannelsTest::eventNewListenerTakesOver() {
  BinaryMessenger messenger;
  const EventChannel channel(&messenger, kEvents);
  Server server;
  channel.setStreamHandler(server.handler());

  const auto first = listen(channel, QStringLiteral("first"));
  Recorder firstLog;
  firstLog.attach(*first);
  const auto second = listen(channel, QStringLiteral("second"));
  Recorder secondLog;
  secondLog.attach(*second);

  // The serving side released the first listener before serving the second.
  QCOMPARE(server.sinks.size(), size_t(2));
  // Compared without waiting, because the old stream must already be released by the time the
  // second listen returns.
  QCOMPARE(server.cancelArguments.size(), 1);
  QVERIFY(!server.sinks[0].isActive());
  QVERIFY(server.sinks[1].isActive());

  // The first subscription no longer owns the stream: cancelling it must not end the second.
  first->cancel();
  server.sinks[1].success(5);
  QTRY_COMPARE(secondLog.log->size(), 2);
  QTest::qWait(20);
  QCOMPARE(server.cancelArguments.size(), 1);
  QVERIFY(identical(*secondLog.log, QVariantList{QStringLiteral("early"), qint64(5)}));
  // The first listener may or may not have received "early" before it was replaced, so one entry
  // is allowed and a 5 on top of it is not.
  QVERIFY(firstLog.log->size() <= 1);

  second->cancel();
  // The current owner's cancel does reach the server, unlike the one from the replaced
  // subscription.
  QTRY_COMPARE(server.cancelArguments.size(), 2);
}
