// The Google Workspace and calendar calls against a scripted server: method, path, query,
// headers and exact body of every call, the answer read into its record, and the server
// errors the connection state branches on.
#include "core/errors/kivo_error.h"
#include "network/network_test_support.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kRedirect = QStringLiteral("http://127.0.0.1:5555/oauth2callback");

const QByteArray kDefaultScopes = R"(["https://www.googleapis.com/auth/drive.file",)"
                                  R"("https://www.googleapis.com/auth/calendar.readonly",)"
                                  R"("https://www.googleapis.com/auth/documents"])";

const QByteArray kOAuthStart =
    R"({"authorization_url":"https://accounts.google.com/o/oauth2/v2/auth?client_id=c&state=s",)"
    R"("redirect_uri":"http://127.0.0.1:5555/oauth2callback","state":"st_1",)"
    R"("scopes":["https://www.googleapis.com/auth/drive.file",7]})";
const QByteArray kOAuthStartBare = R"({"authorization_url":"https://accounts.google.com/x"})";
const QByteArray kConnected =
    R"({"workspace_id":"ws_a","connected":true,"google_email":"ana@palomir.test",)"
    R"("scopes":["https://www.googleapis.com/auth/drive.file","calendar"],)"
    R"("effective_gdrive_folder_id":"fld_1","updated_at":"2030-01-01T00:00:00Z"})";
const QByteArray kDisconnected = R"({"workspace_id":"ws_a"})";
const QByteArray kExport =
    R"({"note_id":"n/1?x","workspace_id":"ws_a","gdoc_id":"doc_1",)"
    R"("gdoc_url":"https://docs.google.com/document/d/doc_1/edit","folder_id":"fld_1",)"
    R"("google_email":"ana@palomir.test","exported_at":"2030-01-01T00:00:00Z"})";
const QByteArray kExportBare =
    R"({"note_id":"n_1","workspace_id":"ws_a","gdoc_id":"doc_2","gdoc_url":"u"})";
const QByteArray kCalendar =
    R"({"workspace_id":"ws_a","google_email":"ana@palomir.test","events":[)"
    R"({"id":"e1","title":"Sync","start_time":"2026-11-15T09:00:00Z",)"
    R"("end_time":"2026-11-15T10:00:00Z","meeting_url":"https://meet.google.com/abc",)"
    R"("organizer_email":"bob@palomir.test","attendees_count":5.9},)"
    R"("not an event",null,)"
    R"({"id":"e2","title":"Solo","start_time":"s","end_time":"e"}]})";

const QByteArray kOAuthStartBody =
    R"({"workspace_id":"ws_a","redirect_uri":"http://127.0.0.1:5555/oauth2callback",)"
    R"("code_challenge":"ch_1","state":"st_1","scopes":)" +
    kDefaultScopes + "}";
const QByteArray kConnectBody =
    R"({"workspace_id":"ws_a","code":"4/0Ab?c","redirect_uri":"http://127.0.0.1:5555/oauth2callback",)"
    R"("code_verifier":"ver_1","scopes":["https://www.googleapis.com/auth/drive.file"]})";
const QByteArray kConnectDefaultScopesBody =
    R"({"workspace_id":"ws_a","code":"c","redirect_uri":"http://127.0.0.1:5555/oauth2callback",)"
    R"("code_verifier":"ver_1","scopes":)" +
    kDefaultScopes + "}";

QString orNone(const std::optional<QString>& text) {
  return text.value_or(QStringLiteral("(none)"));
}

QString render(const GoogleWorkspaceStatusDto& s) {
  return s.workspaceId + '|' + (s.connected ? "connected" : "disconnected") + '|' +
         orNone(s.googleEmail) + '|' + s.scopes.join(',') + '|' + s.effectiveGdriveFolderId + '|' +
         orNone(s.updatedAt);
}

