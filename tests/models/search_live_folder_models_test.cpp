// Wire records of server search, the live token and folders.
#include "core/models/folder_models.h"
#include "core/models/live_models.h"
#include "core/models/search_models.h"
#include "record_tables.h"

#include <QtTest/QtTest>

namespace kivo::test {

// Declared ahead of the JSON tables: moc does not lex raw string literals, and a "//" inside
// one (any URL) would hide the rest of the class from it.
class SearchLiveFolderModelsTest final : public QObject {
  Q_OBJECT

private slots:
  void strictReading_data();
  void strictReading();
  void searchHits();
  void liveToken();
  void folderValues_data();
  void folderValues();
  void folderListAndCreate();
};

namespace {

// The keys must match the text in the record column of strictReading_data exactly. Single records
// and lists have separate entries because lists are read through listFromJson.
const Readers& readers() {
  static const Readers table{
      {"SearchHit", readerOf<SearchHit>()},
      {"SearchHit list", listReaderOf<SearchHit>()},
      {"LiveTokenResponse", readerOf<LiveTokenResponse>()},
      {"FolderDto", readerOf<FolderDto>()},
      {"FolderDto list", listReaderOf<FolderDto>()},
  };
  return table;
}

// The rows edit this text by plain replacement, which changes every match. The values 0.5, 1000
// and 2000 must therefore each appear only once, or a row would alter more than the field it
// names.
constexpr auto kHit =
    R"({"note_id":"n1","title":"Rapat","score":0.5,"match_snippet":"...anggaran...","start_ms":1000,"end_ms":2000})";
constexpr auto kToken =
    R"({"note_id":"n1","model":"gemini-live","ephemeral_token":"tok_12345678","expires_at":"2026-01-01T00:00:00Z","wss_url":")"
    "wss://live.example/ws"
    R"("})";
constexpr auto kFolder = R"({"id":"f1","workspace_id":"ws","name":"Proyek"})";

// Cuts one key and value out as text, then repairs the commas around the gap: a middle pair leaves
// ",,", the first leaves "{," and the last leaves ",}". For example, dropping "name":"Proyek" from
// kFolder leaves "ws",} which becomes "ws"}. The pair must be spelled exactly as in the source,
// because an unmatched pair leaves the JSON whole.
QByteArray without(const char* json, const char* keyValue) {
  return QByteArray(json)
      .replace(keyValue, "")
      .replace(",,", ",")
      .replace("{,", "{")
      .replace(",}", "}");
}

}  // namespace

