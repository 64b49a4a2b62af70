// The session in a real Secret Service (gnome-keyring on a private D-Bus session): it survives
// a restart of the storage, of the registry and of kivo-cli; it is one JSON secret per server
// and data folder; signing out removes it.
#include "core/auth/secret_store_token_storage.h"
#include "cli/cli_test_harness.h"
#include "core/models/pairing_models.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "devserver/devserver_process.h"
#include "features/pairing/pkce_pairing_service.h"
#include "secret_service_fixture.h"
#include "test_support.h"

#include <QCoro/QCoroSignal>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <qt6keychain/keychain.h>
#include <nlohmann/json.hpp>

#include <memory>

using namespace kivo;
using kivo::test::SecretServiceFixture;

namespace {

const QString kServer = QStringLiteral("https://api.kivo.test");
const QString kOtherServer = QStringLiteral("https://staging.kivo.test");

const AuthCredentials kSession{QStringLiteral("at-1"), QStringLiteral("rt-1"),
                               QStringLiteral("ws_a")};

std::optional<AuthCredentials> readFresh(const QString& server, const QString& dataDir) {
  SecretStoreTokenStorage storage(server, dataDir);
  return kivo::test::waitFor(storage.read());
}

// The raw secret under our service name, read past the storage.
QCoro::Task<std::optional<QByteArray>> rawSecret(QString key) {
  auto* job =
      new QKeychain::ReadPasswordJob(QString::fromLatin1(SecretStoreTokenStorage::kServiceName));
  job->setAutoDelete(false);
  job->setKey(key);
  job->start();
  co_await qCoro(job, &QKeychain::Job::finished);
  std::optional<QByteArray> data;
  if (job->error() == QKeychain::NoError) data = job->binaryData();
  job->deleteLater();
  co_return data;
}

QCoro::Task<bool> writeRawSecret(QString key, QByteArray data) {
  auto* job =
      new QKeychain::WritePasswordJob(QString::fromLatin1(SecretStoreTokenStorage::kServiceName));
  job->setAutoDelete(false);
  job->setKey(key);
  job->setBinaryData(data);
  job->start();
  co_await qCoro(job, &QKeychain::Job::finished);
  const bool ok = job->error() == QKeychain::NoError;
  job->deleteLater();
  co_return ok;
}

}  // namespace

class SecretStoreTokenStorageTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<SecretServiceFixture> secrets_;
  QString dataDir_;
  QString otherDataDir_;

