// Without a secret store the session still works for the life of the process, the process is
// warned once that it will not survive a restart, and nothing waits on a store that does not
// answer.
#include "core/auth/secret_store_token_storage.h"
#include "test_support.h"

#include <QLocalServer>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace kivo;

namespace {

const AuthCredentials kSession{QStringLiteral("at-secret-token"), QStringLiteral("rt-secret-token"),
                               QStringLiteral("ws_a")};

QStringList g_authWarnings;
QtMessageHandler g_previousHandler = nullptr;

void recordAuthWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && context.category &&
      QByteArray(context.category) == QByteArrayLiteral("kivo.auth")) {
    g_authWarnings << text;
  }
  g_previousHandler(type, context, text);
}

}  // namespace

class TokenStorageFallbackTest final : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { g_previousHandler = qInstallMessageHandler(&recordAuthWarnings); }
  void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

  void withoutASessionBusTheSessionLivesInMemoryAndIsAnnouncedOnce() {
    for (const QByteArray& address : {QByteArray(), QByteArray("disabled:")}) {
      qputenv("DBUS_SESSION_BUS_ADDRESS", address);
      QVERIFY(!SecretStoreTokenStorage::sessionBusConfigured());
    }
    SecretStoreTokenStorage first(QStringLiteral("https://api.kivo.test"),
                                  kivo::test::freshScratchDir(QStringLiteral("one")));
    QSignalSpy firstLost(&first, &SecretStoreTokenStorage::persistenceLost);
    QVERIFY(!first.isPersistent());
    QVERIFY(!kivo::test::waitFor(first.read()).has_value());
    kivo::test::waitFor(first.write(kSession));
    QCOMPARE(kivo::test::waitFor(first.read()), std::optional<AuthCredentials>(kSession));
    QCOMPARE(firstLost.count(), 1);
    kivo::test::waitFor(first.clear());
    QVERIFY(!kivo::test::waitFor(first.read()).has_value());

    // A second store (another registry in the same process) says it to its own listeners but
    // does not warn the process again.
    SecretStoreTokenStorage second(QStringLiteral("https://api.kivo.test"),
                                   kivo::test::freshScratchDir(QStringLiteral("two")));
    QSignalSpy secondLost(&second, &SecretStoreTokenStorage::persistenceLost);
    kivo::test::waitFor(second.write(kSession));
    QCOMPARE(kivo::test::waitFor(second.read()), std::optional<AuthCredentials>(kSession));
    QCOMPARE(secondLost.count(), 1);

    QCOMPARE(g_authWarnings.size(), 1);
    QVERIFY2(g_authWarnings.first().contains(QStringLiteral("will not survive a restart")),
             qPrintable(g_authWarnings.first()));
    for (const QString& line : g_authWarnings)
      QVERIFY(!line.contains(QStringLiteral("secret-token")));
  }

  // A bus that takes the connection and never says a word: the store gives up after its
  // time-out and the session goes on in memory.
  void aStoreThatNeverAnswersTimesOut() {
    QLocalServer silent;
    const QString socket =
        kivo::test::freshScratchDir(QStringLiteral("bus")) + QStringLiteral("/bus");
    QVERIFY(silent.listen(socket));
    qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + socket).toUtf8());
    QVERIFY(SecretStoreTokenStorage::sessionBusConfigured());

    SecretStoreTokenStorage storage(QStringLiteral("https://api.kivo.test"),
                                    kivo::test::freshScratchDir(QStringLiteral("silent")),
                                    std::chrono::milliseconds(300));
    QSignalSpy lost(&storage, &SecretStoreTokenStorage::persistenceLost);
    QVERIFY(storage.isPersistent());
    QVERIFY(!kivo::test::waitFor(storage.read(), std::chrono::seconds(20)).has_value());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("no answer within 300 ms"));
    QVERIFY(!storage.isPersistent());
    // Decided once: what follows stays in memory and does not ask the silent bus again.
    kivo::test::waitFor(storage.write(kSession), std::chrono::seconds(2));
    QCOMPARE(kivo::test::waitFor(storage.read()), std::optional<AuthCredentials>(kSession));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(g_authWarnings.size(), 1);
  }
};

KIVO_TEST_MAIN_CORE(TokenStorageFallbackTest)
#include "token_storage_fallback_test.moc"