void SearchLiveFolderModelsTest::strictReading_data() {
  addRejectColumns();

  // A bare literal streamed into a row is stored as a QString, which suits the record and key
  // columns. The json column holds a QByteArray, so its values are wrapped explicitly.
  QTest::newRow("hit full") << "SearchHit" << QByteArray(kHit) << "";
  QTest::newRow("hit without start")
      << "SearchHit" << without(kHit, R"("start_ms":1000)") << "start_ms";
  QTest::newRow("hit end text") << "SearchHit" << QByteArray(kHit).replace("2000", R"("2000")")
                                << "end_ms";
  // A null end_ms is refused just like text, so null does not count as a missing optional value
  // here.
  QTest::newRow("hit end null") << "SearchHit" << QByteArray(kHit).replace("2000", "null")
                                << "end_ms";
  QTest::newRow("hit score text") << "SearchHit" << QByteArray(kHit).replace("0.5", R"("0.5")")
                                  << "score";
  QTest::newRow("hit without snippet")
      << "SearchHit" << without(kHit, R"("match_snippet":"...anggaran...")") << "match_snippet";
  QTest::newRow("hit without note id")
      << "SearchHit" << without(kHit, R"("note_id":"n1")") << "note_id";
  // Only the JSON type decides this row: 1e300 is a number, so the read succeeds although it
  // exceeds the range of a 64-bit integer.
  QTest::newRow("hit times beyond 64 bits")
      << "SearchHit" << QByteArray(kHit).replace("2000", "1e300") << "";
  // A "hits" value of the wrong type is an error, while searchHits expects an absent or null one
  // to read as an empty list.
  QTest::newRow("hits not a list") << "SearchHit list" << QByteArray(R"({"hits":{}})") << "hits";
  // An object with a missing key fails the whole list under that inner key. Entries that are not
  // objects are skipped instead, as searchHits checks.
  QTest::newRow("one hit without start fails the list")
      << "SearchHit list"
      << QByteArray(R"({"hits":[)") + kHit + "," + without(kHit, R"("start_ms":1000)") + "]}"
      << "start_ms";

  QTest::newRow("token full") << "LiveTokenResponse" << QByteArray(kToken) << "";
  // The pieces join into the same text as in kToken. If they differed, nothing would be removed,
  // the read would succeed and the row would fail.
  QTest::newRow("token without wss url") << "LiveTokenResponse"
                                         << without(kToken, R"("wss_url":")"
                                                            "wss://live.example/ws"
                                                            R"(")")
                                         << "wss_url";
  QTest::newRow("token without model")
      << "LiveTokenResponse" << without(kToken, R"("model":"gemini-live")") << "model";
  QTest::newRow("token expiry number")
      << "LiveTokenResponse" << QByteArray(kToken).replace(R"("2026-01-01T00:00:00Z")", "1")
      << "expires_at";
  QTest::newRow("token null") << "LiveTokenResponse"
                              << QByteArray(kToken).replace(R"("tok_12345678")", "null")
                              << "ephemeral_token";
  // With no object there is no key to blame, so the error carries the record-level name
  // live_token.
  QTest::newRow("token answer not an object")
      << "LiveTokenResponse" << QByteArray("[]") << "live_token";

  QTest::newRow("folder minimal") << "FolderDto" << QByteArray(kFolder) << "";
  QTest::newRow("folder without name")
      << "FolderDto" << without(kFolder, R"("name":"Proyek")") << "name";
  QTest::newRow("folder without workspace")
      << "FolderDto" << without(kFolder, R"("workspace_id":"ws")") << "workspace_id";
  // kFolder has a single closing brace, so replacing it appends a field: the result ends in
  // "name":"Proyek","is_shared":"yes"}.
  QTest::newRow("folder shared text")
      << "FolderDto" << QByteArray(kFolder).replace("}", R"(,"is_shared":"yes"})") << "is_shared";
  QTest::newRow("folder count text")
      << "FolderDto" << QByteArray(kFolder).replace("}", R"(,"notes_count":"2"})") << "notes_count";
  QTest::newRow("folder icon number")
      << "FolderDto" << QByteArray(kFolder).replace("}", R"(,"icon":1})") << "icon";
  QTest::newRow("folders not a list")
      << "FolderDto list" << QByteArray(R"({"folders":"x"})") << "folders";
}

void SearchLiveFolderModelsTest::strictReading() {
  checkRejectRow(readers());
}

void SearchLiveFolderModelsTest::searchHits() {
  // The list holds four entries, but the text "x" and the number 7 are skipped, which leaves n1
  // and n2 in their original order.
  const auto hits = SearchHit::listFromJson(parseJson(
      QByteArray(R"({"hits":[)") + kHit +
      R"(,"x",7,{"note_id":"n2","title":"B","score":3,"match_snippet":"m","start_ms":0.5,"end_ms":9}]})"));
  QCOMPARE(hits.size(), 2);
  QCOMPARE(hits[0].noteId, QString("n1"));
  QCOMPARE(hits[0].title, QString("Rapat"));
  QCOMPARE(hits[0].score, 0.5);
  QCOMPARE(hits[0].matchSnippet, QString("...anggaran..."));
  QCOMPARE(hits[1].noteId, QString("n2"));
  QCOMPARE(hits[1].score, 3.0);  // an integer score reads as a double
  // The start is kept so that opening the hit lands on its passage; a start no recording
  // can have is dropped, the hit itself stays.
  QCOMPARE(hits[0].startMs, std::optional<qint64>(1000));
  // A start_ms of 0.5 must read as 1 and not be cut to 0, unlike notes_count, where folderValues
  // expects 2.9 to give 2.
  QCOMPARE(hits[1].startMs, std::optional<qint64>(1));
  // A negative start and one too large for qint64 must both leave startMs empty without throwing.
  for (const char* start : {"-5", "1e300"}) {
    const SearchHit odd = SearchHit::fromJson(parseJson(QByteArray(kHit).replace("1000", start)));
    QVERIFY2(!odd.startMs, start);
    QCOMPARE(odd.noteId, QString("n1"));
  }
  QVERIFY(SearchHit::listFromJson(parseJson("{}")).isEmpty());
  QVERIFY(SearchHit::listFromJson(parseJson(R"({"hits":null})")).isEmpty());

  // The limit is not set here, so the 20 in the expected text comes from the request itself. The
  // comparison is on the whole text, so key order counts too.
  SearchRequest request;
  request.workspaceId = "ws_personal";
  request.query = "anggaran Q3";
  QCOMPARE(dumped(request.toJson()),
           QString(R"({"workspace_id":"ws_personal","query":"anggaran Q3","limit":20})"));
}

