// The Google Workspace and calendar calls against a scripted server: method, path, query,
// headers and exact body of every call, the answer read into its record, and the server
// errors the connection state branches on.
#include "endpoint_test_harness.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// The answer and body constants below spell this address out again inside their raw JSON, so a
// change here must be made in each of them too, or the sent body no longer equals the expected
// one.
const QString kRedirect = QStringLiteral("http://127.0.0.1:5555/oauth2callback");

// Raw JSON array text, spliced into the expected bodies of the two calls that send the full scope
// list. Those constants are built at startup in order of definition, so this one has to stay above
// them; moved below, it would still be empty when they are joined.
const QByteArray kDefaultScopes = R"(["https://www.googleapis.com/auth/drive.file",)"
                                  R"("https://www.googleapis.com/auth/calendar.readonly",)"
                                  R"("https://www.googleapis.com/auth/documents"])";

// The scope list ends in a number on purpose. The first row of cases() expects "drive.file,7" at
// its end, so a scope that is not text is turned into text and kept, not dropped.
const QByteArray kOAuthStart =
    R"({"authorization_url":"https://accounts.google.com/o/oauth2/v2/auth?client_id=c&state=s",)"
    R"("redirect_uri":"http://127.0.0.1:5555/oauth2callback","state":"st_1",)"
    R"("scopes":["https://www.googleapis.com/auth/drive.file",7]})";
const QByteArray kOAuthStartBare = R"({"authorization_url":"https://accounts.google.com/x"})";
// Serves both the status and the connect rows, because the two calls read their answer into the
// same record type.
const QByteArray kConnected =
    R"({"workspace_id":"ws_a","connected":true,"google_email":"ana@palomir.test",)"
    R"("scopes":["https://www.googleapis.com/auth/drive.file","calendar"],)"
    R"("effective_gdrive_folder_id":"fld_1","updated_at":"2030-01-01T00:00:00Z"})";
// Without a connected key the record reads as disconnected. That holds for an absent key only: a
// connected key holding "yes" fails the call, as unreadableAnswers() checks.
const QByteArray kDisconnected = R"({"workspace_id":"ws_a"})";
const QByteArray kExport =
    R"({"note_id":"n/1?x","workspace_id":"ws_a","gdoc_id":"doc_1",)"
    R"("gdoc_url":"https://docs.google.com/document/d/doc_1/edit","folder_id":"fld_1",)"
    R"("google_email":"ana@palomir.test","exported_at":"2030-01-01T00:00:00Z"})";
// Leaves out folder_id, google_email and exported_at, which must then read as empty text. Its
// note_id, n_1, also differs from the n/1?x the call is made with, so the rendered id can only
// come from the answer.
const QByteArray kExportBare =
    R"({"note_id":"n_1","workspace_id":"ws_a","gdoc_id":"doc_2","gdoc_url":"u"})";
// Four list entries, of which two are events. The text and the null are skipped without failing
// the call, attendees_count 5.9 is cut to 5 and not rounded to 6, and the second event lacks its
// link, organizer and count, which render as "(none)", empty text and 0.
const QByteArray kCalendar =
    R"({"workspace_id":"ws_a","google_email":"ana@palomir.test","events":[)"
    R"({"id":"e1","title":"Sync","start_time":"2026-11-15T09:00:00Z",)"
    R"("end_time":"2026-11-15T10:00:00Z","meeting_url":"https://meet.google.com/abc",)"
    R"("organizer_email":"bob@palomir.test","attendees_count":5.9},)"
    R"("not an event",null,)"
    R"({"id":"e2","title":"Solo","start_time":"s","end_time":"e"}]})";

// Bodies are compared as exact text, so the order of the keys counts as well as their values. No
// challenge method is sent beside code_challenge.
const QByteArray kOAuthStartBody =
    R"({"workspace_id":"ws_a","redirect_uri":"http://127.0.0.1:5555/oauth2callback",)"
    R"("code_challenge":"ch_1","state":"st_1","scopes":)" +
    kDefaultScopes + "}";
// The slash and question mark in the code stand unescaped here: inside a JSON body they are
// ordinary characters, while the same characters in a path segment are percent-encoded, as in the
// export rows.
const QByteArray kConnectBody =
    R"({"workspace_id":"ws_a","code":"4/0Ab?c","redirect_uri":"http://127.0.0.1:5555/oauth2callback",)"
    R"("code_verifier":"ver_1","scopes":["https://www.googleapis.com/auth/drive.file"]})";
const QByteArray kConnectDefaultScopesBody =
    R"({"workspace_id":"ws_a","code":"c","redirect_uri":"http://127.0.0.1:5555/oauth2callback",)"
    R"("code_verifier":"ver_1","scopes":)" +
    kDefaultScopes + "}";

// Keeps an absent optional apart from an empty text. In the disconnect row, "(none)|||(none)", the
// e-mail and the update time are absent, while the scopes and the folder id between them are
// merely empty.
QString orNone(const std::optional<QString>& text) {
  return text.value_or(QStringLiteral("(none)"));
}

