#pragma once

#include <QObject>
#include <QVariant>

#include <QCoroTask>

#include "test_support.h"

#include <exception>

namespace kivo::test {

// Same type and value all the way down; doubles compare by bit pattern so NaN payloads
// and -0.0 count.
bool identical(const QVariant& a, const QVariant& b);

template <typename T>
struct Outcome {
  T value{};
  std::exception_ptr error;
};

// A failed task rethrows out of waitFor; this turns the failure into
// a value the test can look at.
template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
  Outcome<T> outcome;
  try {
    outcome.value = co_await task;
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

}  // namespace kivo::test

class ChannelsTest final : public QObject {
  Q_OBJECT

private slots:
  // codec_tests.cpp
  void roundTrip_data();
  void roundTrip();
  void encodeWidensInputs_data();
  void encodeWidensInputs();
  void wireLayout_data();
  void wireLayout();
  void encodeRejects_data();
  void encodeRejects();
  void decodeRejects_data();
  void decodeRejects();
  void envelopesRoundTrip();
  void borrowedBytesPointIntoTheMessage();
  void envelopeRejects_data();
  void envelopeRejects();

  // messenger_tests.cpp
  void messengerRepliesAfterSendReturns();
  void messengerWithoutHandlerGivesNullopt();
  void messengerIgnoresSecondAnswer();
  void messengerDestroyedDropsPendingReplies();
  void messengerStaleTokenKeepsNewerHandler();

  // method_channel_tests.cpp
  void invokeMethod_data();
  void invokeMethod();
  void methodResultAnswersOnce();
  void methodCallCrossesCodec();
  void pendingCallHoldsNoCopyOfItsMessage();

  // event_channel_tests.cpp
  void eventStreamDeliversInOrder();
  void eventCancelStopsDelivery();
  void eventListenFailures_data();
  void eventListenFailures();
  void eventSubscriptionDestroyedCancels();
  void eventNewListenerTakesOver();
};
