#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>
#include <memory>

#include "dev_icalendar.h"
#include "dev_note_store.h"
#include "dev_object_store.h"
#include "dev_tokens.h"
#include "devserver_process.h"
#include "test_support.h"

using kivo::test::DevServerProcess;
using kivo::test::HttpAnswer;
using kivo::test::HttpHeaders;
using kivo::test::sendHttp;
using kivo::test::sendRaw;
using kivo::test::verifyErrorBody;

namespace {

QJsonObject jsonOf(const HttpAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray headerOf(const HttpAnswer& answer, const QByteArray& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

struct Pkce {
  QString verifier;
  QString challenge;
};

Pkce freshPkce() {
  const std::string verifier = kivo::devserver::newOpaqueToken();
  return {QString::fromStdString(verifier),
          QString::fromStdString(kivo::devserver::pkceS256Challenge(verifier))};
}

constexpr const char* kRedirect = "http://127.0.0.1:45871/oauth2callback";
constexpr const char* kState = "c3RhdGUtb2YtdGhpcy1mbG93";

}  // namespace

// Google's side of a workspace connection as the dev server plays it: consent page, one-use
// codes bound to the loopback redirect and PKCE, status, export and calendar.
class DevServerGoogleTest final : public QObject {
  Q_OBJECT

  std::unique_ptr<DevServerProcess> server_;
  QString token_;

  HttpAnswer call(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
    return sendHttp(server_->baseUrl(), method, path, token_, body);
  }

  HttpAnswer oauthStart(const QJsonObject& overrides, const Pkce& pkce) {
    QJsonObject body{{"workspace_id", "ws_personal"},
                     {"redirect_uri", kRedirect},
                     {"code_challenge", pkce.challenge},
                     {"state", kState},
                     {"scopes", QJsonArray{}}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) body[it.key()] = it.value();
    return call("POST", "/v1/integrations/google/oauth-start", compact(body));
  }

  // Starts a flow and answers its consent page; returns the callback URL the browser is sent to.
  QUrl consentAnswer(const Pkce& pkce, const char* decision) {
    const HttpAnswer started = oauthStart({}, pkce);
    if (started.status != 200) return {};
    const QUrl consent(jsonOf(started).value("authorization_url").toString());
    const QString flow = QUrlQuery(consent).queryItemValue("flow");
    const QByteArray form = "flow=" + flow.toLatin1() + "&decision=" + decision;
    const HttpAnswer answered = sendRaw(consent.adjusted(QUrl::RemoveQuery), "POST", form,
                                        {{"Content-Type", "application/x-www-form-urlencoded"}});
    if (answered.status != 303) return {};
    return QUrl(QString::fromLatin1(headerOf(answered, "Location")));
  }

  HttpAnswer connectWith(const QString& code, const QString& verifier,
                         const QString& redirect = kRedirect,
                         const QString& workspace = "ws_personal") {
    const QJsonObject body{{"workspace_id", workspace},
                           {"code", code},
                           {"redirect_uri", redirect},
                           {"code_verifier", verifier},
                           {"scopes", QJsonArray{}}};
    return call("POST", "/v1/integrations/google/connect", compact(body));
  }

private slots:
  void initTestCase() {
    const QString dir = kivo::test::freshScratchDir("devserver_google");
    server_ = std::make_unique<DevServerProcess>(
        dir + "/data", QStringList{"--calendar", QFINDTESTDATA("meetings.ics")});
    QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
    token_ = kivo::test::mintDevSession(server_->dataDir(), "ws_personal")
                 .value("access_token")
                 .toString();
    QVERIFY(!token_.isEmpty());
  }

  void oauthStartRefusesWhatIsNotALoopbackConsent_data() {
    QTest::addColumn<QJsonObject>("overrides");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("https redirect")
        << QJsonObject{{"redirect_uri", "https://127.0.0.1:4000/oauth2callback"}} << 400
        << "BAD_REQUEST";
    QTest::newRow("localhost name")
        << QJsonObject{{"redirect_uri", "http://localhost:4000/oauth2callback"}} << 400
        << "BAD_REQUEST";
    QTest::newRow("other path") << QJsonObject{{"redirect_uri", "http://127.0.0.1:4000/steal"}}
                                << 400 << "BAD_REQUEST";
    QTest::newRow("port past 65535")
        << QJsonObject{{"redirect_uri", "http://127.0.0.1:70000/oauth2callback"}} << 400
        << "BAD_REQUEST";
    QTest::newRow("plain challenge")
        << QJsonObject{{"code_challenge", "too-short"}} << 400 << "BAD_REQUEST";
    QTest::newRow("short state") << QJsonObject{{"state", "abc"}} << 400 << "BAD_REQUEST";
    QTest::newRow("another workspace")
        << QJsonObject{{"workspace_id", "ws_office"}} << 403 << "TENANT_MISMATCH";
  }
  void oauthStartRefusesWhatIsNotALoopbackConsent() {
    QFETCH(QJsonObject, overrides);
    QFETCH(int, status);
    QFETCH(QString, code);
    const HttpAnswer answer = oauthStart(overrides, freshPkce());
    QCOMPARE(answer.status, status);
    verifyErrorBody(answer, code);
  }

  // The consent URL carries what the client asked for, so the client can check it; the page
  // itself answers only to its flow id, and cannot be framed or run scripts.
  void consentPageOffersAllowAndDeny() {
    const Pkce pkce = freshPkce();
    const HttpAnswer started = oauthStart({}, pkce);
    QCOMPARE(started.status, 200);
    const QJsonObject start = jsonOf(started);
    QCOMPARE(start.value("redirect_uri").toString(), QString(kRedirect));
    QCOMPARE(start.value("state").toString(), QString(kState));
    QCOMPARE(start.value("scopes").toArray().size(), 3);
    const QUrl consent(start.value("authorization_url").toString());
    const QUrlQuery query(consent);
    QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), QString(kRedirect));
    QCOMPARE(query.queryItemValue("state"), QString(kState));
    QCOMPARE(query.queryItemValue("code_challenge"), pkce.challenge);
    QCOMPARE(query.queryItemValue("code_challenge_method"), QString("S256"));

    const HttpAnswer page = sendRaw(consent, "GET", {}, {});
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("id=\"allow\"") && page.body.contains(">Allow<"));
    QVERIFY(page.body.contains("id=\"deny\"") && page.body.contains(">Deny<"));
    QVERIFY(headerOf(page, "Content-Security-Policy").contains("frame-ancestors 'none'"));
    QCOMPARE(headerOf(page, "X-Frame-Options"), QByteArray("DENY"));