// Runs one call with the arguments its row names and renders what it read.
QCoro::Task<QString> runGoogleCall(KivoApiClient* client, QString call) {
  if (call == QLatin1String("oauth-start")) {
    const StartGoogleOAuthDto r =
        co_await client->startGoogleOAuth("ch_1", kRedirect, "st_1", "ws_a");
    co_return r.authorizationUrl + '|' + r.redirectUri + '|' + r.state + '|' + r.scopes.join(',');
  }
  if (call == QLatin1String("status")) {
    co_return render(co_await client->getGoogleWorkspaceStatus("ws a&b"));
  }
  if (call == QLatin1String("connect")) {
    QStringList scopes{QStringLiteral("https://www.googleapis.com/auth/drive.file")};
    co_return render(
        co_await client->connectGoogleWorkspace("4/0Ab?c", "ver_1", kRedirect, scopes, "ws_a"));
  }
  if (call == QLatin1String("connect without scopes")) {
    const QStringList none;
    co_return render(
        co_await client->connectGoogleWorkspace("c", "ver_1", kRedirect, none, "ws_a"));
  }
  if (call == QLatin1String("disconnect")) {
    co_return render(co_await client->disconnectGoogleWorkspace("ws_a"));
  }
  if (call == QLatin1String("export")) {
    const ExportGoogleDocResultDto r = co_await client->exportNoteToGoogleDocs("n/1?x", "ws_a");
    co_return r.noteId + '|' + r.gdocId + '|' + r.gdocUrl + '|' + r.folderId + '|' + r.googleEmail +
        '|' + r.exportedAt;
  }
  if (call == QLatin1String("calendar")) {
    const CalendarEventsResultDto r = co_await client->listCalendarEvents("ws_a");
    QStringList events;
    for (const CalendarEventItemDto& e : r.events) {
      events << e.id + '/' + e.title + '/' + e.startTime + '/' + e.endTime + '/' +
                    orNone(e.meetingUrl) + '/' + e.organizerEmail + '/' +
                    QString::number(e.attendeesCount);
    }
    co_return r.workspaceId + '|' + r.googleEmail + '|' + events.join(';');
  }
  qFatal("unknown Google call");
}

struct Case {
  const char* row;
  const char* call;
  QByteArray answer;  // JSON text
  QByteArray method;
  QString path;      // as sent, still percent-encoded
  QByteArray query;  // raw query as sent
  QByteArray body;   // exact JSON text, empty for none
  QString result;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table{
      {"oauth-start: body order, fixed scopes, no challenge method", "oauth-start", kOAuthStart,
       "POST", "/v1/integrations/google/oauth-start", "", kOAuthStartBody,
       "https://accounts.google.com/o/oauth2/v2/auth?client_id=c&state=s|" + kRedirect +
           "|st_1|https://www.googleapis.com/auth/drive.file,7"},
      {"oauth-start: optional keys default", "oauth-start", kOAuthStartBare, "POST",
       "/v1/integrations/google/oauth-start", "", kOAuthStartBody,
       "https://accounts.google.com/x|||"},
      {"status: workspace id encoded in the query", "status", kConnected, "GET",
       "/v1/integrations/google/status", "workspace_id=ws%20a%26b", "",
       "ws_a|connected|ana@palomir.test|https://www.googleapis.com/auth/drive.file,calendar|fld_1|"
       "2030-01-01T00:00:00Z"},
      {"connect: body order, the consent's scopes", "connect", kConnected, "POST",
       "/v1/integrations/google/connect", "", kConnectBody,
       "ws_a|connected|ana@palomir.test|https://www.googleapis.com/auth/drive.file,calendar|fld_1|"
       "2030-01-01T00:00:00Z"},
      {"connect: no scopes sends the three defaults", "connect without scopes", kConnected, "POST",
       "/v1/integrations/google/connect", "", kConnectDefaultScopesBody,
       "ws_a|connected|ana@palomir.test|https://www.googleapis.com/auth/drive.file,calendar|fld_1|"
       "2030-01-01T00:00:00Z"},
      {"disconnect: DELETE with query, optional keys default", "disconnect", kDisconnected,
       "DELETE", "/v1/integrations/google/disconnect", "workspace_id=ws_a", "",
       "ws_a|disconnected|(none)|||(none)"},
      {"export: note id as one segment", "export", kExport, "POST",
       "/v1/notes/n%2F1%3Fx/export-gdoc", "", R"({"workspace_id":"ws_a"})",
       "n/1?x|doc_1|https://docs.google.com/document/d/doc_1/edit|fld_1|ana@palomir.test|"
       "2030-01-01T00:00:00Z"},
      {"export: optional keys empty", "export", kExportBare, "POST",
       "/v1/notes/n%2F1%3Fx/export-gdoc", "", R"({"workspace_id":"ws_a"})", "n_1|doc_2|u|||"},
      {"calendar: non-objects skipped, count truncated, defaults", "calendar", kCalendar, "GET",
       "/v1/calendar/events", "workspace_id=ws_a", "",
       "ws_a|ana@palomir.test|e1/Sync/2026-11-15T09:00:00Z/2026-11-15T10:00:00Z/"
       "https://meet.google.com/abc/bob@palomir.test/5;e2/Solo/s/e/(none)//0"},
      {"calendar: no events key is empty", "calendar", R"({"workspace_id":"ws_a"})", "GET",
       "/v1/calendar/events", "workspace_id=ws_a", "", "ws_a||"},
  };
  return table;
}

