#include "core/auth/in_memory_token_storage.h"
#include "core/network/kivo_api_client.h"
#include "dev_note_store.h"
#include "devserver_process.h"
#include "features/calendar/calendar_tab_view.h"
#include "features/settings/google_workspace_connection_card.h"
#include "features/settings/google_workspace_notifier.h"
#include "features/settings/loopback_google_oauth_consent_service.h"
#include "test_support.h"

#include <QCoro/QCoroProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace kivo;
using kivo::test::DevServerProcess;

namespace {

// Debian's interpreter: it is the one python3-websocket installs for.
constexpr const char* kPython = "/usr/bin/python3";

QJsonObject readReport(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

// The whole consent in a real browser: headless Chromium opens the dev server's consent page,
// a DevTools script clicks "Allow" or "Deny", the loopback callback page renders, and the
// connection (or the denial) shows. The export's document is then read in the browser.
class GoogleChromiumTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString scratch_;
  QString driver_;

  QString driverCommand(const QString& report, const QString& click) const {
    QStringList parts{kPython, driver_, "--report", report};
    if (!click.isEmpty()) parts << "--click" << click;
    QStringList quoted;
    for (const QString& part : parts) quoted << '"' + part + '"';
    return quoted.join(' ');
  }

  // An API client signed in to the dev server for the dev user in ws_personal.
  std::shared_ptr<KivoApiClient> signedInClient() {
    const QJsonObject session = kivo::test::mintDevSession(server_->dataDir(), "ws_personal");
    auto tokens = std::make_shared<InMemoryTokenStorage>();
    kivo::test::waitFor(tokens->write({session.value("access_token").toString(),
                                       session.value("refresh_token").toString(), "ws_personal"}));
    return std::make_shared<KivoApiClient>(server_->baseUrl().toString(),
                                           std::make_shared<QNetworkAccessManager>(), tokens);
  }

private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("chromium").isEmpty()) {
      QSKIP("chromium is not installed (scripts/setup installs Debian's chromium)");
    }
    QProcess probe;
    probe.start(kPython, {"-c", "import websocket"});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0) {
      QSKIP("python3-websocket is not installed (scripts/setup installs it)");
    }
    driver_ = QFINDTESTDATA("chromium_consent.py");
    scratch_ = kivo::test::freshScratchDir("google_chromium");
    server_ = std::make_unique<DevServerProcess>(
        scratch_ + "/data",
        QStringList{"--auto-claim", "--calendar", QFINDTESTDATA("meetings.ics")});
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
  }

  // Deny first, through the card: the denial is what the card shows.
  void denyShowsOnTheCard() {
    const QString report = scratch_ + "/deny.json";
    auto driver = std::make_shared<QProcess>();
    LoopbackGoogleOAuthConsentService::Options options;
    // Longer than the driver's own deadline, so a slow browser start ends in its report.
    options.consentTimeout = std::chrono::seconds(200);
    options.urlOpener = [driver,
                         command = driverCommand(report, "deny")](QUrl url) -> QCoro::Task<void> {
      QStringList parts = QProcess::splitCommand(command);
      const QString program = parts.takeFirst();
      driver->setProcessChannelMode(QProcess::ForwardedChannels);
      driver->start(program, parts << url.toString(QUrl::FullyEncoded));
      co_await qCoro(*driver).waitForStarted();
    };
    const auto api = signedInClient();
    auto notifier = std::make_shared<GoogleWorkspaceNotifier>(
        "ws_personal", api, std::make_shared<LoopbackGoogleOAuthConsentService>(api, options));
    GoogleWorkspaceConnectionCard card(notifier);
    card.resize(640, 240);
    card.show();
    auto* toggle = card.findChild<QPushButton*>("gws_connect_toggle_button");
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isEnabled(), 20000);
    QCOMPARE(toggle->text(), QString("Hubungkan"));
    toggle->click();
    auto* error = card.findChild<QLabel*>("gws_error_text");
    QTRY_COMPARE_WITH_TIMEOUT(
        error->text(), QString("Google menolak atau membatalkan consent (access_denied)."), 220000);
    QCOMPARE(card.findChild<QLabel*>("gws_status_pill")->text(), QString("Terputus"));
    QVERIFY(driver->waitForFinished(60000));
    QCOMPARE(driver->exitCode(), 0);
    const QJsonObject page = readReport(report);
    QCOMPARE(page.value("path").toString(), QString("/oauth2callback"));
    QVERIFY2(page.value("text").toString().contains("Proses menghubungkan Google dibatalkan."),
             qPrintable(page.value("text").toString()));
  }

  // Allow, through kivo-cli: it pairs (the dev server claims for the dev user), runs the same
  // consent headless and reports the connection.
  void allowConnectsThroughTheCli() {
    const QString report = scratch_ + "/allow.json";
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", scratch_ + "/cli-data");
    env.insert("XDG_CONFIG_HOME", scratch_ + "/cli-config");
    cli.setProcessEnvironment(env);
    cli.start(KIVO_CLI_PATH, {"--api-base-url", server_->baseUrl().toString(), "google", "connect",
                              "--workspace", "ws_personal", "--pair", "--timeout-sec", "200",
                              "--open-with", driverCommand(report, "allow")});
    QVERIFY(cli.waitForFinished(260000));
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == 0, err.constData());
    const QJsonObject status = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    QCOMPARE(status.value("connected").toBool(), true);
    QVERIFY(!status.value("google_email").toString().isEmpty());
    const QJsonObject page = readReport(report);
    QCOMPARE(page.value("path").toString(), QString("/oauth2callback"));
    QVERIFY2(page.value("text").toString().contains(
                 "Google berhasil terhubung. Silakan kembali ke aplikasi Kivo AI."),
             qPrintable(page.value("text").toString()));
    // Nothing secret in what the tool says about the run.
    QVERIFY(!err.contains("code_verifier") && !err.contains("code="));
  }

  // Once connected, the Calendar section lists the account's coming meetings from the
  // server's calendar file, earliest first (the past one and nothing made up).
  void calendarSectionListsTheComingMeetingsInStartOrder() {
    auto notifier =
        std::make_shared<GoogleWorkspaceNotifier>("ws_personal", signedInClient(), nullptr);
    QWidget host;
    CalendarTabView* section = createCalendarSection(notifier, "ws_personal", &host);
    host.resize(900, 1400);
    section->resize(900, 1400);
    host.show();
    kivo::test::waitFor(notifier->refresh());
    const auto titlesInOrder = [&] {
      QList<QPair<int, QString>> cards;
      for (QWidget* card : section->findChildren<QWidget*>()) {
        if (!card->objectName().startsWith("calendar_event_card_") || !card->isVisible()) continue;
        const QList<QLabel*> labels = card->findChildren<QLabel*>();
        if (labels.isEmpty()) continue;
        cards.append({card->mapTo(section, QPoint(0, 0)).y(), labels.first()->text()});
      }
      std::sort(cards.begin(), cards.end());
      QStringList titles;
      for (const auto& card : cards) titles << card.second;
      return titles;
    };
    QTRY_COMPARE_WITH_TIMEOUT(titlesInOrder().size(), 3, 20000);
    const QStringList titles = titlesInOrder();
    QVERIFY2(titles.at(0).startsWith("Standup Tim Platform"), qPrintable(titles.join(" | ")));
    QCOMPARE(titles.at(1), QString("Review Anggaran, Q4"));
    QCOMPARE(titles.at(2), QString("Offsite Perencanaan"));
    QVERIFY(!titles.join(" ").contains("sudah lewat"));
  }

  void exportedDocumentOpensInTheBrowser() {
    const auto api = signedInClient();
    const QJsonObject created =
        QJsonDocument::fromJson(
            kivo::test::sendHttp(
                server_->baseUrl(), "POST", "/v1/notes",
                kivo::test::mintDevSession(server_->dataDir(), "ws_personal")
                    .value("access_token")
                    .toString(),
                R"({"workspace_id":"ws_personal","title":"Rapat Ekspor","source_checksum":")" +
                    QByteArray(64, 'b') +
                    R"(","content_type":"audio/mp4","audio_size_bytes":1000,"duration_sec":5,"original_duration_sec":5})")
                .body)
            .object();
    const QString noteId = created.value("note_id").toString();
    QVERIFY(!noteId.isEmpty());
    kivo::devserver::NoteStore(server_->dataDir().toStdString())
        .setSummary(noteId.toStdString(), "Ringkasan rapat ekspor untuk browser.", "{}", {},
                    "dev_local");
    GoogleWorkspaceNotifier notifier("ws_personal", api, nullptr);
    const ExportGoogleDocResultDto result =
        kivo::test::waitFor(notifier.exportNoteToGoogleDocs(noteId));
    const QString report = scratch_ + "/doc.json";
    QProcess driver;
    QStringList parts = QProcess::splitCommand(driverCommand(report, {}));
    const QString program = parts.takeFirst();
    driver.start(program, parts << result.gdocUrl);
    QVERIFY(driver.waitForFinished(200000));
    QCOMPARE(driver.exitCode(), 0);
    QVERIFY2(readReport(report).value("text").toString().contains(
                 "Ringkasan rapat ekspor untuk browser."),
             qPrintable(readReport(report).value("text").toString()));
  }
};

KIVO_TEST_MAIN_GUI(GoogleChromiumTest)
#include "google_chromium_test.moc"