private slots:
  void initTestCase() {
    secrets_ = std::make_unique<SecretServiceFixture>();
    QString error;
    // CI installs gnome-keyring: a machine without a working one fails here, it does not skip.
    QVERIFY2(secrets_->start(&error), qPrintable(error));
    secrets_->useInThisProcess();
    dataDir_ = kivo::test::freshScratchDir(QStringLiteral("data_one"));
    otherDataDir_ = kivo::test::freshScratchDir(QStringLiteral("data_two"));
  }

  void cleanupTestCase() { secrets_.reset(); }

  void sessionSurvivesARestartUntilCleared() {
    {
      SecretStoreTokenStorage first(kServer, dataDir_);
      QSignalSpy lost(&first, &SecretStoreTokenStorage::persistenceLost);
      QVERIFY(!kivo::test::waitFor(first.read()).has_value());
      kivo::test::waitFor(first.write(kSession));
      QVERIFY(first.isPersistent());
      QCOMPARE(lost.count(), 0);
    }
    // A new object reads the store again, as the next start of the app does; readers that
    // come while it loads (the home screen's loaders do) wait for that one load.
    QCOMPARE(readFresh(kServer, dataDir_), std::optional<AuthCredentials>(kSession));
    {
      SecretStoreTokenStorage restarted(kServer, dataDir_);
      QSignalSpy settled(&restarted, &SecretStoreTokenStorage::loadSettled);
      auto firstRead = restarted.read();
      auto secondRead = restarted.read();
      QCOMPARE(kivo::test::waitFor(std::move(secondRead)),
               std::optional<AuthCredentials>(kSession));
      QCOMPARE(kivo::test::waitFor(std::move(firstRead)), std::optional<AuthCredentials>(kSession));
      QCOMPARE(settled.count(), 1);
    }

    const AuthCredentials renewed{QStringLiteral("at-2"), QStringLiteral("rt-2"),
                                  QStringLiteral("ws_a")};
    {
      SecretStoreTokenStorage second(kServer, dataDir_);
      kivo::test::waitFor(second.write(renewed));
    }
    QCOMPARE(readFresh(kServer, dataDir_), std::optional<AuthCredentials>(renewed));

    {
      SecretStoreTokenStorage third(kServer, dataDir_);
      QVERIFY(kivo::test::waitFor(third.read()).has_value());
      kivo::test::waitFor(third.clear());
      QVERIFY(!kivo::test::waitFor(third.read()).has_value());
    }
    QVERIFY(!readFresh(kServer, dataDir_).has_value());
  }

  void entriesAreSeparatedByServerAndDataFolder() {
    const AuthCredentials staging{QStringLiteral("at-staging"), QStringLiteral("rt-staging"),
                                  QStringLiteral("ws_s")};
    const AuthCredentials scratch{QStringLiteral("at-scratch"), QStringLiteral("rt-scratch"), {}};
    {
      SecretStoreTokenStorage main(kServer, dataDir_);
      kivo::test::waitFor(main.write(kSession));
    }
    QVERIFY(!readFresh(kOtherServer, dataDir_).has_value());
    QVERIFY(!readFresh(kServer, otherDataDir_).has_value());
    {
      SecretStoreTokenStorage other(kOtherServer, dataDir_);
      kivo::test::waitFor(other.write(staging));
      SecretStoreTokenStorage elsewhere(kServer, otherDataDir_);
      kivo::test::waitFor(elsewhere.write(scratch));
    }
    QCOMPARE(readFresh(kServer, dataDir_), std::optional<AuthCredentials>(kSession));
    QCOMPARE(readFresh(kOtherServer, dataDir_), std::optional<AuthCredentials>(staging));
    QCOMPARE(readFresh(kServer, otherDataDir_), std::optional<AuthCredentials>(scratch));
    // The API client treats a trailing "/" as the same server, and so does the store.
    QCOMPARE(readFresh(kServer + QLatin1Char('/'), dataDir_ + QStringLiteral("/./")),
             std::optional<AuthCredentials>(kSession));

    // Signing out of one server leaves the others signed in.
    {
      SecretStoreTokenStorage other(kOtherServer, dataDir_);
      kivo::test::waitFor(other.clear());
    }
    QVERIFY(!readFresh(kOtherServer, dataDir_).has_value());
    QCOMPARE(readFresh(kServer, dataDir_), std::optional<AuthCredentials>(kSession));
    for (const auto& [server, dir] :
         {std::pair(kServer, dataDir_), std::pair(kServer, otherDataDir_)}) {
      SecretStoreTokenStorage storage(server, dir);
      kivo::test::waitFor(storage.clear());
    }
  }

  // One JSON secret under "Kivo AI"; a secret there that is not ours reads as no session.
  void secretIsOneJsonValueAndForeignValuesAreIgnored() {
    const QString key = SecretStoreTokenStorage::entryKey(kServer, dataDir_);
    {
      SecretStoreTokenStorage storage(kServer, dataDir_);
      kivo::test::waitFor(storage.write(kSession));
    }
    const std::optional<QByteArray> raw = kivo::test::waitFor(rawSecret(key));
    QVERIFY(raw.has_value());
    const auto json = nlohmann::json::parse(raw->toStdString());
    QCOMPARE(QString::fromStdString(json.at("access_token")), kSession.accessToken);
    QCOMPARE(QString::fromStdString(json.at("refresh_token")), kSession.refreshToken);
    QCOMPARE(QString::fromStdString(json.at("workspace_id")), kSession.workspaceId);

    for (const QByteArray& foreign :
         {QByteArray("not json"), QByteArray("[1,2]"), QByteArray(R"({"access_token":5})"),
          QByteArray(SecretStoreTokenStorage::kMaxSecretBytes + 1, ' ')}) {
      QVERIFY(kivo::test::waitFor(writeRawSecret(key, foreign)));
      SecretStoreTokenStorage storage(kServer, dataDir_);
      QVERIFY(!kivo::test::waitFor(storage.read()).has_value());
      // Unreadable is not unreachable: the store still keeps what is written next.
      QVERIFY(storage.isPersistent());
    }
    SecretStoreTokenStorage storage(kServer, dataDir_);
    kivo::test::waitFor(storage.clear());
  }

  // Pairing against the dev server stores the session; a registry built anew (the app's next
  // start) is signed in without pairing, kivo-cli run afterwards finds the same session and
  // signs out with it, and the registry after that is signed out.
  void pairedSessionOutlivesTheRegistryAndReachesKivoCli() {
    const QString serverData = kivo::test::freshScratchDir(QStringLiteral("devserver"));
    kivo::test::DevServerProcess server(serverData);
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const QString baseUrl = server.baseUrl().toString();
    const auto makeRegistry = [&] {
      auto registry = std::make_unique<ServiceRegistry>();
      registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(baseUrl));
      return registry;
    };

    {
      auto registry = makeRegistry();
      auto api = registry->read(kivoApiClientProvider);
      const PkcePairingPair pair = PkcePairingService{}.generatePkcePair();
      const QrPairingSessionResponse session =
          kivo::test::waitFor(api->createQrPairingSession(pair.codeChallenge));
      QProcess claim;
      claim.start(QStringLiteral(KIVO_DEVSERVER_PATH),
                  {QStringLiteral("claim"), session.buildQrUri(pair.codeChallenge),
                   QStringLiteral("--workspace"), QStringLiteral("ws_personal"),
                   QStringLiteral("--server"), baseUrl, QStringLiteral("--data"), serverData});
      QVERIFY(claim.waitForFinished(30000));
      QVERIFY2(claim.exitCode() == 0, claim.readAllStandardError().constData());
      const QrPairingPollResponse poll =
          kivo::test::waitFor(api->pollQrPairingSession(pair.codeVerifier, session.sessionId));
      QCOMPARE(poll.status, QrPairingStatus::claimed);
      QVERIFY(registry->read(tokenStorageProvider)->isPersistent());
      registry->dispose();
    }

    {
      auto registry = makeRegistry();
      const auto stored = kivo::test::waitFor(registry->read(tokenStorageProvider)->read());
      QVERIFY(stored.has_value());
      QCOMPARE(stored->workspaceId, QStringLiteral("ws_personal"));
      // An authorised call the dev server accepts only with the paired session's token.
      const QList<NoteRecordDto> notes = kivo::test::waitFor(
          registry->read(kivoApiClientProvider)->listNotes(QStringLiteral("ws_personal")));
      QVERIFY(notes.isEmpty());
      registry->dispose();
    }

    // kivo-cli shares the app's data folder (XDG_DATA_HOME) and server, so the same entry.
    QProcessEnvironment env = secrets_->environment();
    const kivo::test::CliResult unpair = kivo::test::runCli(
        {QStringLiteral("--api-base-url"), baseUrl, QStringLiteral("unpair")}, {env});
    QVERIFY2(unpair.exitCode == 0, qPrintable(unpair.err));
    QCOMPARE(unpair.json().value("signed_out", false), true);
    QVERIFY2(!unpair.err.contains(QStringLiteral("will not survive")), qPrintable(unpair.err));

    auto registry = makeRegistry();
    QVERIFY(!kivo::test::waitFor(registry->read(tokenStorageProvider)->read()).has_value());
    registry->dispose();
  }
};

KIVO_TEST_MAIN_CORE(SecretStoreTokenStorageTest)
#include "secret_store_token_storage_test.moc"