const QByteArray kRefreshed =
    R"({"access_token":"at-2","refresh_token":"rt-2","expires_in_sec":3600,"user_id":"u1"})";

struct BadAnswer {
  const char* row;
  const char* call;
  QByteArray answer;
  const char* text;
};

const std::vector<BadAnswer>& badAnswers() {
  static const std::vector<BadAnswer> table{
      {"oauth-start without authorization url", "oauth-start", R"({"state":"s"})",
       "Invalid response: authorization_url must be string"},
      {"status without workspace id", "status", R"({"connected":true})",
       "Invalid response: workspace_id must be string"},
      {"connected flag of another type", "connect", R"({"workspace_id":"ws_a","connected":"yes"})",
       "Invalid response: connected must be bool"},
      {"export without document url", "export",
       R"({"note_id":"n","workspace_id":"w","gdoc_id":"d"})",
       "Invalid response: gdoc_url must be string"},
      {"calendar event without start", "calendar",
       R"({"workspace_id":"ws_a","events":[{"id":"e","title":"t","end_time":"e"}]})",
       "Invalid response: start_time must be string"},
  };
  return table;
}

}  // namespace

Q_DECLARE_METATYPE(kivo::ErrorCode)

class EndpointsGoogleTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    for (const Case& c : cases()) {
      QTest::newRow(c.row) << QString::fromLatin1(c.call) << c.answer << c.method << c.path
                           << c.query << c.body << c.result;
    }
  }
  void requestShapes() {
    QFETCH(QString, call);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(ScriptedResponse::json(200, Json::parse(answer)));

    QCOMPARE(kivo::test::waitFor(runGoogleCall(f.client.get(), call)), result);

    QCOMPARE(f.server.requests().size(), 1);
    const RecordedRequest& seen = f.server.requests().first();
    QCOMPARE(seen.method, method);
    QCOMPARE(seen.path, path);
    QCOMPARE(seen.hasQuery, !query.isEmpty());
    QCOMPARE(seen.rawQuery, query);
    QCOMPARE(seen.body, body);
    QCOMPARE(seen.header("Authorization").value_or(""), QByteArray("Bearer at-1"));
    QCOMPARE(seen.header("Accept").value_or(""), QByteArray("application/json"));
    QCOMPARE(seen.header("Content-Type").value_or(""),
             body.isEmpty() ? QByteArray() : QByteArray("application/json"));
    QVERIFY(!seen.hasHeader("Idempotency-Key"));
  }

  // Every call is authorised and renews a revoked session once: without a session nothing
  // is sent, and a TOKEN_REVOKED answer is followed by one refresh and one resend.
  void sessionHandling_data() {
    QTest::addColumn<int>("index");
    QStringList seen;
    for (int i = 0; i < static_cast<int>(cases().size()); ++i) {
      const QString call = QString::fromLatin1(cases()[i].call);
      if (seen.contains(call)) continue;
      seen << call;
      QTest::newRow(cases()[i].call) << i;
    }
  }
  void sessionHandling() {
    QFETCH(int, index);
    const Case& c = cases()[index];
    ApiFixture f;
    const auto noSession = failureAs<KivoApiException>(
        failureOf(runGoogleCall(f.client.get(), QString::fromLatin1(c.call))));
    QVERIFY(noSession.has_value());
    QCOMPARE(noSession->code(), ErrorCode::unauthorized);
    QCOMPARE(f.server.requests().size(), 0);

    f.signIn();
    f.server.enqueue(c.method, c.path, ScriptedResponse::apiError(401, "TOKEN_REVOKED", "revoked"));
    f.server.enqueue(c.method, c.path, ScriptedResponse::json(200, Json::parse(c.answer)));
    f.server.enqueue("POST", "/v1/auth/refresh",
                     ScriptedResponse::json(200, Json::parse(kRefreshed)));
    QCOMPARE(kivo::test::waitFor(runGoogleCall(f.client.get(), QString::fromLatin1(c.call))), c.result);
    const QList<RecordedRequest> sent = f.server.requestsTo(c.method, c.path);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().header("Authorization").value_or(""), QByteArray("Bearer at-2"));
    QCOMPARE(sent.last().body, sent.first().body);
    QCOMPARE(f.server.countOf("POST", "/v1/auth/refresh"), 1);
  }

  // An answer without a key the connection state needs fails the call with a type error.
  void unreadableAnswersFail_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");
    for (const BadAnswer& b : badAnswers()) {
      QTest::newRow(b.row) << QString::fromLatin1(b.call) << b.answer
                           << QString::fromLatin1(b.text);
    }
  }
  void unreadableAnswersFail() {
    QFETCH(QString, call);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(ScriptedResponse::json(200, Json::parse(answer)));
    const auto error = failureAs<WireTypeError>(failureOf(runGoogleCall(f.client.get(), call)));
    QVERIFY(error.has_value());
    QCOMPARE(error->toString(), text);
  }

  // The connection state falls back on 404 and on ERR_GWS_NOT_CONNECTED; the calls must hand
  // both over as they came, not absorb them.
  void serverErrorsReachTheCaller_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("wireCode");
    QTest::addColumn<ErrorCode>("code");
    QTest::newRow("status 404") << "status" << 404 << "" << ErrorCode::unknown;
    QTest::newRow("status not connected")
        << "status" << 412 << "ERR_GWS_NOT_CONNECTED" << ErrorCode::errGwsNotConnected;
    QTest::newRow("calendar upstream failure")
        << "calendar" << 502 << "ERR_GWS_UPSTREAM_FAILURE" << ErrorCode::errGwsUpstreamFailure;
    QTest::newRow("export 404") << "export" << 404 << "" << ErrorCode::unknown;
    QTest::newRow("disconnect 404") << "disconnect" << 404 << "" << ErrorCode::unknown;
  }
  void serverErrorsReachTheCaller() {
    QFETCH(QString, call);
    QFETCH(int, status);
    QFETCH(QString, wireCode);
    QFETCH(ErrorCode, code);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(wireCode.isEmpty()
                         ? ScriptedResponse::text(status, "<html>Not Found</html>", "text/html")
                         : ScriptedResponse::apiError(status, wireCode, "Akun Google terputus."));
    const auto error = failureAs<KivoApiException>(failureOf(runGoogleCall(f.client.get(), call)));
    QVERIFY(error.has_value());
    QCOMPARE(error->status(), status);
    QCOMPARE(error->code(), code);
    if (!wireCode.isEmpty()) QCOMPARE(error->message(), QStringLiteral("Akun Google terputus."));
    QCOMPARE(f.server.requests().size(), 1);
  }
};

KIVO_TEST_MAIN_CORE(EndpointsGoogleTest)
#include "endpoints_google_test.moc"
