#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kivo {

class ServiceRegistry;

// A lazily built, cached service. Entries read inside `build` become dependencies: when one
// of them is rebuilt, this entry is dropped and built again on its next read.
template <class T>
struct Provider {
  const char* name;
  std::function<std::shared_ptr<T>(ServiceRegistry&)> build;
  // Runs when the cached value is dropped: at teardown or when a dependency is rebuilt.
  std::function<void(T&)> dispose = {};
};

// One cached instance per key (for example one Google Workspace state per workspace id).
template <class T, class Key = QString>
struct FamilyProvider {
  const char* name;
  std::function<std::shared_ptr<T>(ServiceRegistry&, const Key&)> build;
  std::function<void(T&)> dispose = {};
};

// Notifies observers of an observable value; a plain QObject so that widgets can connect.
class ObservableNotifier final : public QObject {
  Q_OBJECT
signals:
  void changed();
};

template <class T>
class ObservableValue final {
public:
  explicit ObservableValue(T initial) : m_value(std::move(initial)) {}
  [[nodiscard]] const T& get() const { return m_value; }
  // Emits changed() only when the value really changes.
  void set(T value) {
    if (value == m_value) return;
    m_value = std::move(value);
    emit m_notifier.changed();
  }
  [[nodiscard]] ObservableNotifier* notifier() { return &m_notifier; }

private:
  T m_value;
  ObservableNotifier m_notifier;
};

template <class T>
struct StateProvider {
  const char* name;
  std::function<T()> initial;
};

// The app-wide set of long-lived services. Built empty by the entry point; each entry is
// created on first read and lives until teardown. Tests may override entries before use.
class ServiceRegistry final : public QObject {
  Q_OBJECT
public:
  ServiceRegistry();
  ~ServiceRegistry() override;
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  template <class T>
  std::shared_ptr<T> read(const Provider<T>& provider) {
    return std::static_pointer_cast<T>(readErased(
        EntryKey{&provider, {}}, provider.name,
        [&provider](ServiceRegistry& r) -> std::shared_ptr<void> {
          if (auto it = r.m_overrides.find(&provider); it != r.m_overrides.end()) {
            return it->second(r);
          }
          return erase(provider.build(r));
        },
        erasedDispose(provider.dispose)));
  }

  template <class T, class Key>
  std::shared_ptr<T> read(const FamilyProvider<T, Key>& provider, const Key& key) {
    return std::static_pointer_cast<T>(readErased(
        EntryKey{&provider, familyKeyText(key)}, provider.name,
        [&provider, key](ServiceRegistry& r) -> std::shared_ptr<void> {
          if (auto it = r.m_familyOverrides.find(&provider); it != r.m_familyOverrides.end()) {
            return it->second(r, &key);
          }
          return erase(provider.build(r, key));
        },
        erasedDispose(provider.dispose)));
  }

  template <class T>
  ObservableValue<T>& state(const StateProvider<T>& provider) {
    auto it = m_states.find(&provider);
    if (it == m_states.end()) {
      auto initial = m_stateOverrides.count(&provider)
                         ? std::static_pointer_cast<T>(m_stateOverrides.at(&provider))
                         : std::make_shared<T>(provider.initial());
      it = m_states.emplace(&provider, std::make_shared<ObservableValue<T>>(*initial)).first;
    }
    return *std::static_pointer_cast<ObservableValue<T>>(it->second);
  }

  // Replace how an entry is built. Only before the entry is first read.
  template <class T>
  void overrideProvider(const Provider<T>& provider,
                        std::function<std::shared_ptr<T>(ServiceRegistry&)> build) {
    requireNotBuilt(&provider, provider.name);
    m_overrides[&provider] = [build = std::move(build)](ServiceRegistry& r) {
      return erase(build(r));
    };
  }

  template <class T>
  void overrideValue(const Provider<T>& provider, std::shared_ptr<T> value) {
    overrideProvider<T>(provider, [value](ServiceRegistry&) { return value; });
  }

  template <class T, class Key>
  void overrideFamily(const FamilyProvider<T, Key>& provider,
                      std::function<std::shared_ptr<T>(ServiceRegistry&, const Key&)> build) {
    requireNotBuilt(&provider, provider.name);
    m_familyOverrides[&provider] = [build = std::move(build)](ServiceRegistry& r,
                                                              const void* key) {
      return erase(build(r, *static_cast<const Key*>(key)));
    };
  }

  template <class T>
  void overrideState(const StateProvider<T>& provider, T initial) {
    requireNotBuilt(&provider, provider.name);
    m_stateOverrides[&provider] = std::make_shared<T>(std::move(initial));
  }

  // Drop the cached value (disposing it) and every entry that was built from it; each is
  // built again on its next read.
  template <class T>
  void invalidate(const Provider<T>& provider) {
    invalidateKey(EntryKey{&provider, {}});
  }
  template <class T, class Key>
  void invalidate(const FamilyProvider<T, Key>& provider, const Key& key) {
    invalidateKey(EntryKey{&provider, familyKeyText(key)});
  }

  [[nodiscard]] bool isBuilt(const void* provider, const QString& familyKey = {}) const;

  // Disposes every built entry, dependents before what they depend on, otherwise in the
  // order their builds started. Runs from the destructor too; idempotent.
  void dispose();

signals:
  void entryDisposed(const QString& name);

private:
  using EntryKey = std::pair<const void*, QString>;
  using ErasedBuild = std::function<std::shared_ptr<void>(ServiceRegistry&)>;
  using ErasedDispose = std::function<void(void*)>;

  struct Entry {
    QString name;
    std::shared_ptr<void> value;
    ErasedDispose dispose;
    std::vector<EntryKey> dependents;
    quint64 buildStarted = 0;
  };

  template <class T>
  static std::shared_ptr<void> erase(std::shared_ptr<T> value) {
    return std::const_pointer_cast<std::remove_const_t<T>>(std::move(value));
  }

  template <class T>
  static ErasedDispose erasedDispose(const std::function<void(T&)>& fn) {
    if (!fn) return {};
    return [fn](void* p) { fn(*static_cast<T*>(p)); };
  }

  static QString familyKeyText(const QString& key) { return key; }
  template <class K>
  static QString familyKeyText(const K& key) {
    return QString::number(key);
  }

  std::shared_ptr<void> readErased(const EntryKey& key, const char* name, const ErasedBuild& build,
                                   ErasedDispose dispose);
  void invalidateKey(const EntryKey& key);
  void disposeEntry(Entry& entry);
  void requireNotBuilt(const void* provider, const char* name) const;

  std::map<EntryKey, Entry> m_entries;
  std::vector<EntryKey> m_buildStack;
  quint64 m_buildCounter = 0;
  bool m_disposed = false;
  std::map<const void*, ErasedBuild> m_overrides;
  std::map<const void*, std::function<std::shared_ptr<void>(ServiceRegistry&, const void*)>>
      m_familyOverrides;
  std::map<const void*, std::shared_ptr<void>> m_states;
  std::map<const void*, std::shared_ptr<void>> m_stateOverrides;
};

}  // namespace kivo
