/*
 * Builds services on first read, caches them, and tears them down in a defined order. While a
 * build runs, its key sits on m_buildStack, which reveals both who is reading and whether a
 * dependency loops back. Those reads are stored as dependents, which invalidateKey follows to drop
 * whatever was built on a discarded service. Once dispose() has run, reads throw.
 */
#include "core/providers/service_registry.h"

#include "core/errors/kivo_error.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRegistry, "kivo.registry")

namespace kivo {

ServiceRegistry::ServiceRegistry() = default;

ServiceRegistry::~ServiceRegistry() { dispose(); }

std::shared_ptr<void> ServiceRegistry::readErased(const EntryKey& key, const char* name,
                                                  const ErasedBuild& build,
                                                  ErasedDispose dispose) {
  if (m_disposed) {
    throw StateError(
        QStringLiteral("The service registry is torn down; cannot read %1").arg(QLatin1String(name)));
  }
  // The innermost running build is the one asking; a read from outside a build has no reader to
  // record.
  const std::optional<EntryKey> reader =
      m_buildStack.empty() ? std::nullopt : std::optional<EntryKey>(m_buildStack.back());
  auto recordReader = [&](Entry& entry) {
    if (reader && std::find(entry.dependents.begin(), entry.dependents.end(), *reader) ==
                      entry.dependents.end()) {
      entry.dependents.push_back(*reader);
    }
  };

  // An entry may exist without a value: its build is still running or failed, or it was disposed.
  // Only a value counts as a hit.
  if (auto it = m_entries.find(key); it != m_entries.end() && it->second.value) {
    recordReader(it->second);
    return it->second.value;
  }
  // If A reads B and B reads A, the stack is [A, B] when A is asked for again, and A has no value
  // yet.
  if (std::find(m_buildStack.begin(), m_buildStack.end(), key) != m_buildStack.end()) {
    throw StateError(QStringLiteral("Circular dependency while building %1").arg(QLatin1String(name)));
  }

  Entry& entry = m_entries[key];
  entry.name = QLatin1String(name);
  if (!key.second.isEmpty()) entry.name += QLatin1Char('(') + key.second + QLatin1Char(')');
  entry.dispose = std::move(dispose);
  // Numbered before build() runs, so services built inside it get higher numbers: if A gets 1 and
  // builds B, B gets 2, and dispose() takes A first.
  entry.buildStarted = ++m_buildCounter;

  m_buildStack.push_back(key);
  std::shared_ptr<void> value;
  try {
    value = build(*this);
  } catch (...) {
    m_buildStack.pop_back();
    // Looked up again because nested reads may have changed m_entries. The reader is recorded
    // despite the failure: if it catches the exception and carries on, a later invalidation still
    // reaches it.
    Entry& failed = m_entries[key];
    recordReader(failed);
    throw;
  }
  m_buildStack.pop_back();
  if (!value) {
    throw StateError(QStringLiteral("%1 built no value").arg(QLatin1String(name)));
  }
  Entry& built = m_entries[key];
  built.value = value;
  recordReader(built);
  return value;
}

void ServiceRegistry::disposeEntry(Entry& entry) {
  if (!entry.value) return;
  // Taking the value out first makes the entry count as unbuilt while the callback runs, and the
  // local pointer keeps the object alive until the signal has been emitted.
  std::shared_ptr<void> value = std::move(entry.value);
  entry.value.reset();
  if (entry.dispose) {
    try {
      entry.dispose(value.get());
    } catch (const std::exception& e) {
      // Logged and not rethrown, so one failing service does not stop the disposal of the rest.
      qCWarning(lcRegistry) << "Disposing" << entry.name << "failed:" << e.what();
    }
  }
  emit entryDisposed(entry.name);
}

void ServiceRegistry::invalidateKey(const EntryKey& key) {
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return;
  // The list is emptied before recursing, so a service reached twice is disposed once. If the base
  // URL lists the client and the token storage, and the storage lists the client, the client's
  // second visit finds no value and no dependents. Rebuilding records the links afresh.
  std::vector<EntryKey> dependents = std::move(it->second.dependents);
  it->second.dependents.clear();
  disposeEntry(it->second);
  for (const EntryKey& dependent : dependents) invalidateKey(dependent);
}

bool ServiceRegistry::isBuilt(const void* provider, const QString& familyKey) const {
  if (m_states.count(provider)) return true;
  auto it = m_entries.find(EntryKey{provider, familyKey});
  return it != m_entries.end() && it->second.value != nullptr;
}

// Checks the provider under all its family keys. Entries without a value do not count, so an
// override is possible again after invalidation.
void ServiceRegistry::requireNotBuilt(const void* provider, const char* name) const {
  const bool built = m_states.count(provider) > 0 ||
                     std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& kv) {
                       return kv.first.first == provider && kv.second.value != nullptr;
                     });
  if (built) {
    throw StateError(
        QStringLiteral("%1 is already built; override it before first use").arg(QLatin1String(name)));
  }
}

void ServiceRegistry::dispose() {
  if (m_disposed) return;
  // Set before the callbacks run, so a dispose function that reads a service gets a StateError and
  // cannot add entries while `built` points into the map. The destructor's later call then returns
  // at once.
  m_disposed = true;
  // A service starts building before the services it reads, so the order in which builds
  // started puts every consumer ahead of what it consumes: the watch subscription is
  // cancelled before the database closes, and the database before the HTTP client.
  std::vector<Entry*> built;
  for (auto& [key, entry] : m_entries) {
    if (entry.value) built.push_back(&entry);
  }
  std::sort(built.begin(), built.end(),
            [](const Entry* a, const Entry* b) { return a->buildStarted < b->buildStarted; });
  for (Entry* entry : built) disposeEntry(*entry);
  m_entries.clear();
}

}  // namespace kivo
