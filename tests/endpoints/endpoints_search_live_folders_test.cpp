// Server search, the live token and the folder calls against a scripted server: method, path,
// query, headers and exact body of every call, and the answer read into its record.
#include "endpoint_test_harness.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Mixes shapes the reader must cope with: a string between the records, whole and fractional
// numbers for score and start_ms, and an id containing a slash.
const QByteArray kHits =
    R"({"hits":[{"note_id":"n_1","title":"Rapat","score":0.5,"match_snippet":"anggaran Q4",)"
    R"("start_ms":0,"end_ms":1200},"junk",{"note_id":"n/2","title":"Riset","score":1,)"
    R"("match_snippet":"model","start_ms":10.5,"end_ms":20}]})";
// The backslashes are JSON escapes inside a raw string, so the decoded query equals the one
// runCall passes for "search operators".
const QByteArray kOperatorQueryBody =
    R"({"workspace_id":"ws_a","query":"rapat OR \"anggaran\"*","limit":20})";
// The second hit is complete on purpose: the call must still fail rather than return that one
// alone.
const QByteArray kHitWithoutStart =
    R"({"hits":[{"note_id":"n_1","title":"Rapat","score":0.5,"match_snippet":"a","end_ms":1},)"
    R"({"note_id":"n_2","title":"Riset","score":0.4,"match_snippet":"b","start_ms":0,"end_ms":1}]})";
// The note id differs from the requested live_note_ws/a, so the expected result proves that the
// record takes its id from the answer and not from the argument.
const QByteArray kLiveToken =
    R"({"note_id":"live_note_ws_a","model":"gemini-3.8-live","ephemeral_token":"eph_12345678",)"
    R"("expires_at":"2030-01-01T00:01:00Z","wss_url":"wss://live.example/socket"})";
const QByteArray kLiveTokenWithoutUrl =
    R"({"note_id":"n_1","model":"m","ephemeral_token":"t","expires_at":"2030-01-01T00:01:00Z"})";
// Each folder tests other gaps: is_shared as 1, 0 and absent, a count of 2.9 that must become 2,
// and missing icon, creator and count. The bare 7 has to be skipped.
const QByteArray kFolders =
    R"({"folders":[{"id":"f_1","workspace_id":"ws_office","name":"Proyek","icon":"work",)"
    R"("is_shared":1,"created_by":"u_1","notes_count":2.9,"created_at":"2030-01-01"},7,)"
    R"({"id":"f_2","workspace_id":"ws_office","name":"Pribadi","is_shared":0},)"
    R"({"id":"f_3","workspace_id":"ws_office","name":"Riset"}]})";
// Always shared, whatever was asked. The private row therefore sends false and still expects
// "shared", which shows that the flag is read from the answer.
const QByteArray kCreatedFolder =
    R"({"id":"fld_9","workspace_id":"ws_a","name":"Audit Klien Q4","is_shared":true,)"
    R"("created_by":"u_1","notes_count":0,"created_at":"2030-01-01T00:00:00Z"})";

QCoro::Task<QString> runCall(KivoApiClient* client, QString call) {
  // Matching on the prefix lets several table rows share this branch; the exact name then picks
  // the query.
  if (call.startsWith(QLatin1String("search"))) {
    // As the search controller hands it over: trimmed, operators and quotes left alone.
    const QString query = call == QLatin1String("search operators")
                              ? QStringLiteral("rapat OR \"anggaran\"*")
                              : QStringLiteral("anggaran");
    // No limit is passed here, yet the expected bodies contain 20, so that number comes from the
    // client.
    const QList<SearchHit> hits = co_await client->searchRemote(query, "ws_a");
    QStringList parts;
    for (const SearchHit& h : hits) {
      // Two fixed decimals give the scores a stable text: 0.5 becomes "0.50" and 1 becomes "1.00".
      parts << QStringList{h.noteId, h.title, QString::number(h.score, 'f', 2), h.matchSnippet}
                   .join('|');
    }
    co_return parts.join(';');
  }
  // The first argument is the idempotency key, the second the note id. The slash in the id must
  // arrive as %2F, or it would split the path into another segment.
  if (call == QLatin1String("live token")) {
    const LiveTokenResponse r =
        co_await client->issueLiveToken("live_1700000000000000", "live_note_ws/a", "ws_a");
    co_return QStringList{r.noteId, r.model, r.ephemeralToken, r.expiresAt, r.wssUrl}.join('|');
  }
  if (call == QLatin1String("list folders")) {
    const QList<FolderDto> folders = co_await client->listFolders("ws_office");
    QStringList parts;
    for (const FolderDto& d : folders) {
      // Only the icon shows its absence as "(none)". A missing creator is an empty string and a
      // missing count is 0, so the second folder reads "f_2|Pribadi|(none)|private||0".
      parts << QStringList{d.id,
                           d.name,
                           d.icon.value_or("(none)"),
                           d.isShared ? "shared" : "private",
                           d.createdBy,
                           QString::number(d.notesCount)}
                   .join('|');
    }
    co_return parts.join(';');
  }
  // Anything with this prefix other than the exact shared name creates a private folder, so a typo
  // after the prefix would not reach the qFatal below.
  if (call.startsWith(QLatin1String("create folder"))) {
    const bool shared = call == QLatin1String("create folder shared");
    const FolderDto d = co_await client->createFolder(shared, "Audit Klien Q4", "ws_a");
    co_return QStringList{d.id, d.name, d.isShared ? "shared" : "private", d.createdAt}.join('|');
  }
  qFatal("unknown call");
}

