/*
 * Plays the native side of the companion's method and event channels and of the remux channel, so
 * tests can script answers and inspect calls. Each constructor registers handlers on the messenger
 * that share a State with the object through a shared_ptr: channel traffic writes to it, and the
 * object's methods put data there or read it back. The destructors take the handlers off again, so
 * the messenger must outlive both objects. Emitted events reach a listener only after onListen has
 * stored its sink.
 */
#include "test_watch_companion.h"

#include "core/channels/event_channel.h"
#include "core/channels/method_channel.h"
#include "features/recorder/native_audio_remuxer.h"
#include "features/watch_companion/method_channel_wear_companion_bridge.h"

namespace kivo::test {

struct TestWatchCompanion::State {
  QVariantList staged;
  // An optional around a QVariant, so that a list answer set to null differs from none being set:
  // the first sends null, the second sends the staged maps.
  std::optional<QVariant> listAnswer;
  QMap<QString, QVariant> answers;
  QMap<QString, QPair<QString, QString>> failures;
  QList<Call> calls;
  EventSink sink;
  int listens = 0;
  int cancels = 0;

  // The order of the checks matters: record, failure, drop on markTransferUploaded, fixed answer,
  // default. A call set to fail is still recorded but leaves the staged list as it was, while a
  // fixed answer for markTransferUploaded changes just the reply and the recording is dropped all
  // the same.
  void handle(const MethodCall& call, const MethodResult& result) {
    calls.append({call.method, call.arguments});
    if (failures.contains(call.method)) {
      const auto& [code, message] = failures.value(call.method);
      return result.error(code, message);
    }
    if (call.method == QLatin1String("markTransferUploaded")) {
      const QString id = call.arguments.toMap().value(QStringLiteral("recording_id")).toString();
      staged.removeIf([&](const QVariant& entry) {
        return entry.toMap().value(QStringLiteral("recording_id")).toString() == id;
      });
    }
    if (answers.contains(call.method)) return result.success(answers.value(call.method));
    if (call.method == QLatin1String("listStagedTransfers")) {
      return result.success(listAnswer ? *listAnswer : QVariant(staged));
    }
    if (call.method == QLatin1String("markTransferUploaded") ||
        call.method == QLatin1String("sendWatchAck") ||
        call.method == QLatin1String("requestWatchSync")) {
      return result.success(true);
    }
    // A null success rather than notImplemented: the companion is there but has no status to tell.
    if (call.method == QLatin1String("getWatchConnectionStatus")) return result.success(QVariant());
    result.notImplemented();
  }
};

TestWatchCompanion::TestWatchCompanion(BinaryMessenger* messenger)
    : m_state(std::make_shared<State>()), m_messenger(messenger) {
  // The handlers capture the shared State and not this, so the State lives as long as a handler
  // that holds it.
  MethodChannel(messenger,
                QString::fromLatin1(MethodChannelWearCompanionBridge::kMethodChannelName))
      .setMethodCallHandler([state = m_state](const MethodCall& call, MethodResult result) {
        state->handle(call, result);
      });
  StreamHandler handler;
  handler.onListen = [state = m_state](const QVariant&,
                                       EventSink sink) -> std::optional<PlatformException> {
    ++state->listens;
    state->sink = sink;
    return std::nullopt;
  };
  handler.onCancel = [state = m_state](const QVariant&) -> std::optional<PlatformException> {
    ++state->cancels;
    // An empty sink makes hasListener() false again.
    state->sink = EventSink();
    return std::nullopt;
  };
  EventChannel(messenger, QString::fromLatin1(MethodChannelWearCompanionBridge::kEventChannelName))
      .setStreamHandler(std::move(handler));
}

TestWatchCompanion::~TestWatchCompanion() {
  if (!m_messenger) return;
  MethodChannel(m_messenger,
                QString::fromLatin1(MethodChannelWearCompanionBridge::kMethodChannelName))
      .setMethodCallHandler(nullptr);
  EventChannel(m_messenger,
               QString::fromLatin1(MethodChannelWearCompanionBridge::kEventChannelName))
      .setStreamHandler({});
}

void TestWatchCompanion::stage(const StagedWatchRecording& recording) {
  m_state->staged.append(recording.toMap());
}
void TestWatchCompanion::setListAnswer(const QVariant& answer) {
  m_state->listAnswer = answer;
}
void TestWatchCompanion::answer(const QString& method, const QVariant& value) {
  m_state->answers.insert(method, value);
}
void TestWatchCompanion::fail(const QString& method, const QString& code, const QString& message) {
  m_state->failures.insert(method, {code, message});
}

QList<TestWatchCompanion::Call> TestWatchCompanion::calls(const QString& method) const {
  QList<Call> out;
  for (const Call& call : m_state->calls) {
    if (method.isEmpty() || call.method == method) out.append(call);
  }
  return out;
}

QStringList TestWatchCompanion::methodsCalled() const {
  QStringList out;
  for (const Call& call : m_state->calls) out.append(call.method);
  return out;
}

// Reads the same key that markTransferUploaded matches on; an entry without it shows up as an
// empty string.
QStringList TestWatchCompanion::stagedIds() const {
  QStringList out;
  for (const QVariant& entry : m_state->staged) {
    out.append(entry.toMap().value(QStringLiteral("recording_id")).toString());
  }
  return out;
}

int TestWatchCompanion::listenCount() const {
  return m_state->listens;
}
int TestWatchCompanion::cancelCount() const {
  return m_state->cancels;
}
bool TestWatchCompanion::hasListener() const {
  return m_state->sink.isActive();
}
void TestWatchCompanion::emitEvent(const QVariant& event) {
  m_state->sink.success(event);
}
void TestWatchCompanion::emitError(const QString& code, const QString& message) {
  m_state->sink.error(code, message);
}

struct RemuxGate::State {
  std::optional<MethodResult> held;
  // Stays true after release(), which is why a second call is passed on and not held again.
  bool used = false;
};

RemuxGate::RemuxGate(BinaryMessenger* messenger)
    : m_state(std::make_shared<State>()), m_messenger(messenger) {
  MethodChannel(messenger, QString::fromLatin1(NativeAudioRemuxer::kChannelName))
      .setMethodCallHandler([state = m_state](const MethodCall&, MethodResult result) {
        if (state->used) return result.notImplemented();
        state->used = true;
        state->held = result;
      });
}

RemuxGate::~RemuxGate() {
  // A call still held is answered here, or its caller would be left without a reply.
  release();
  MethodChannel(m_messenger, QString::fromLatin1(NativeAudioRemuxer::kChannelName))
      .setMethodCallHandler(nullptr);
}

bool RemuxGate::isHolding() const {
  return m_state->held.has_value();
}

void RemuxGate::release() {
  if (!m_state->held) return;
  const MethodResult held = *m_state->held;
  // Emptied before the answer goes out, so code that runs in response sees isHolding() false and a
  // nested release() returns at once.
  m_state->held.reset();
  held.notImplemented();
}

}  // namespace kivo::test
