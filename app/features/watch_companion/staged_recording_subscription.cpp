/*
 * Joins two events that may come in either order, the caller's cancel() and the bridge's attach(),
 * so that a cancelled handle never keeps a live stream.
 */
#include "features/watch_companion/staged_recording_subscription.h"

#include "core/channels/event_subscription.h"

namespace kivo {

StagedRecordingSubscription::~StagedRecordingSubscription() {
  cancel();
}

void StagedRecordingSubscription::cancel() {
  // Set even when no stream is attached yet, because attach() reads it later.
  m_cancelled = true;
  // Released before cancelling: the channel's cancel may call back into listeners.
  const std::shared_ptr<EventSubscription> subscription = std::move(m_subscription);
  m_subscription.reset();
  if (subscription) subscription->cancel();
}

void StagedRecordingSubscription::attach(std::shared_ptr<EventSubscription> subscription) {
  if (!subscription) return;
  // Cancellation came first, so the late stream is closed at once.
  if (m_cancelled) {
    subscription->cancel();
    return;
  }
  m_subscription = std::move(subscription);
}

}  // namespace kivo