// Shared by the rows that search for the plain word; it has to stay in step with the fallback
// query in runCall.
const QByteArray kSearchBody = R"({"workspace_id":"ws_a","query":"anggaran","limit":20})";

// Fields: row, call, answer, method, path, query, body, result, idempotency key.
const std::vector<EndpointCase>& cases() {
  // Rows that stop after the result leave the idempotency key at its default; the live token row
  // is the one that sets it. Missing and null lists both count as empty, which differs from a list
  // of the wrong type below.
  static const std::vector<EndpointCase> table{
      {"search: hits in server order, non-objects skipped", "search", kHits, "POST", "/v1/search",
       "", kSearchBody, "n_1|Rapat|0.50|anggaran Q4;n/2|Riset|1.00|model"},
      {"search: the query is sent as given", "search operators", R"({"hits":[]})", "POST",
       "/v1/search", "", kOperatorQueryBody, ""},
      {"search: missing hits is empty", "search", R"({"took_ms":3})", "POST", "/v1/search", "",
       kSearchBody, ""},
      {"search: null hits is empty", "search", R"({"hits":null})", "POST", "/v1/search", "",
       kSearchBody, ""},

      {"live token: id as one segment, key in the header only", "live token", kLiveToken, "POST",
       "/v1/notes/live_note_ws%2Fa/live-token", "", R"({"workspace_id":"ws_a"})",
       "live_note_ws_a|gemini-3.8-live|eph_12345678|2030-01-01T00:01:00Z|"
       "wss://live.example/socket",
       "live_1700000000000000"},

      {"list folders: flags as numbers, count truncated, non-objects skipped", "list folders",
       kFolders, "GET", "/v1/folders", "workspace_id=ws_office", "",
       "f_1|Proyek|work|shared|u_1|2;f_2|Pribadi|(none)|private||0;"
       "f_3|Riset|(none)|private||0"},
      {"list folders: an empty list stays empty", "list folders", R"({"folders":[]})", "GET",
       "/v1/folders", "workspace_id=ws_office", "", ""},
      {"list folders: missing list is empty", "list folders", "{}", "GET", "/v1/folders",
       "workspace_id=ws_office", "", ""},

      {"create folder: shared", "create folder shared", kCreatedFolder, "POST", "/v1/folders", "",
       R"({"workspace_id":"ws_a","name":"Audit Klien Q4","is_shared":true})",
       "fld_9|Audit Klien Q4|shared|2030-01-01T00:00:00Z"},
      {"create folder: private sends false", "create folder private", kCreatedFolder, "POST",
       "/v1/folders", "", R"({"workspace_id":"ws_a","name":"Audit Klien Q4","is_shared":false})",
       "fld_9|Audit Klien Q4|shared|2030-01-01T00:00:00Z"},
  };
  return table;
}

// One malformed record fails the whole call: the search shows no server section, the live
// screen falls back to a local recording, the folders tab keeps its fallback folders.
const std::vector<UnreadableAnswer>& unreadableAnswers() {
  // Fields are row, call, answer and error text. The text names the offending key, so each answer
  // is built to break at one known field.
  static const std::vector<UnreadableAnswer> table{
      {"a hit without start_ms empties the whole list", "search", kHitWithoutStart,
       "Invalid response: start_ms must be number"},
      {"hits that are no list", "search", R"({"hits":{"note_id":"n_1"}})",
       "Invalid response: hits must be array"},
      {"live token without socket address", "live token", kLiveTokenWithoutUrl,
       "Invalid response: wss_url must be string"},
      {"folder without name", "list folders", R"({"folders":[{"id":"f_1","workspace_id":"w"}]})",
       "Invalid response: name must be string"},
      {"created folder answer without id", "create folder shared",
       R"({"workspace_id":"ws_a","name":"x"})", "Invalid response: id must be string"},
  };
  return table;
}

// The search controller turns this one code into its syntax warning, so it must arrive
// intact rather than as a generic failure.
const std::vector<ServerError>& serverErrors() {
  // Fields are row, call, HTTP status, wire code and the enum value expected from it.
  static const std::vector<ServerError> table{
      {"search syntax error", "search", 400, "FTS_SYNTAX_INVALID", ErrorCode::ftsSyntaxInvalid},
  };
  return table;
}

}  // namespace

// The slots only pair a table with a shared check; runCall is the link that turns a row's call
// name into a client request. A new endpoint needs a branch there as well as a row.
class EndpointsSearchLiveFoldersTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() { addRows(cases()); }
  void requestShapes() { checkRequestShape(runCall); }

  // Reuses the request table, so a row added there is also offered to the session checks.
  void sessionRules_data() { addCallRows(cases()); }
  void sessionRules() { checkSessionRules(runCall); }

  // These answers have their own table because they expect an exception, where the request rows
  // expect a rendered result.
  void unreadableAnswersFail_data() { addRows(unreadableAnswers()); }
  void unreadableAnswersFail() { checkUnreadableAnswer(runCall); }

  void serverErrorsReachTheCaller_data() { addRows(serverErrors()); }
  void serverErrorsReachTheCaller() { checkServerError(runCall); }
};

KIVO_TEST_MAIN_CORE(EndpointsSearchLiveFoldersTest)
#include "endpoints_search_live_folders_test.moc"