void SearchLiveFolderModelsTest::liveToken() {
  const auto token = LiveTokenResponse::fromJson(parseJson(kToken));
  QCOMPARE(token.noteId, QString("n1"));
  QCOMPARE(token.model, QString("gemini-live"));
  QCOMPARE(token.ephemeralToken, QString("tok_12345678"));
  QCOMPARE(token.expiresAt, QString("2026-01-01T00:00:00Z"));
  QCOMPARE(token.wssUrl, QString("wss://live.example/ws"));
  QCOMPARE(dumped(LiveTokenRequest{"ws_office"}.toJson()),
           QString(R"({"workspace_id":"ws_office"})"));
}

void SearchLiveFolderModelsTest::folderValues_data() {
  QTest::addColumn<QByteArray>("extra");
  QTest::addColumn<bool>("shared");
  QTest::addColumn<qint64>("count");

  QTest::newRow("defaults") << QByteArray() << false << qint64(0);
  // Numbers 1 and 0 are accepted beside true, and null falls back to false. Text is still refused,
  // as the "folder shared text" row shows.
  QTest::newRow("shared 1") << QByteArray(R"(,"is_shared":1)") << true << qint64(0);
  QTest::newRow("shared 0") << QByteArray(R"(,"is_shared":0)") << false << qint64(0);
  QTest::newRow("shared true") << QByteArray(R"(,"is_shared":true)") << true << qint64(0);
  QTest::newRow("shared null") << QByteArray(R"(,"is_shared":null)") << false << qint64(0);
  QTest::newRow("count truncated") << QByteArray(R"(,"notes_count":2.9)") << false << qint64(2);
  QTest::newRow("count null") << QByteArray(R"(,"notes_count":null)") << false << qint64(0);
}

void SearchLiveFolderModelsTest::folderValues() {
  QFETCH(QByteArray, extra);
  QFETCH(bool, shared);
  QFETCH(qint64, count);
  // Each non-empty extra starts with a comma because it lands right after the last field. With
  // ,"notes_count":2.9 the text ends in "name":"Proyek","notes_count":2.9}.
  const auto folder = FolderDto::fromJson(parseJson(QByteArray(kFolder).replace("}", extra + "}")));
  QCOMPARE(folder.isShared, shared);
  QCOMPARE(folder.notesCount, count);
  // These fields are absent from every row, so the checks pin their defaults: empty text for the
  // creator and date, and no value for the icon.
  QCOMPARE(folder.createdBy, QString(""));
  QCOMPARE(folder.createdAt, QString(""));
  QVERIFY(!folder.icon);
}

void SearchLiveFolderModelsTest::folderListAndCreate() {
  // The null, the text "f2" and the array [1] are not objects and are dropped, so five entries
  // give two folders and f3 moves to index 1.
  const auto folders = FolderDto::listFromJson(parseJson(R"({"folders":[
    {"id":"f1","workspace_id":"ws","name":"A","icon":"work","is_shared":true,"created_by":"u1",
     "notes_count":4,"created_at":"2026-01-01"},
    null, "f2", [1],
    {"id":"f3","workspace_id":"ws","name":"C"}]})"));
  QCOMPARE(folders.size(), 2);
  FolderDto first;
  first.id = "f1";
  first.workspaceId = "ws";
  first.name = "A";
  first.icon = "work";
  first.isShared = true;
  first.createdBy = "u1";
  first.notesCount = 4;
  first.createdAt = "2026-01-01";
  // The first entry sets every field the record is compared on here, so a field read from the
  // wrong key would show up as a difference.
  QVERIFY(folders[0] == first);
  QCOMPARE(folders[1].id, QString("f3"));
  QVERIFY(FolderDto::listFromJson(parseJson(R"({"folders":[]})")).isEmpty());
  QVERIFY(FolderDto::listFromJson(parseJson(R"({})")).isEmpty());

  // The initializers are positional: workspace, name, then the shared flag. The flag is written
  // even when false, as the second request shows.
  QCOMPARE(dumped(CreateFolderRequest{"ws_office", "Audit Klien Q4", true}.toJson()),
           QString(R"({"workspace_id":"ws_office","name":"Audit Klien Q4","is_shared":true})"));
  QCOMPARE(dumped(CreateFolderRequest{"ws_personal", "Pribadi", false}.toJson()),
           QString(R"({"workspace_id":"ws_personal","name":"Pribadi","is_shared":false})"));
}

// Registers the class during static initialization, before main walks the list. The macro pastes
// the class name into a variable name, so it needs the unqualified name and must stand inside this
// namespace.
KIVO_RECORD_TABLES(SearchLiveFolderModelsTest)

}  // namespace kivo::test

#include "search_live_folder_models_test.moc"
