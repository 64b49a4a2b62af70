#pragma once

#include <memory>

namespace kivo {

class EventSubscription;

// A listener's hold on the stream of newly staged watch recordings. Listening starts in the
// background; cancel() stops delivery at once, also when it comes before the stream has
// started. Main thread only.
class StagedRecordingSubscription final {
public:
  StagedRecordingSubscription() = default;
  StagedRecordingSubscription(const StagedRecordingSubscription&) = delete;
  StagedRecordingSubscription& operator=(const StagedRecordingSubscription&) = delete;
  ~StagedRecordingSubscription();

  // Stops listening; later calls do nothing.
  void cancel();
  [[nodiscard]] bool isCancelled() const { return m_cancelled; }

  // For bridges: the channel subscription once the stream has started. Cancelled at once
  // when this subscription already is.
  void attach(std::shared_ptr<EventSubscription> subscription);

private:
  bool m_cancelled = false;
  std::shared_ptr<EventSubscription> m_subscription;
};

}  // namespace kivo