// Shared by status, connect and disconnect, so one field order holds for the expected text of all
// three: workspace, state, e-mail, scopes, folder, update time.
QString render(const GoogleWorkspaceStatusDto& s) {
  return s.workspaceId + '|' + (s.connected ? "connected" : "disconnected") + '|' +
         orNone(s.googleEmail) + '|' + s.scopes.join(',') + '|' + s.effectiveGdriveFolderId + '|' +
         orNone(s.updatedAt);
}

// Runs one call with the arguments its row names and renders what it read.
QCoro::Task<QString> runGoogleCall(KivoApiClient* client, QString call) {
  // The names compared here are the second field of the rows in cases(), unreadableAnswers() and
  // serverErrors(), so renaming a call means changing all three tables.
  if (call == QLatin1String("oauth-start")) {
    const StartGoogleOAuthDto r =
        co_await client->startGoogleOAuth("ch_1", kRedirect, "st_1", "ws_a");
    co_return r.authorizationUrl + '|' + r.redirectUri + '|' + r.state + '|' + r.scopes.join(',');
  }
  // The id carries a space and an ampersand, which must arrive as "ws%20a%26b". Sent raw, the
  // ampersand would end the workspace_id value and start another parameter.
  if (call == QLatin1String("status")) {
    co_return render(co_await client->getGoogleWorkspaceStatus("ws a&b"));
  }
  if (call == QLatin1String("connect")) {
    // A single scope, where the defaults are three, so the row shows that a given list is sent as
    // it is and not replaced or extended.
    QStringList scopes{QStringLiteral("https://www.googleapis.com/auth/drive.file")};
    co_return render(
        co_await client->connectGoogleWorkspace("4/0Ab?c", "ver_1", kRedirect, scopes, "ws_a"));
  }
  if (call == QLatin1String("connect without scopes")) {
    // An empty list stands for "use the defaults": the expected body then carries kDefaultScopes,
    // not an empty array.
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
    // Events need separators of their own: slashes between their fields and semicolons between
    // events, since the bar already divides the fields of the outer record.
    for (const CalendarEventItemDto& e : r.events) {
      events << e.id + '/' + e.title + '/' + e.startTime + '/' + e.endTime + '/' +
                    orNone(e.meetingUrl) + '/' + e.organizerEmail + '/' +
                    QString::number(e.attendeesCount);
    }
    co_return r.workspaceId + '|' + r.googleEmail + '|' + events.join(';');
  }
  // Ends the whole process, so a row whose call name is misspelled stops the run at once and
  // cannot pass unnoticed.
  qFatal("unknown Google call");
}

// Fields: row, call, answer, method, path, query, body, result.
const std::vector<EndpointCase>& cases() {
  // Built once, on the first call, and handed out by reference to both the request shape rows and
  // the session rows. A new row therefore takes part in both tests.
  static const std::vector<EndpointCase> table{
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

// An answer without a key the connection state needs fails the call with a type error.
const std::vector<UnreadableAnswer>& unreadableAnswers() {
  // Each answer is valid JSON with one required key missing or of the wrong type, and the message
  // must name that key. The last row marks a boundary: an entry that is no object is skipped, but
  // an event object without start_time fails the entire list.
  static const std::vector<UnreadableAnswer> table{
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

// The connection state falls back on 404 and on ERR_GWS_NOT_CONNECTED; the calls must hand
// both over as they came, not absorb them.
const std::vector<ServerError>& serverErrors() {
  // An empty code stands for an error that names none and must come out as ErrorCode::unknown,
  // which leaves the HTTP status as the caller's only clue.
  static const std::vector<ServerError> table{
      {"status 404", "status", 404, "", ErrorCode::unknown},
      {"status not connected", "status", 412, "ERR_GWS_NOT_CONNECTED",
       ErrorCode::errGwsNotConnected},
      {"calendar upstream failure", "calendar", 502, "ERR_GWS_UPSTREAM_FAILURE",
       ErrorCode::errGwsUpstreamFailure},
      {"export 404", "export", 404, "", ErrorCode::unknown},
      {"disconnect 404", "disconnect", 404, "", ErrorCode::unknown},
  };
  return table;
}

}  // namespace

// Qt Test runs the slot ending in _data first and then the slot of the same name once for each row
// it added, so the two names of a pair must be changed together.
class EndpointsGoogleTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() { addRows(cases()); }
  void requestShapes() { checkRequestShape(runGoogleCall); }

  void sessionRules_data() { addCallRows(cases()); }
  void sessionRules() { checkSessionRules(runGoogleCall); }

  // Goes through the same runGoogleCall as the good answers, so a failure comes from reading the
  // answer and not from a differently made call.
  void unreadableAnswersFail_data() { addRows(unreadableAnswers()); }
  void unreadableAnswersFail() { checkUnreadableAnswer(runGoogleCall); }

  void serverErrorsReachTheCaller_data() { addRows(serverErrors()); }
  void serverErrorsReachTheCaller() { checkServerError(runGoogleCall); }
};

// The .moc include below has to stay: the class uses Q_OBJECT inside a .cpp file, and its
// generated meta-object code enters the build through that line.
KIVO_TEST_MAIN_CORE(EndpointsGoogleTest)
#include "endpoints_google_test.moc"
