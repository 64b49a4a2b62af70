#pragma once

#include <QObject>
#include <QPointer>

namespace kivo {

// "This object may be gone when the await resumes." Taken before the first co_await of a
// member coroutine of a QObject or widget; after every await the coroutine checks it and
// leaves without touching `this` when the object was destroyed meanwhile:
//
//   const LifetimeGuard guard(this);
//   auto rows = co_await db->listNotes(...);
//   if (guard.isGone()) co_return;
//
// Work that must finish whatever happens to its object (a file already being uploaded) runs
// on with what it copied before the first await and skips only its bookkeeping:
// `if (guard.isAlive()) m_inFlight.remove(id);`.
//
// A newer request replacing an older one is a separate question: keep a generation number
// for that and check it next to the guard:
//
//   if (guard.isGone() || ticket != m_loadTicket) co_return;
class LifetimeGuard final {
public:
  explicit LifetimeGuard(const QObject* object);

  [[nodiscard]] bool isGone() const;
  [[nodiscard]] bool isAlive() const { return !isGone(); }

  // For tasks whose caller awaits a value: a result cannot be made for an object that is
  // gone, so this throws StateError("<what> was destroyed while it was waiting").
  void throwIfGone(const char* what) const;

private:
  QPointer<const QObject> m_object;
};

}  // namespace kivo