    QUrl forged = consent;
    forged.setQuery("flow=not-a-flow");
    QCOMPARE(sendRaw(forged, "GET", {}, {}).status, 410);
  }

  void denyRedirectsWithAccessDeniedOnce() {
    const Pkce pkce = freshPkce();
    const HttpAnswer started = oauthStart({}, pkce);
    const QUrl consent(jsonOf(started).value("authorization_url").toString());
    const QByteArray form =
        "flow=" + QUrlQuery(consent).queryItemValue("flow").toLatin1() + "&decision=deny";
    const QUrl post = consent.adjusted(QUrl::RemoveQuery);
    const HttpHeaders formType{{"Content-Type", "application/x-www-form-urlencoded"}};
    const HttpAnswer denied = sendRaw(post, "POST", form, formType);
    QCOMPARE(denied.status, 303);
    const QUrl callback(QString::fromLatin1(headerOf(denied, "Location")));
    QCOMPARE(callback.toString(QUrl::RemoveQuery), QString(kRedirect));
    QCOMPARE(QUrlQuery(callback).queryItemValue("error"), QString("access_denied"));
    QCOMPARE(QUrlQuery(callback).queryItemValue("state"), QString(kState));
    QVERIFY(!QUrlQuery(callback).hasQueryItem("code"));
    // Answered once: an allow after the deny changes nothing.
    QCOMPARE(sendRaw(post, "POST", QByteArray(form).replace("deny", "allow"), formType).status,
             410);
  }

  // A code is redeemed once, by the workspace that asked, at the redirect it named, with the
  // verifier of its challenge; every wrong try burns it.
  void connectChecksCodeRedirectAndVerifier() {
    {
      const Pkce pkce = freshPkce();
      const QString code = QUrlQuery(consentAnswer(pkce, "allow")).queryItemValue("code");
      QVERIFY(!code.isEmpty());
      const HttpAnswer wrongVerifier = connectWith(code, freshPkce().verifier);
      QCOMPARE(wrongVerifier.status, 403);
      verifyErrorBody(wrongVerifier, "PKCE_VERIFY_FAILED");
      QCOMPARE(connectWith(code, pkce.verifier).status, 400);
    }
    {
      const Pkce pkce = freshPkce();
      const QString code = QUrlQuery(consentAnswer(pkce, "allow")).queryItemValue("code");
      QCOMPARE(connectWith(code, pkce.verifier, "http://127.0.0.1:45872/oauth2callback").status,
               400);
    }
    {
      const Pkce pkce = freshPkce();
      const QString code = QUrlQuery(consentAnswer(pkce, "allow")).queryItemValue("code");
      const HttpAnswer otherWorkspace = connectWith(code, pkce.verifier, kRedirect, "ws_office");
      QCOMPARE(otherWorkspace.status, 403);
      verifyErrorBody(otherWorkspace, "TENANT_MISMATCH");
    }
    QCOMPARE(connectWith("never-issued", freshPkce().verifier).status, 400);
    QCOMPARE(jsonOf(call("GET", "/v1/integrations/google/status?workspace_id=ws_personal"))
                 .value("connected")
                 .toBool(),
             false);

    const Pkce pkce = freshPkce();
    const QString code = QUrlQuery(consentAnswer(pkce, "allow")).queryItemValue("code");
    const HttpAnswer connected = connectWith(code, pkce.verifier);
    QCOMPARE(connected.status, 200);
    const QJsonObject status = jsonOf(connected);
    QCOMPARE(status.value("connected").toBool(), true);
    QVERIFY(!status.value("google_email").toString().isEmpty());
    QCOMPARE(status.value("scopes").toArray().size(), 3);
    QCOMPARE(connectWith(code, pkce.verifier).status, 400);
    QCOMPARE(jsonOf(call("GET", "/v1/integrations/google/status?workspace_id=ws_personal")),
             status);
  }

  void calendarListsComingEventsInStartOrder() {
    const QJsonObject answer = jsonOf(call("GET", "/v1/calendar/events?workspace_id=ws_personal"));
    const QJsonArray events = answer.value("events").toArray();
    QStringList ids;
    for (const QJsonValue& e : events) ids << e.toObject().value("id").toString();
    QCOMPARE(ids, (QStringList{"evt-standup@kivo.test", "evt-review@kivo.test",
                               "evt-offsite@kivo.test"}));
    const QJsonObject review = events.at(1).toObject();
    QCOMPARE(review.value("title").toString(), QString("Review Anggaran, Q4"));
    QCOMPARE(review.value("start_time").toString(), QString("2035-03-12T07:00:00.000Z"));
    QCOMPARE(review.value("end_time").toString(), QString("2035-03-12T08:00:00.000Z"));
    QCOMPARE(review.value("meeting_url").toString(),
             QString("https://meet.example.test/abc-defg-hij"));
    QCOMPARE(review.value("organizer_email").toString(), QString("sari@kivo.test"));
    QCOMPARE(review.value("attendees_count").toInt(), 2);
    QVERIFY(events.at(0).toObject().value("title").toString().endsWith("barisnya dilipat"));
    QCOMPARE(events.at(2).toObject().value("end_time").toString(),
             QString("2035-03-21T00:00:00.000Z"));
  }

  // The export is an HTML document in the object store with the note's summary, action items
  // and transcript, every text escaped.
  void exportWritesTheNoteAsADocument() {
    const QJsonObject created =
        jsonOf(call("POST", "/v1/notes",
                    compact({{"workspace_id", "ws_personal"},
                             {"title", "Rapat <Anggaran>"},
                             {"source_checksum", QString(64, QLatin1Char('a'))},
                             {"content_type", "audio/mp4"},
                             {"audio_size_bytes", 1000},
                             {"duration_sec", 5},
                             {"original_duration_sec", 5}})));
    const std::string noteId = created.value("note_id").toString().toStdString();
    QVERIFY(!noteId.empty());
    {
      kivo::devserver::NoteStore notes(server_->dataDir().toStdString());
      kivo::devserver::ObjectStore objects(server_->dataDir().toStdString());
      const std::string key = kivo::devserver::ObjectStore::transcriptKey("ws_personal", noteId);
      objects.put(key, R"({"speaker":"Sari","start_ms":0,"end_ms":900,"text":"Anggaran naik."})"
                       "\n");
      notes.setTranscript(noteId, key, "dev_local");
      notes.setSummary(noteId, "Anggaran cloud disetujui.\n<script>alert(1)</script>", "{}",
                       {"Kirim notulen"}, "dev_local");
    }
    const HttpAnswer exported =
        call("POST", QString::fromStdString("/v1/notes/" + noteId + "/export-gdoc"),
             compact({{"workspace_id", "ws_personal"}}));
    QCOMPARE(exported.status, 200);
    const QJsonObject result = jsonOf(exported);
    QCOMPARE(result.value("note_id").toString().toStdString(), noteId);
    QVERIFY(!result.value("folder_id").toString().isEmpty());
    const HttpAnswer doc = sendRaw(QUrl(result.value("gdoc_url").toString()), "GET", {}, {});
    QCOMPARE(doc.status, 200);
    QVERIFY(headerOf(doc, "Content-Type").startsWith("text/html"));
    QVERIFY(headerOf(doc, "Content-Security-Policy").contains("default-src 'none'"));
    for (const char* part : {"Anggaran cloud disetujui.", "Kirim notulen", "Anggaran naik.",
                             "Rapat &lt;Anggaran&gt;", "&lt;script&gt;"}) {
      QVERIFY2(doc.body.contains(part), part);
    }
    QVERIFY(!doc.body.contains("<script>"));

    const HttpAnswer missing = call("POST", "/v1/notes/note_absent/export-gdoc",
                                    compact({{"workspace_id", "ws_personal"}}));
    QCOMPARE(missing.status, 404);
  }

  // Last: disconnect ends export and calendar.
  void disconnectEndsTheConnection() {
    const HttpAnswer gone =
        call("DELETE", "/v1/integrations/google/disconnect?workspace_id=ws_personal");
    QCOMPARE(gone.status, 200);
    QCOMPARE(jsonOf(gone).value("connected").toBool(), false);
    QVERIFY(!jsonOf(gone).value("updated_at").toString().isEmpty());
    const HttpAnswer calendar = call("GET", "/v1/calendar/events?workspace_id=ws_personal");
    QCOMPARE(calendar.status, 412);
    verifyErrorBody(calendar, "ERR_GWS_NOT_CONNECTED");
    QCOMPARE(call("DELETE", "/v1/integrations/google/disconnect?workspace_id=ws_office").status,
             403);
  }

  void calendarFileEdgeCases() {
    using kivo::devserver::parseICalendar;
    QVERIFY_THROWS_EXCEPTION(kivo::devserver::CalendarFileError, parseICalendar("hello"));
    const auto events = parseICalendar(
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nDTSTART;TZID=Asia/Jakarta:20350101T090000\n"
        "END:VEVENT\nBEGIN:VEVENT\nSUMMARY:no uid\nDTSTART:20350101T090000Z\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:b\nSUMMARY:no start\nEND:VEVENT\nEND:VCALENDAR\n");
    QCOMPARE(events.size(), std::size_t{1});
    QCOMPARE(events[0].title, std::string("(Tanpa judul)"));
    QCOMPARE(events[0].endMs - events[0].startMs, std::int64_t{3600000});
  }
};

KIVO_TEST_MAIN_CORE(DevServerGoogleTest)
#include "devserver_google_test.moc"
