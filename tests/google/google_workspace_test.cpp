#include "features/calendar/calendar_tab_view.h"
#include "features/settings/google_oauth_consent_service.h"
#include "features/settings/google_workspace_connection_card.h"
#include "features/settings/google_workspace_notifier.h"
#include "network_test_support.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <ctime>

using namespace kivo;
using kivo::test::ApiFixture;
using kivo::test::failureAs;
using kivo::test::failureOf;
using kivo::test::Json;
using kivo::test::ScriptedResponse;

namespace {

const QString kStatus = "/v1/integrations/google/status";
const QString kConnect = "/v1/integrations/google/connect";
const QString kCalendar = "/v1/calendar/events";

Json status(bool connected) {
  Json s{{"workspace_id", "ws_a"}, {"connected", connected}};
  if (connected) {
    s["google_email"] = "sari@kivo.test";
    s["scopes"] = Json::array({"https://www.googleapis.com/auth/drive.file",
                               "https://www.googleapis.com/auth/calendar.readonly"});
    s["effective_gdrive_folder_id"] = "gdrive_ws_a";
  }
  return s;
}

QPushButton* shownButton(QWidget& view, const char* key) {
  for (QPushButton* b : view.findChildren<QPushButton*>(key)) {
    if (b->isVisibleTo(&view)) return b;
  }
  return nullptr;
}

Json eventJson(const char* id, const char* start, const char* end, int attendees) {
  return {{"id", id},
          {"title", std::string("Rapat ") + id},
          {"start_time", start},
          {"end_time", end},
          {"attendees_count", attendees}};
}

// A consent that answers after a while, with a fixed code.
class SlowConsent final : public GoogleOAuthConsentService {
public:
  explicit SlowConsent(int ms) : m_ms(ms) {}
  QCoro::Task<GoogleOAuthConsentResult> requestConsent(
      QString, std::shared_ptr<GoogleOAuthConsentControl> control) override {
    if (control && control->onConsentUrl) control->onConsentUrl(QUrl("https://consent.test/x"));
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(m_ms);
    co_await timer;
    if (control && control->isCancelled()) {
      throw GoogleOAuthConsentException("Proses menghubungkan Google dibatalkan.",
                                        GoogleOAuthConsentException::Kind::cancelledByUser);
    }
    co_return GoogleOAuthConsentResult{
        "code-1", "http://127.0.0.1:1/oauth2callback", QString(43, 'v'), {}};
  }

private:
  int m_ms;
};

struct Fixture {
  ApiFixture api;
  std::shared_ptr<GoogleWorkspaceNotifier> notifier;

  explicit Fixture(std::shared_ptr<GoogleOAuthConsentService> consent = nullptr) {
    api.signIn();
    notifier = std::make_shared<GoogleWorkspaceNotifier>(
        "ws_a", std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}),
        std::move(consent));
  }
  void settle(int statusRequests) {
    QTRY_COMPARE_WITH_TIMEOUT(api.server.countOf("GET", kStatus), statusRequests, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!notifier->state().isLoading, 10000);
  }
};

void grabTo(QWidget& widget, const QString& name) {
  const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  QTest::qWait(100);  // children added to a shown widget appear on the next turn
  QVERIFY(widget.grab().save(dir + "/" + name + ".png"));
}

}  // namespace

class GoogleWorkspaceTest final : public QObject {
  Q_OBJECT

private slots:
  void freshStateAndMissingStatusKeys() {
    Fixture f;
    QCOMPARE(f.notifier->state().status.effectiveGdriveFolderId, QString("gdrive_ws_a_zivera"));
    QVERIFY(f.notifier->state().targetAccountEmail.startsWith("user+ws_a@"));
    f.api.server.enqueue("GET", kStatus, ScriptedResponse::json(200, {{"workspace_id", "ws_a"}}));
    f.settle(1);
    QCOMPARE(f.notifier->state().status.connected, false);
    QVERIFY(f.notifier->state().status.scopes.isEmpty());
    QVERIFY(!f.notifier->state().errorMessage);
  }

