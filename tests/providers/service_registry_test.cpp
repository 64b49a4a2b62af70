/*
 * Checks when ServiceRegistry builds, shares, rebuilds and disposes its entries. The test
 * providers write their names to a Log when they build and, where they have a dispose callback,
 * when they are disposed; the slots then compare those lists with the expected order. The builders
 * reach the log through g_log, so init() has to point it at a fresh Log before anything is read.
 * The last two slots turn to observable state and to the application's own providers.
 */
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace kivo;

namespace {

// A small graph of test entries: consumer reads a and b; b reads a.
struct Log {
  QStringList built;
  QStringList disposed;
};
// Global because the providers below are constants at namespace level and their callbacks have no
// parameter for a log. make() and logDispose() dereference it unchecked.
Log* g_log = nullptr;

// The links hold what a builder read, which lets a test compare instances by address.
struct Named {
  QString name;
  std::shared_ptr<Named> left, right;
};

// The arguments are evaluated before the call, so dependencies have logged their names by the time
// this one does.
std::shared_ptr<Named> make(const QString& name, std::shared_ptr<Named> l = {},
                            std::shared_ptr<Named> r = {}) {
  g_log->built << name;
  return std::make_shared<Named>(Named{name, std::move(l), std::move(r)});
}
void logDispose(Named& n) { g_log->disposed << n.name; }

const Provider<Named> aProvider{"a", [](ServiceRegistry&) { return make("a"); }, logDispose};
const Provider<Named> bProvider{"b", [](ServiceRegistry& r) { return make("b", r.read(aProvider)); },
                                logDispose};
// b is read first and pulls in a, so the build order is a, b, consumer. b ends up in left and a in
// right.
const Provider<Named> consumerProvider{"consumer",
                                       [](ServiceRegistry& r) {
                                         auto b = r.read(bProvider);
                                         auto a = r.read(aProvider);
                                         return make("consumer", b, a);
                                       },
                                       logDispose};

// The shape of the app's start: the watch service pulls in the sync engine, which reads the
// database and then the API client over the HTTP client; recovery reads the database later.
const Provider<Named> httpProvider{"http", [](ServiceRegistry&) { return make("http"); }, logDispose};
const Provider<Named> databaseProvider{"database", [](ServiceRegistry&) { return make("database"); },
                                       logDispose};
// Has no dispose callback, and neither have sync and recovery, so these names cannot appear in the
// disposed list.
const Provider<Named> apiProvider{"api", [](ServiceRegistry& r) { return make("api", r.read(httpProvider)); }};
const Provider<Named> syncProvider{"sync",
                                   [](ServiceRegistry& r) {
                                     auto db = r.read(databaseProvider);
                                     auto api = r.read(apiProvider);
                                     return make("sync", db, api);
                                   }};
const Provider<Named> watchProvider{"watch", [](ServiceRegistry& r) { return make("watch", r.read(syncProvider)); },
                                    logDispose};
const Provider<Named> recoveryProvider{"recovery",
                                       [](ServiceRegistry& r) { return make("recovery", r.read(databaseProvider)); }};
const Provider<Named> standaloneProvider{"standalone", [](ServiceRegistry&) { return make("standalone"); },
                                         logDispose};
extern const Provider<Named> loopProvider;
// The shortest possible cycle: the builder asks for the entry that is still being built.
const Provider<Named> loopProvider{"loop", [](ServiceRegistry& r) { return make("loop", r.read(loopProvider)); }};
const FamilyProvider<Named> perWorkspaceProvider{
    "perWorkspace", [](ServiceRegistry& r, const QString& ws) { return make("ws:" + ws, r.read(aProvider)); },
    logDispose};

}  // namespace

class ServiceRegistryTest : public QObject {
  Q_OBJECT
  Log m_log;
private slots:
  // Qt Test calls this before each test function, so names logged by one test do not leak into the
  // next.
  void init() {
    m_log = {};
    g_log = &m_log;
  }

  void entriesAreLazyAndCached() {
    ServiceRegistry r;
    QVERIFY(m_log.built.isEmpty());
    auto first = r.read(consumerProvider);
    auto again = r.read(consumerProvider);
    QCOMPARE(first.get(), again.get());
    // a appears once although both b and consumer read it.
    QCOMPARE(m_log.built, QStringList({"a", "b", "consumer"}));
    QCOMPARE(first->left->left.get(), first->right.get());  // one shared a
  }

  void rebuildingAnEntryRebuildsItsDependents() {
    ServiceRegistry r;
    auto consumer = r.read(consumerProvider);
    auto standalone = r.read(standaloneProvider);
    r.invalidate(aProvider);
    // Invalidation works from the changed entry outwards, a before its readers, which is the
    // reverse of the order at teardown.
    QCOMPARE(m_log.disposed, QStringList({"a", "b", "consumer"}));
    auto rebuilt = r.read(consumerProvider);
    // The old consumer is still held here, so its memory cannot be reused and a different address
    // proves a new object.
    QVERIFY(rebuilt.get() != consumer.get());
    QVERIFY(rebuilt->right.get() != consumer->right.get());
    QCOMPARE(r.read(standaloneProvider).get(), standalone.get());  // untouched
    // Invalidating a leaf leaves what it reads alone.
    m_log.disposed.clear();
    r.invalidate(consumerProvider);
    QCOMPARE(m_log.disposed, QStringList({"consumer"}));
    QCOMPARE(r.read(bProvider).get(), rebuilt->left.get());
  }

