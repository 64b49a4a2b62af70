#pragma once

#include "core/channels/binary_messenger.h"
#include "core/channels/event_sink.h"
#include "core/channels/method_result.h"
#include "features/watch_companion/staged_watch_recording.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace kivo::test {

// A watch companion served on the real channels of a BinaryMessenger, the way a native
// component would serve them: it lists what is staged, drops a recording once it is marked
// uploaded, records every call and can push staged-recording events.
class TestWatchCompanion final {
public:
  struct Call {
    QString method;
    QVariant arguments;
  };

  explicit TestWatchCompanion(BinaryMessenger* messenger);
  ~TestWatchCompanion();
  TestWatchCompanion(const TestWatchCompanion&) = delete;
  TestWatchCompanion& operator=(const TestWatchCompanion&) = delete;

  void stage(const StagedWatchRecording& recording);
  // What listStagedTransfers answers instead of the staged maps.
  void setListAnswer(const QVariant& answer);
  // A fixed answer for `method` (instead of its default behaviour).
  void answer(const QString& method, const QVariant& value);
  // An error answer for `method`.
  void fail(const QString& method, const QString& code, const QString& message);

  [[nodiscard]] QList<Call> calls(const QString& method = {}) const;
  [[nodiscard]] QStringList methodsCalled() const;
  [[nodiscard]] QStringList stagedIds() const;

  // Event side: how often a listener subscribed and cancelled, and pushing events.
  [[nodiscard]] int listenCount() const;
  [[nodiscard]] int cancelCount() const;
  [[nodiscard]] bool hasListener() const;
  void emitEvent(const QVariant& event);
  void emitError(const QString& code, const QString& message);

private:
  struct State;
  std::shared_ptr<State> m_state;
  BinaryMessenger* m_messenger;
};

// Holds back the first remux offered to the host's remux channel until release(), then lets
// the in-app remuxer do the work; later calls pass at once. Pins an ingest in the middle.
class RemuxGate final {
public:
  explicit RemuxGate(BinaryMessenger* messenger);
  ~RemuxGate();
  [[nodiscard]] bool isHolding() const;
  void release();

private:
  struct State;
  std::shared_ptr<State> m_state;
  BinaryMessenger* m_messenger;
};

}  // namespace kivo::test
