/*
 * Drives MethodChannel calls through a real BinaryMessenger and the standard codec, checking what
 * the caller finally receives. The main test is table driven: a row names a handler,
 * installHandler() puts it on the channel, and invokeMethod() compares the returned value or the
 * thrown exception with the row. The remaining tests cover repeated answers, bytes or arguments
 * the codec rejects, and who still holds the encoded message while a call waits. Expected warnings
 * are registered before the call that logs them, since QtTest matches them as they are logged.
 */
#include "channels_test.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"

#include <QPoint>
#include <QTimer>
#include <QtTest/QtTest>

#include <QCoroTimer>

#include <chrono>
#include <stdexcept>

using kivo::BinaryMessenger;
using kivo::MethodCall;
using kivo::MethodChannel;
using kivo::MethodResult;
using kivo::MissingPluginException;
using kivo::PlatformException;
using kivo::test::capture;
using kivo::test::identical;

namespace {

const QString kChannel = QStringLiteral("test/method");

// How a call should end: with a value, a PlatformException or a MissingPluginException. Each
// branch of invokeMethod() checks it, so an outcome of the wrong kind fails even when its contents
// look right.
enum class Expect { Value, Platform, Missing };

// Installs the handler a row of invokeMethod_data names.
void installHandler(const MethodChannel& channel, const QString& kind) {
  using namespace std::chrono_literals;
  const auto sync = [&](MethodChannel::MethodCallHandler handler) {
    channel.setMethodCallHandler(std::move(handler));
  };
  if (kind == "echo") {
    sync([](const MethodCall& call, MethodResult result) {
      result.success(QVariantList{call.method, call.arguments});
    });
  } else if (kind == "error with details") {
    sync([](const MethodCall&, MethodResult result) {
      result.error(QStringLiteral("TARGET_PROCESS_NOT_FOUND"),
                   QStringLiteral("Aplikasi tidak ditemukan."),
                   QVariantMap{{QStringLiteral("pid"), 7}});
    });
  } else if (kind == "not implemented") {
    sync([](const MethodCall&, MethodResult result) { result.notImplemented(); });
  } else if (kind == "answers later") {
    sync([](const MethodCall&, MethodResult result) {
      // The lambda keeps its own copy of result, so the call can still be answered 30 ms after the
      // handler has returned.
      QTimer::singleShot(30, [result] { result.success(QStringLiteral("later")); });
    });
  } else if (kind == "throws KivoError") {
    sync([](const MethodCall&, MethodResult) {
      throw kivo::StateError(QStringLiteral("Perekam sibuk."));
    });
  } else if (kind == "throws std::exception") {
    sync([](const MethodCall&, MethodResult) { throw std::runtime_error("boom"); });
  } else if (kind == "throws PlatformException") {
    sync([](const MethodCall&, MethodResult) {
      throw PlatformException(QStringLiteral("E_BUSY"), QStringLiteral("sibuk"), 3);
    });
  } else if (kind == "throws after answering") {
    sync([](const MethodCall&, MethodResult result) {
      // The caller gets this 1; the exception that follows can no longer change the answer and
      // shows up as a warning.
      result.success(1);
      throw std::runtime_error("too late");
    });
  } else if (kind == "result not encodable") {
    sync([](const MethodCall&, MethodResult result) { result.success(QPoint(1, 2)); });
  } else if (kind == "async echo") {
    // The call is taken by value so that it lives in the coroutine frame; a reference could dangle
    // once sleepFor() suspends.
    channel.setAsyncMethodCallHandler([](MethodCall call) -> QCoro::Task<QVariant> {
      co_await QCoro::sleepFor(10ms);
      co_return QVariantList{call.method, call.arguments};
    });
  } else if (kind == "async throws PlatformException") {
    channel.setAsyncMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> {
      co_await QCoro::sleepFor(10ms);
      throw PlatformException(QStringLiteral("E_ASYNC"), QStringLiteral("gagal"));
    });
  } else if (kind == "async throws MissingPluginException") {
    channel.setAsyncMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> {
      throw MissingPluginException(QStringLiteral("nope"));
      // Control does not get here, but a co_return is what makes this lambda a coroutine, so the
      // exception travels in the task instead of escaping at the call.
      co_return {};
    });
  } else {
    // Leaves the channel without a handler for "none"; a misspelt kind in a row fails here instead
    // of passing as a missing handler.
    QVERIFY2(kind == "none", qPrintable(kind));
  }
}

}  // namespace

