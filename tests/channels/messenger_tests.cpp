/*
 * Pins down how BinaryMessenger carries bytes from send() to a handler and back to the sender. The
 * tests install a handler on one shared channel name, send, and then run the Qt event loop,
 * because neither delivery nor reply happens inside send(). A reply is observed through a
 * callback, or by wrapping the awaitable send() in capture() and waitFor(), which give a value or
 * an error. Missing handlers, repeated answers, early destruction and replaced handlers each have
 * a test.
 */
#include "channels_test.h"

#include "core/channels/binary_messenger.h"
#include "core/errors/kivo_error.h"

#include <QtTest/QtTest>

#include <memory>

using kivo::BinaryMessenger;
using kivo::MessageRoute;
using kivo::test::capture;

namespace {
const QString kChannel = QStringLiteral("test/messenger");
}

void ChannelsTest::messengerRepliesAfterSendReturns() {
  BinaryMessenger messenger;
  bool handlerRan = false;
  bool deliveredInsideReply = false;
  // The outer optional records whether the callback ran; the inner one is the reply itself, where
  // nullopt stands for no handler.
  std::optional<std::optional<QByteArray>> received;
  messenger.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryMessenger::Reply r) {
    handlerRan = true;
    r(message + "!");
    // Sampled straight after r() returns: a callback run from within r() would already have filled
    // received and turned this true.
    deliveredInsideReply = received.has_value();
  });

  messenger.send(kChannel, "hi", [&](std::optional<QByteArray> reply) { received = reply; });
  // Neither the handler nor the reply runs inside send(), even for an immediate answer.
  QVERIFY(!handlerRan);
  QVERIFY(!received);
  QTRY_VERIFY(received.has_value());
  QVERIFY(!deliveredInsideReply);
  QCOMPARE(*received, std::optional<QByteArray>("hi!"));
  QCOMPARE(messenger.pendingReplyCount(), 0);

  const auto outcome = kivo::test::waitFor(capture(messenger.send(kChannel, "again")));
  QVERIFY(!outcome.error);
  QCOMPARE(outcome.value, std::optional<QByteArray>("again!"));

  // An empty answer is an answer, not a missing handler.
  messenger.setMessageHandler(kChannel,
                              [](const QByteArray&, BinaryMessenger::Reply r) { r(QByteArray()); });
  const auto empty = kivo::test::waitFor(capture(messenger.send(kChannel, "x")));
  QVERIFY(empty.value.has_value());
  QVERIFY(empty.value->isEmpty());
}

void ChannelsTest::messengerWithoutHandlerGivesNullopt() {
  BinaryMessenger messenger;
  // A handler on the other route does not serve this one.
  messenger.setMessageHandler(
      kChannel, [](const QByteArray&, BinaryMessenger::Reply r) { r("listener"); },
      MessageRoute::ToListener);
  auto outcome = kivo::test::waitFor(capture(messenger.send(kChannel, "x")));
  QVERIFY(!outcome.error);
  QVERIFY(!outcome.value.has_value());

  messenger.setMessageHandler(kChannel,
                              [](const QByteArray&, BinaryMessenger::Reply r) { r("ok"); });
  QVERIFY(kivo::test::waitFor(capture(messenger.send(kChannel, "x"))).value.has_value());
  // A null handler clears the registration, so the next send() gets nullopt again.
  messenger.setMessageHandler(kChannel, nullptr);
  QVERIFY(!messenger.hasMessageHandler(kChannel));
  outcome = kivo::test::waitFor(capture(messenger.send(kChannel, "x")));
  QVERIFY(!outcome.value.has_value());
  QCOMPARE(messenger.pendingReplyCount(), 0);
}

void ChannelsTest::messengerIgnoresSecondAnswer() {
  BinaryMessenger messenger;
  messenger.setMessageHandler(kChannel, [](const QByteArray&, BinaryMessenger::Reply r) {
    r("first");
    r("second");
  });
  // Must be set up before the handler runs; the test also fails if this warning does not appear.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("answered more than once"));
  int calls = 0;
  QByteArray answer;
  messenger.send(kChannel, "x", [&](std::optional<QByteArray> reply) {
    ++calls;
    answer = reply.value_or("none");
  });
  QTRY_COMPARE(calls, 1);
  QCOMPARE(answer, QByteArray("first"));
  // Keeps the event loop running so that a queued second callback would arrive and raise calls to
  // 2.
  QTest::qWait(20);
  QCOMPARE(calls, 1);
}

void ChannelsTest::messengerDestroyedDropsPendingReplies() {
  auto messenger = std::make_unique<BinaryMessenger>();
  std::vector<BinaryMessenger::Reply> kept;
  messenger->setMessageHandler(
      kChannel, [&](const QByteArray&, BinaryMessenger::Reply r) { kept.push_back(std::move(r)); });

  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  bool callbackRan = false;
  messenger->send(kChannel, "cb",
                  [&callbackRan, token](std::optional<QByteArray>) { callbackRan = true; });
  // From here the callback's capture holds the last strong reference, so watch expires exactly
  // when the callback is destroyed.
  token.reset();
  auto task = capture(messenger->send(kChannel, "task"));
  // Both messages must have reached the handler first, so that destruction meets two replies held
  // outside the messenger.
  QTRY_COMPARE(kept.size(), size_t(2));
  QCOMPARE(messenger->pendingReplyCount(), 2);

  messenger.reset();
  // The callback (and what it holds) is released without being called ...
  QVERIFY(watch.expired());
  // ... and the waiting task fails instead of hanging forever.
  const auto outcome = kivo::test::waitFor(std::move(task));
  QVERIFY(outcome.error);
  QVERIFY_THROWS_EXCEPTION(kivo::StateError, std::rethrow_exception(outcome.error));

  // Late answers from a handler that outlived its messenger are dropped safely.
  for (auto& reply : kept) reply("late");
  QTest::qWait(10);
  QVERIFY(!callbackRan);
}

void ChannelsTest::messengerStaleTokenKeepsNewerHandler() {
  BinaryMessenger messenger;
  const auto first = messenger.setMessageHandler(
      kChannel, [](const QByteArray&, BinaryMessenger::Reply r) { r("first"); });
  const auto second = messenger.setMessageHandler(
      kChannel, [](const QByteArray&, BinaryMessenger::Reply r) { r("second"); });
  QVERIFY(first != second);
  // The second registration replaced the first, so the first token no longer matches and removal
  // must leave the newer handler in place.
  QVERIFY(!messenger.removeMessageHandler(kChannel, first));
  QCOMPARE(kivo::test::waitFor(capture(messenger.send(kChannel, "x"))).value,
           std::optional<QByteArray>("second"));
  QVERIFY(messenger.removeMessageHandler(kChannel, second));
  QVERIFY(!messenger.hasMessageHandler(kChannel));
}
