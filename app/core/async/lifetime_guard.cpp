/*
 * Relies on QPointer, which turns null when its QObject is destroyed; a guard made from a null
 * pointer reports gone from the start.
 */
#include "core/async/lifetime_guard.h"

#include "core/errors/kivo_error.h"

namespace kivo {

LifetimeGuard::LifetimeGuard(const QObject* object) : m_object(object) {}

bool LifetimeGuard::isGone() const {
  return m_object.isNull();
}

void LifetimeGuard::throwIfGone(const char* what) const {
  if (isGone()) {
    throw StateError(
        QStringLiteral("%1 was destroyed while it was waiting").arg(QString::fromUtf8(what)));
  }
}

}  // namespace kivo