  // Nothing is made up when the server fails: export, disconnect and the calendar report it.
  void failuresAreShownAsFailures() {
    Fixture f;
    f.api.server.always("GET", kStatus, ScriptedResponse::json(200, status(true)));
    f.api.server.enqueue("GET", kCalendar,
                         ScriptedResponse::apiError(404, "NOT_FOUND", "Tidak ada."));
    f.settle(1);
    QVERIFY(f.notifier->state().events.isEmpty());
    QVERIFY(f.notifier->state().errorMessage);

    f.api.server.enqueue("POST", "/v1/notes/n1/export-gdoc",
                         ScriptedResponse::apiError(404, "NOT_FOUND", "Tidak ada."));
    const auto exported =
        failureAs<KivoApiException>(failureOf(f.notifier->exportNoteToGoogleDocs("n1")));
    QVERIFY(exported && exported->status() == 404);
    QVERIFY(!f.notifier->state().lastExportResult);
    QVERIFY(f.notifier->state().errorMessage);

    f.api.server.enqueue("DELETE", "/v1/integrations/google/disconnect", ScriptedResponse::drop());
    kivo::test::waitFor(f.notifier->disconnect());
    QCOMPARE(f.notifier->state().status.connected, true);
    QVERIFY(!f.notifier->state().errorMessage.value_or(QString()).isEmpty());
  }

  // A refresh sent before a connect's exchange answers late: it must not undo the connect,
  // and the loading flag stays up while the consent still waits.
  void overlappingOperations() {
    Fixture f(std::make_shared<SlowConsent>(600));
    f.api.server.enqueue("GET", kStatus, ScriptedResponse::json(200, status(false)));
    f.settle(1);
    f.api.server.enqueue("GET", kStatus,
                         ScriptedResponse::json(200, status(false)).withDelay(1200));
    f.api.server.enqueue("POST", kConnect, ScriptedResponse::json(200, status(true)));
    f.api.server.always(
        "GET", kCalendar,
        ScriptedResponse::json(200,
                               {{"workspace_id", "ws_a"},
                                {"events", Json::array({eventJson("e1", "2035-01-01T01:00:00Z",
                                                                  "2035-01-01T02:00:00Z", 2)})}}));
    QCoro::Task<void> connecting = f.notifier->connect();
    QVERIFY(f.notifier->state().consentUrl);
    QCoro::Task<void> quick = [](GoogleWorkspaceNotifier* n) -> QCoro::Task<void> {
      co_await n->refresh();
    }(f.notifier.get());
    kivo::test::waitFor(std::move(connecting));
    QVERIFY(f.notifier->state().isLoading);  // the slow refresh still runs
    kivo::test::waitFor(std::move(quick));
    QVERIFY(!f.notifier->state().isLoading);
    QCOMPARE(f.notifier->state().status.connected, true);
    QCOMPARE(f.notifier->state().events.size(), 1);
    QVERIFY(!f.notifier->state().consentUrl);
    const Json sent = f.api.server.requestsTo("POST", kConnect).first().json();
    QCOMPARE(sent.at("scopes").size(), std::size_t{3});
  }

  void exportJoinsTheRefreshRunning() {
    Fixture f;
    f.api.server.enqueue("GET", kStatus, ScriptedResponse::json(200, status(true)).withDelay(300));
    f.api.server.always("GET", kCalendar, ScriptedResponse::json(200, {{"workspace_id", "ws_a"}}));
    f.api.server.enqueue("POST", "/v1/notes/n1/export-gdoc",
                         ScriptedResponse::json(200, {{"note_id", "n1"},
                                                      {"workspace_id", "ws_a"},
                                                      {"gdoc_id", "d1"},
                                                      {"gdoc_url", "https://docs.test/d1"}}));
    QTRY_VERIFY_WITH_TIMEOUT(f.notifier->state().isLoading, 5000);
    const ExportGoogleDocResultDto result =
        kivo::test::waitFor(f.notifier->exportNoteToGoogleDocs("n1"));
    QCOMPARE(result.gdocId, QString("d1"));
    QCOMPARE(f.api.server.countOf("GET", kStatus), 1);
  }