void ChannelsTest::invokeMethod_data() {
  QTest::addColumn<QString>("handler");
  QTest::addColumn<Expect>("expect");
  QTest::addColumn<QVariant>("value");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QVariant>("details");

  // Shared by three rows: an explicit notImplemented(), no handler at all, and a thrown
  // MissingPluginException all look the same to the caller.
  const QString missing =
      QStringLiteral("No implementation found for method ping on channel ") + kChannel;
  // The handler sees what the codec delivers: the int argument arrives as qint64.
  const QVariant echoed =
      QVariantList{QStringLiteral("ping"), QVariantMap{{QStringLiteral("n"), qint64(5)}}};

  QTest::newRow("success") << "echo" << Expect::Value << echoed << ""
                           << "" << QVariant();
  QTest::newRow("error with details")
      << "error with details" << Expect::Platform << QVariant() << "TARGET_PROCESS_NOT_FOUND"
      << "Aplikasi tidak ditemukan." << QVariant(QVariantMap{{"pid", qint64(7)}});
  QTest::newRow("not implemented")
      << "not implemented" << Expect::Missing << QVariant() << "" << missing << QVariant();
  QTest::newRow("no handler") << "none" << Expect::Missing << QVariant() << "" << missing
                              << QVariant();
  QTest::newRow("answers later from a timer")
      << "answers later" << Expect::Value << QVariant(QStringLiteral("later")) << ""
      << "" << QVariant();
  QTest::newRow("handler throws KivoError")
      << "throws KivoError" << Expect::Platform << QVariant() << "error"
      << "Perekam sibuk." << QVariant();
  QTest::newRow("handler throws std::exception")
      << "throws std::exception" << Expect::Platform << QVariant() << "error"
      << "boom" << QVariant();
  QTest::newRow("handler throws PlatformException")
      << "throws PlatformException" << Expect::Platform << QVariant() << "E_BUSY"
      << "sibuk" << QVariant(qint64(3));
  QTest::newRow("handler throws after answering")
      << "throws after answering" << Expect::Value << QVariant(qint64(1)) << ""
      << "" << QVariant();
  // success() is called with a QPoint, but encoding fails, so the caller gets an error envelope
  // rather than no answer.
  QTest::newRow("result the codec cannot carry")
      << "result not encodable" << Expect::Platform << QVariant() << "error"
      << "Invalid argument (value): QPoint is not supported by the standard message codec"
      << QVariant();
  QTest::newRow("coroutine handler") << "async echo" << Expect::Value << echoed << ""
                                     << "" << QVariant();
  QTest::newRow("coroutine handler throws PlatformException")
      << "async throws PlatformException" << Expect::Platform << QVariant() << "E_ASYNC"
      << "gagal" << QVariant();
  // The handler's own text "nope" does not reach the caller, who sees the standard message
  // instead.
  QTest::newRow("coroutine handler throws MissingPluginException")
      << "async throws MissingPluginException" << Expect::Missing << QVariant() << "" << missing
      << QVariant();
}

void ChannelsTest::invokeMethod() {
  QFETCH(QString, handler);
  QFETCH(Expect, expect);
  QFETCH(QVariant, value);
  QFETCH(QString, code);
  QFETCH(QString, message);
  QFETCH(QVariant, details);

  BinaryMessenger messenger;
  const MethodChannel channel(&messenger, kChannel);
  installHandler(channel, handler);
  // Registered for just the rows that warn, because an ignored message that is not logged fails
  // the test.
  if (handler == "throws after answering") {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("threw after answering"));
  }
  if (handler == "result not encodable") {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be encoded"));
  }

  const auto outcome = kivo::test::waitFor(
      capture(channel.invokeMethod(QStringLiteral("ping"), QVariantMap{{QStringLiteral("n"), 5}})));
  // Rethrowing inside the try lets the catch clauses sort the error by type. An exception of
  // another type is not caught here and so fails the test as well.
  try {
    if (outcome.error) std::rethrow_exception(outcome.error);
    QCOMPARE(expect, Expect::Value);
    QVERIFY2(identical(outcome.value, value), qPrintable(outcome.value.toString()));
  } catch (const PlatformException& e) {
    QCOMPARE(expect, Expect::Platform);
    QCOMPARE(e.code(), code);
    QCOMPARE(e.message(), message);
    QVERIFY(identical(e.details(), details));
  } catch (const MissingPluginException& e) {
    QCOMPARE(expect, Expect::Missing);
    QCOMPARE(e.message(), message);
    QCOMPARE(e.toString(), QStringLiteral("MissingPluginException(%1)").arg(message));
  }
}