  void teardownDisposesConsumersFirstOnce() {
    auto r = std::make_unique<ServiceRegistry>();
    QSignalSpy spy(r.get(), &ServiceRegistry::entryDisposed);
    r->read(consumerProvider);
    r->read(standaloneProvider);
    r->dispose();
    // Not simply the build order reversed, which would put standalone first. What counts is that a
    // reader goes before the entries it read.
    QCOMPARE(m_log.disposed, QStringList({"consumer", "b", "a", "standalone"}));
    QCOMPARE(spy.count(), 4);
    r.reset();  // the destructor does not dispose again
    QCOMPARE(m_log.disposed.size(), 4);
    ServiceRegistry gone;
    gone.dispose();
    // Reading after dispose() throws even for an entry that was never built.
    QVERIFY_THROWS_EXCEPTION(StateError, gone.read(aProvider));
  }

  // watch leads through sync to database, and then through api to http; recovery reads the
  // database afterwards. That late reader must not move the database ahead of watch or behind
  // http.
  void teardownCancelsWatchThenClosesDatabaseThenHttp() {
    ServiceRegistry r;
    r.read(watchProvider);
    r.read(recoveryProvider);
    r.dispose();
    QCOMPARE(m_log.disposed, QStringList({"watch", "database", "http"}));
  }

  void familyHasOneInstancePerKey() {
    ServiceRegistry r;
    auto personal = r.read(perWorkspaceProvider, QStringLiteral("ws_personal"));
    auto office = r.read(perWorkspaceProvider, QStringLiteral("ws_office"));
    QVERIFY(personal.get() != office.get());
    QCOMPARE(r.read(perWorkspaceProvider, QStringLiteral("ws_personal")).get(), personal.get());
    QCOMPARE(personal->left.get(), office->left.get());
    r.invalidate(perWorkspaceProvider, QStringLiteral("ws_office"));
    QCOMPARE(m_log.disposed, QStringList({"ws:ws_office"}));
    r.invalidate(aProvider);  // both keys were built from a
    // ws_office is not listed twice, because it had been dropped before a was invalidated and was
    // not read again.
    QCOMPARE(m_log.disposed, QStringList({"ws:ws_office", "a", "ws:ws_personal"}));
  }

  void overridesReplaceBuildsBeforeFirstUse() {
    ServiceRegistry r;
    r.overrideValue(aProvider, std::make_shared<Named>(Named{"fake a", {}, {}}));
    r.overrideFamily(perWorkspaceProvider, std::function<std::shared_ptr<Named>(ServiceRegistry&, const QString&)>(
                                               [](ServiceRegistry&, const QString& ws) {
                                                 return std::make_shared<Named>(Named{"fake " + ws, {}, {}});
                                               }));
    QCOMPARE(r.read(bProvider)->left->name, QStringLiteral("fake a"));
    QCOMPARE(r.read(perWorkspaceProvider, QStringLiteral("x"))->name, QStringLiteral("fake x"));
    // a was never read directly, but building b used it, and that is enough to make a later
    // override fail.
    QVERIFY_THROWS_EXCEPTION(StateError, r.overrideValue(aProvider, std::make_shared<Named>()));
  }

  void circularDependencyFailsClearly() {
    ServiceRegistry r;
    QVERIFY_THROWS_EXCEPTION(StateError, r.read(loopProvider));
  }

  // A change is signalled when the value differs: two equal calls to set() give one signal, and
  // clearing the value gives the second.
  void observableValues() {
    ServiceRegistry r;
    auto& active = r.state(activeWorkspaceIdProvider);
    QCOMPARE(active.get(), std::optional<QString>(QStringLiteral("ws_personal")));
    QCOMPARE(r.state(selectedNoteIdProvider).get(), std::optional<QString>());
    QSignalSpy spy(active.notifier(), &ObservableNotifier::changed);
    active.set(QStringLiteral("ws_office"));
    active.set(QStringLiteral("ws_office"));  // same value: no signal
    QCOMPARE(spy.count(), 1);
    QCOMPARE(r.state(activeWorkspaceIdProvider).get(), std::optional<QString>(QStringLiteral("ws_office")));
    active.set(std::nullopt);
    QCOMPARE(spy.count(), 2);

    ServiceRegistry overridden;
    // The override is made in a new registry before its first state() call for this provider.
    overridden.overrideState(selectedNoteIdProvider, std::optional<QString>(QStringLiteral("n1")));
    QCOMPARE(overridden.state(selectedNoteIdProvider).get(), std::optional<QString>(QStringLiteral("n1")));
  }

  void productionEntries() {
    ServiceRegistry r;
    QVERIFY(r.read(apiBaseUrlProvider)->startsWith(QStringLiteral("http")));
    auto http = r.read(httpClientProvider);
    QCOMPARE(r.read(httpClientProvider).get(), http.get());
    // Asks about the entry without building it, and shows that creating the HTTP client does not
    // open the local database.
    QVERIFY(!r.isBuilt(&localDatabaseProvider));
    r.dispose();
    // The shared pointer taken above keeps the client alive after dispose(), so its property can
    // still be read.
    QVERIFY(http->property("kivo_closed").toBool());
  }
};

KIVO_TEST_MAIN_CORE(ServiceRegistryTest)
#include "service_registry_test.moc"
