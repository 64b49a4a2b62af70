/*
 * Carries each bridge operation over a method channel and staged-recording events over an event
 * channel. Method calls pass through invokeUnlessMissing, which turns a missing companion into an
 * empty optional, and each caller then maps that and a null answer to its own neutral result.
 * Answers of the wrong shape throw, whereas bad events are logged or dropped so that the stream
 * goes on. Listening runs as a separate coroutine that shares a subscription handle with the
 * caller.
 */
#include "features/watch_companion/method_channel_wear_companion_bridge.h"

#include "core/async/spawn.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/event_subscription.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "features/watch_companion/channel_map_fields.h"
#include "features/watch_companion/watch_companion_logging.h"

namespace kivo {
namespace {

bool isNullAnswer(const QVariant& answer) {
  return !answer.isValid() || answer.isNull() || answer.typeId() == QMetaType::Nullptr;
}

// The method's answer, or none when no companion serves the channel.
// (Lambdas without captures rather than free coroutines: see MethodChannel.)
const auto invokeUnlessMissing = [](MethodChannel channel, QString method,
                                    QVariant arguments) -> QCoro::Task<std::optional<QVariant>> {
  // Only MissingPluginException is absorbed here; whatever else the call throws passes on to the
  // awaiting caller.
  bool served = true;
  QVariant answer;
  try {
    QCoro::Task<QVariant> call = channel.invokeMethod(method, arguments);
    answer = co_await call;
  } catch (const MissingPluginException&) {
    served = false;
  }
  if (!served) {
    qCDebug(lcWatch) << "No watch companion serves" << method;
    co_return std::nullopt;
  }
  // An engaged optional may still hold a null variant: the companion answered, but with nothing.
  // Callers therefore test both levels.
  co_return answer;
};

// The method name stands in for the key in the error, as a bare answer has none.
bool booleanAnswer(const QVariant& answer, const char* method) {
  if (isNullAnswer(answer)) return false;
  // No conversion is attempted: an answer of 1 or "true" throws instead of counting as true.
  if (answer.typeId() != QMetaType::Bool) {
    throw WireTypeError(QString::fromLatin1(method), QStringLiteral("bool"));
  }
  return answer.toBool();
}

// Runs inside the stream's event callback, so a recording that does not read is dropped here and
// the next event is handled afresh.
void deliverStagedEvent(const QVariant& event,
                        const WearCompanionChannelBridge::StagedRecordingCallback& onRecording) {
  const std::optional<QVariantMap> map = channel_fields::asMap(event);
  if (!map) return;
  StagedWatchRecording recording;
  try {
    recording = StagedWatchRecording::fromMap(*map);
  } catch (const KivoError& e) {
    qCWarning(lcWatch) << "Skipping a staged-recording event that does not read:" << e.toString();
    return;
  }
  // Called outside the try block, so an error thrown by the listener is not mistaken for an
  // unreadable event.
  if (onRecording) onRecording(recording);
}

// The parameters are taken by value because the coroutine outlives the call that starts it; its
// frame keeps the channel, handle and callback alive across the wait.
const auto listenForStagedRecordings =
    [](EventChannel channel, std::shared_ptr<StagedRecordingSubscription> handle,
       WearCompanionChannelBridge::StagedRecordingCallback onRecording) -> QCoro::Task<> {
  std::shared_ptr<EventSubscription> subscription;
  try {
    QCoro::Task<std::shared_ptr<EventSubscription>> listening = channel.receiveBroadcastStream();
    subscription = co_await listening;
  } catch (const MissingPluginException&) {
    // No companion: the stream simply stays silent.
    co_return;
  } catch (...) {
    // There is no retry: the handle stays without a stream, and the caller learns of the failure
    // only through the log.
    qCWarning(lcWatch) << "Could not listen for staged watch recordings:"
                       << errorText(std::current_exception());
    co_return;
  }
  // Callbacks first (before any further suspension), so no held event is dropped.
  subscription->onEvent(
      [onRecording](const QVariant& event) { deliverStagedEvent(event, onRecording); });
  subscription->onError([](const PlatformException& error) {
    qCDebug(lcWatch) << "Staged-recording stream error ignored:" << error.toString();
  });
  // The handle may have been cancelled during the wait above; attach then cancels the new
  // subscription instead of keeping it.
  handle->attach(std::move(subscription));
};

}  // namespace

MethodChannelWearCompanionBridge::MethodChannelWearCompanionBridge(BinaryMessenger* messenger)
    : m_methods(messenger, QString::fromLatin1(kMethodChannelName)),
      m_events(messenger, QString::fromLatin1(kEventChannelName)) {}

// Stricter than the event stream: one map that does not read makes the whole call throw, and the
// recordings already collected are lost to the caller.
QCoro::Task<QList<StagedWatchRecording>> MethodChannelWearCompanionBridge::listStagedTransfers() {
  QCoro::Task<std::optional<QVariant>> call =
      invokeUnlessMissing(m_methods, QStringLiteral("listStagedTransfers"), QVariant());
  const std::optional<QVariant> answer = co_await call;
  QList<StagedWatchRecording> recordings;
  // No companion and a null answer both end here with the empty list.
  if (!answer || isNullAnswer(*answer)) co_return recordings;
  if (answer->typeId() != QMetaType::QVariantList) {
    throw WireTypeError(QStringLiteral("listStagedTransfers"), QStringLiteral("list"));
  }
  for (const QVariant& element : answer->toList()) {
    if (const std::optional<QVariantMap> map = channel_fields::asMap(element)) {
      recordings.append(StagedWatchRecording::fromMap(*map));
    }
  }
  co_return recordings;
}

// Without a companion this completes normally, so completion alone does not prove that a transfer
// was marked. Other channel errors still reach the caller.
QCoro::Task<void> MethodChannelWearCompanionBridge::markTransferUploaded(QString recordingId) {
  const QVariantMap arguments{{QStringLiteral("recording_id"), recordingId}};
  QCoro::Task<std::optional<QVariant>> call =
      invokeUnlessMissing(m_methods, QStringLiteral("markTransferUploaded"), arguments);
  // The answer carries nothing the client relies on.
  (void)co_await call;
}

QCoro::Task<bool> MethodChannelWearCompanionBridge::sendWatchAck(QString nodeId,
                                                                 QString recordingId,
                                                                 QString sourceChecksum,
                                                                 QString status) {
  const QVariantMap arguments{
      {QStringLiteral("node_id"), nodeId},
      {QStringLiteral("recording_id"), recordingId},
      {QStringLiteral("source_checksum"), sourceChecksum},
      {QStringLiteral("status"), status},
  };
  QCoro::Task<std::optional<QVariant>> call =
      invokeUnlessMissing(m_methods, QStringLiteral("sendWatchAck"), arguments);
  const std::optional<QVariant> answer = co_await call;
  // False covers three cases: no companion, a null answer, and a companion that answered false.
  co_return answer ? booleanAnswer(*answer, "sendWatchAck") : false;
}

QCoro::Task<WatchConnectionStatusDto> MethodChannelWearCompanionBridge::getWatchConnectionStatus() {
  QCoro::Task<std::optional<QVariant>> call =
      invokeUnlessMissing(m_methods, QStringLiteral("getWatchConnectionStatus"), QVariant());
  const std::optional<QVariant> answer = co_await call;
  if (!answer || isNullAnswer(*answer)) co_return WatchConnectionStatusDto{};
  const std::optional<QVariantMap> map = channel_fields::asMap(*answer);
  // A list or a text is an error, unlike null, which has already returned the default status.
  if (!map) {
    throw WireTypeError(QStringLiteral("getWatchConnectionStatus"), QStringLiteral("map"));
  }
  co_return WatchConnectionStatusDto::fromMap(*map);
}

QCoro::Task<bool> MethodChannelWearCompanionBridge::requestWatchSync(
    std::optional<QString> nodeId) {
  QVariantMap arguments;
  // An empty node id is treated like none: the key is left out rather than sent blank.
  if (nodeId && !nodeId->isEmpty()) arguments.insert(QStringLiteral("node_id"), *nodeId);
  QCoro::Task<std::optional<QVariant>> call =
      invokeUnlessMissing(m_methods, QStringLiteral("requestWatchSync"), arguments);
  const std::optional<QVariant> answer = co_await call;
  co_return answer ? booleanAnswer(*answer, "requestWatchSync") : false;
}

// Returns before listening has begun. The caller must hold on to the handle: the coroutine drops
// its own reference when it ends, and the destruction of the last one cancels the stream.
std::shared_ptr<StagedRecordingSubscription> MethodChannelWearCompanionBridge::watchStagedEvents(
    StagedRecordingCallback onRecording) {
  auto handle = std::make_shared<StagedRecordingSubscription>();
  // Runs on its own until listening has started (or turned out impossible); the handle
  // decides whether the stream is kept. The bridge is no QObject: the work is named after the
  // messenger it listens through.
  spawn(listenForStagedRecordings(m_events, handle, std::move(onRecording)), m_methods.messenger());
  return handle;
}

}  // namespace kivo