void ChannelsTest::methodResultAnswersOnce() {
  BinaryMessenger messenger;
  const MethodChannel channel(&messenger, kChannel);
  channel.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    // Copies share one answered state: after copy.success(), result counts as answered too, and
    // both later calls on it are dropped with a warning.
    const MethodResult copy = result;
    copy.success(QStringLiteral("first"));
    QVERIFY(result.isAnswered());
    result.error(QStringLiteral("E"), QStringLiteral("second"));
    result.notImplemented();
  });
  // One registration covers one message, and error() and notImplemented() each log one.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("answered more than once"));
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("answered more than once"));
  const auto outcome = kivo::test::waitFor(capture(channel.invokeMethod(QStringLiteral("x"))));
  QVERIFY(!outcome.error);
  QCOMPARE(outcome.value, QVariant(QStringLiteral("first")));
}

void ChannelsTest::methodCallCrossesCodec() {
  BinaryMessenger messenger;
  const MethodChannel channel(&messenger, kChannel);
  int calls = 0;
  channel.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    ++calls;
    result.success({});
  });

  // Arguments the codec cannot carry never leave the caller.
  const auto rejected =
      kivo::test::waitFor(capture(channel.invokeMethod(QStringLiteral("x"), QPoint(1, 1))));
  QVERIFY_THROWS_EXCEPTION(kivo::ArgumentError, std::rethrow_exception(rejected.error));

  // A raw handler on the same channel that answers bytes the codec cannot read.
  messenger.setMessageHandler(kChannel, [](const QByteArray&, BinaryMessenger::Reply reply) {
    reply(QByteArray::fromHex("09"));
  });
  const auto garbled = kivo::test::waitFor(capture(channel.invokeMethod(QStringLiteral("x"))));
  QVERIFY_THROWS_EXCEPTION(kivo::FormatException, std::rethrow_exception(garbled.error));
  // Still zero: the first call was rejected before sending, and the second went to the raw handler
  // that replaced the counting one.
  QCOMPARE(calls, 0);

  // And a malformed call reaching a method-channel handler is answered with an error.
  channel.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    ++calls;
    result.success({});
  });
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Undecodable method call"));
  // Sending through the messenger skips the channel's own encoding, which is how malformed bytes
  // reach its handler. The reply is still an envelope, so it is decoded by hand.
  const auto reply =
      kivo::test::waitFor(capture(messenger.send(kChannel, QByteArray::fromHex("03"))));
  QVERIFY(reply.value.has_value());
  QCOMPARE(kivo::StandardMessageCodec::decodeEnvelope(*reply.value).code, QStringLiteral("error"));
  QCOMPARE(calls, 0);
}

void ChannelsTest::pendingCallHoldsNoCopyOfItsMessage() {
  // A handler that answers later (a whole recording's frames to score): while it works, only
  // it holds the encoded call, so it can let the bytes go before it answers.
  BinaryMessenger messenger;
  const MethodChannel channel(&messenger, kChannel);
  QByteArray held;
  std::optional<BinaryMessenger::Reply> answer;
  messenger.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryMessenger::Reply r) {
    // QByteArray is implicitly shared, so this takes a reference to the message's buffer and
    // copies no bytes.
    held = message;
    answer = std::move(r);
  });
  QVariantList frames;
  for (int i = 0; i < 64; ++i) frames.append(QByteArray(1024, char(i)));
  QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("score"), frames);
  QTRY_VERIFY(answer.has_value());
  // The 64 frames of 1024 bytes make 65536 bytes of payload, so a larger size leaves room for all
  // of it plus the encoding's own overhead.
  QVERIFY(held.size() > 64 * 1024);
  // True while held is the buffer's sole owner; a copy kept by the messenger or the waiting call
  // would make it false.
  QVERIFY(held.isDetached());

  // Frees the encoded frames while the call is still unanswered, which the caller must not notice.
  held = QByteArray();
  (*answer)(kivo::StandardMessageCodec::encodeSuccessEnvelope(qint64(64)));
  QCOMPARE(kivo::test::waitFor(std::move(call)), QVariant(qint64(64)));
}