  void cardFollowsTheState() {
    Fixture f(std::make_shared<SlowConsent>(3000));
    GoogleWorkspaceConnectionCard card(f.notifier);
    card.resize(720, 220);
    card.show();
    f.api.server.enqueue("GET", kStatus, ScriptedResponse::json(200, status(false)));
    f.settle(1);
    auto* pill = card.findChild<QLabel*>("gws_status_pill");
    auto* toggle = card.findChild<QPushButton*>("gws_connect_toggle_button");
    QCOMPARE(pill->text(), QString("Terputus"));
    QCOMPARE(card.findChild<QLabel*>("gws_scope_line")->text(),
             QString("Scope: drive.file • Calendar • Docs"));
    grabTo(card, "gws_card_disconnected");
    toggle->click();
    QTRY_VERIFY(card.findChild<QWidget*>("gws_consent_wait")->isVisible());
    QVERIFY(!toggle->isEnabled());
    QCOMPARE(card.findChild<QLineEdit*>("gws_consent_url")->text(),
             QString("https://consent.test/x"));
    card.findChild<QPushButton*>("gws_consent_cancel_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isEnabled(), 10000);
    QVERIFY(!card.findChild<QLabel*>("gws_error_text")->isVisible());

    f.api.server.enqueue("GET", kStatus, ScriptedResponse::json(200, status(true)));
    f.api.server.always("GET", kCalendar, ScriptedResponse::json(200, {{"workspace_id", "ws_a"}}));
    kivo::test::waitFor(f.notifier->refresh());
    QCOMPARE(pill->text(), QString("Terhubung"));
    QCOMPARE(card.findChild<QLabel*>("gws_account_line")->text(),
             QString("Akun terhubung: sari@kivo.test"));
    QCOMPARE(card.findChild<QLabel*>("gws_scope_line")->text(),
             QString("Scope: drive.file • Calendar"));
    QCOMPARE(toggle->text(), QString("Putuskan"));
    grabTo(card, "gws_card_connected");
  }

  void calendarSection() {
    CalendarTabView view;
    view.resize(720, 900);
    view.show();
    CalendarTabData data;
    data.workspaceId = "ws_a";
    data.status = GoogleWorkspaceStatusDto::fromJson(status(true));
    data.events = {CalendarEventItemDto::fromJson(
                       eventJson("e1", "2026-11-15T09:00:00Z", "2026-11-15T10:00:00Z", 5)),
                   CalendarEventItemDto::fromJson(eventJson("e2", "besok", "lusa", 3))};
    LocalNoteEntity note;
    note.id = "n1";
    note.title = "Sync Mingguan";
    note.durationSec = 125;
    note.status = "ready";
    note.updatedAt = "2026-11-15T10:05:00Z";
    data.notes = {note};
    view.setData(data);
    QCOMPARE(CalendarTabView::_formatTimeRange("2026-11-15T09:00:00Z", "2026-11-15T10:00:00Z"),
             QString("16:00 - 17:00"));  // TZ is Asia/Jakarta in this test
    const auto texts = [&view](const QString& key) {
      QStringList out;
      for (QLabel* l : view.findChild<QWidget*>(key)->findChildren<QLabel*>()) out << l->text();
      return out;
    };
    QCOMPARE(texts("calendar_event_card_e1"),
             (QStringList{"Rapat e1", "16:00 - 17:00 • 5 peserta"}));
    QVERIFY(texts("calendar_event_card_e2").contains("besok - lusa • 3 peserta"));
    QVERIFY(texts("calendar_note_row_n1").contains("2m 5s • Diperbarui: 2026-11-15T10:05:00Z"));
    // Both events have ended (or cannot be read): the coming-meeting card shows its example,
    // marked as one, and records a meeting of its own.
    // The shown label of that name (a replaced section waits hidden for its deletion).
    const auto labelText = [&view](const char* key) {
      for (QLabel* l : view.findChildren<QLabel*>(key)) {
        if (l->isVisibleTo(&view)) return l->text();
      }
      return QString();
    };
    QTRY_COMPARE(labelText("calendar_upcoming_sample_badge"), QString("Contoh"));
    QCOMPARE(labelText("calendar_upcoming_title"), QString("Weekly Sync & Project Review (ws_a)"));
    QCOMPARE(labelText("calendar_upcoming_time"), QString("Hari ini • 14:00 - 15:00 WIB"));
    QSignalSpy meetingSpy(&view, &CalendarTabView::recordMeetingRequested);
    QSignalSpy eventSpy(&view, &CalendarTabView::recordEventRequested);
    shownButton(view, "calendar_record_meeting_btn")->click();
    QCOMPARE(meetingSpy.size(), 1);

    // A meeting still to come is the card's own, earliest first, and its button records it.
    const QDateTime hour = QDateTime::currentDateTimeUtc().addSecs(3600);
    const auto iso = [](const QDateTime& t) { return t.toString(Qt::ISODate).toStdString(); };
    CalendarTabData coming = data;
    coming.events << CalendarEventItemDto::fromJson(
                         eventJson("later", iso(hour.addDays(2)).c_str(),
                                   iso(hour.addDays(2).addSecs(600)).c_str(), 2))
                  << CalendarEventItemDto::fromJson(
                         eventJson("soon", iso(hour).c_str(), iso(hour.addSecs(1800)).c_str(), 4));
    view.setData(coming);
    QTRY_COMPARE(labelText("calendar_upcoming_title"), QString("Rapat soon"));
    QVERIFY(labelText("calendar_upcoming_sample_badge").isEmpty());
    const QString day = hour.toLocalTime().date() == QDate::currentDate() ? "Hari ini" : "Besok";
    QCOMPARE(labelText("calendar_upcoming_time"),
             day + " • " +
                 CalendarTabView::_formatTimeRange(QString::fromStdString(iso(hour)),
                                                   QString::fromStdString(iso(hour.addSecs(1800)))));
    shownButton(view, "calendar_record_meeting_btn")->click();
    QCOMPARE(meetingSpy.size(), 1);
    QCOMPARE(eventSpy.size(), 1);
    QCOMPARE(eventSpy.at(0).at(0).value<CalendarEventItemDto>().id, QString("soon"));
    grabTo(view, "calendar_section_coming_meeting");
    view.setData(data);
    QTRY_COMPARE(labelText("calendar_upcoming_sample_badge"), QString("Contoh"));
    grabTo(view, "calendar_section");

    data.loading = true;
    view.setData(data);
    QVERIFY(view.findChild<QProgressBar*>("calendar_events_progress"));
    QTRY_VERIFY(!view.findChild<QWidget*>("calendar_event_card_e1"));
    data.loading = false;
    data.status.connected = false;
    view.setData(data);
    QTRY_VERIFY(!view.findChild<QWidget*>("calendar_event_card_e1"));
    QVERIFY(view.findChild<QWidget*>("calendar_gws_disconnected_card"));
    QSignalSpy connectSpy(&view, &CalendarTabView::connectRequested);
    view.findChild<QPushButton*>("calendar_connect_gws_btn")->click();
    QCOMPARE(connectSpy.size(), 1);
  }
};

int main(int argc, char** argv) {
  qputenv("TZ", "Asia/Jakarta");
  tzset();
  kivo::test::prepareScratchEnvironment("GoogleWorkspaceTest");
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  GoogleWorkspaceTest tc;
  QTEST_SET_MAIN_SOURCE_PATH
  const int status = QTest::qExec(&tc, argc, argv);
  kivo::test::joinPoolThreads();
  return status;
}
#include "google_workspace_test.moc"
