// The hybrid search against a real local store and a scripted server: which source is asked,
// in which order, and how each failure ends.
#include "features/home/search/hybrid_search_controller.h"

#include "search_fixture.h"

#include <QtTest/QtTest>

using namespace kivo;
using namespace kivo::test;

// Lets QFETCH and addColumn carry a ScriptedResponse as a test-data column, which
// serverFailureLeavesLocalHits needs. The macro has to stand at global scope, outside the
// namespaces.
Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

namespace {

// Compared in full with the message of the syntax-error constant, so a change of wording there has
// to be repeated here.
const QString kSyntaxText = QStringLiteral(
    "Kata kunci pencarian tidak valid. Masukkan minimal 1 kata alfanumerik tanpa operator "
    "khusus.");

// The query as typed, trimmed but with its operators and quotes left for the server.
const QString kExpectedBody =
    QStringLiteral("{\"workspace_id\":\"ws_a\",\"query\":\"anggaran* \\\"naik\\\"\",\"limit\":20}");

// Builds a new controller for each call and keeps it alive until the task has finished. Two calls
// in one test therefore share only what the fixture holds: the store, the client and the server.
HybridSearchResult run(SearchFixture& f, const QString& query,
                       const QString& workspace = kWorkspace) {
  HybridSearchController controller(f.database, f.api);
  return kivo::test::waitFor(controller.search(query, workspace));
}

QStringList offlineNotes(const HybridSearchResult& r) {
  QStringList out;
  for (const auto& hit : r.offlineHits()) out << hit.noteId;
  return out;
}

QStringList remoteNotes(const HybridSearchResult& r) {
  QStringList out;
  for (const auto& hit : r.remoteHits()) out << hit.noteId;
  return out;
}

}  // namespace

class HybridSearchControllerTest : public QObject {
  Q_OBJECT
private slots:
  // Both constants are taken by reference and later serve as expected values, so the other tests
  // are only as good as the fields checked here.
  void constantResults() {
    const HybridSearchResult& empty = HybridSearchResult::empty();
    QVERIFY(!empty.hasHits());
    QVERIFY(!empty.errorCode());
    QVERIFY(!empty.errorMessage());
    const HybridSearchResult& syntax = HybridSearchResult::syntaxError();
    QVERIFY(!syntax.hasHits());
    QCOMPARE(syntax.errorCode(), std::optional(ErrorCode::ftsSyntaxInvalid));
    QCOMPARE(syntax.errorMessage(), std::optional(kSyntaxText));
    // Either list alone makes a result with hits.
    QVERIFY(HybridSearchResult({LocalTranscriptSearchHit{}}, {}).hasHits());
    QVERIFY(HybridSearchResult({}, {SearchHit{}}).hasHits());
  }

  void blankQueryAsksNeitherSource_data() {
    QTest::addColumn<QString>("query");
    // A null string, a string of spaces and one of other whitespace must all end the same way.
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("    ");
    QTest::newRow("tabs and newlines") << QStringLiteral("\t \n ");
  }
  void blankQueryAsksNeitherSource() {
    QFETCH(QString, query);
    SearchFixture f(QStringLiteral("blank"));
    // Had the local index been asked, its sanitizer would have turned this into the syntax
    // warning; the plain empty result shows it was not.
    QCOMPARE(run(f, query), HybridSearchResult::empty());
    QCOMPARE(f.searchRequests(), 0);
  }

  void queryWithoutWordsStopsBeforeTheServer_data() {
    QTest::addColumn<QString>("query");
    QTest::newRow("AND OR") << QStringLiteral("AND OR");
    // The digit in NEAR/3 belongs to the operator and must not count as a word, or this query
    // would pass as valid. The outer spaces check that trimming does not change the verdict.
    QTest::newRow("NOT NEAR/3") << QStringLiteral("  NOT NEAR/3 ");
    QTest::newRow("punctuation") << QStringLiteral("\"*^:()-_");
  }
  void queryWithoutWordsStopsBeforeTheServer() {
    QFETCH(QString, query);
    SearchFixture f(QStringLiteral("syntax"));
    // A hit is ready on the server, so a request sent by mistake would show twice: in the result
    // and in the request count.
    f.server.always("POST", kSearchPath, hitsAnswer(Json::array({remoteHit("n", "t", 1, "s")})));
    QCOMPARE(run(f, query), HybridSearchResult::syntaxError());
    QCOMPARE(f.searchRequests(), 0);
  }

  void bothSourcesKeepTheirOwnOrderAndOverlap() {
    SearchFixture f(QStringLiteral("both"));
    // The scores 0.91, 0.5 and 0.7 are out of order on purpose. Sorting by score would put
    // note_zeta before note_budget and fail the order check below.
    f.server.enqueue("POST", kSearchPath,
                     hitsAnswer(Json::array({remoteHit("note_roadmap", "Roadmap", 0.91, "naik"),
                                             remoteHit("note_budget", "Anggaran", 0.5, "q3"),
                                             remoteHit("note_zeta", "Zeta", 0.7, "lain")})));
    const HybridSearchResult r = run(f, QStringLiteral("  anggaran  "));
    QVERIFY(!r.errorCode());
    // Both notes of the workspace hold the word; the other workspace's note never shows.
    QCOMPARE(offlineNotes(r).size(), 2);
    // Membership is checked instead of position, because the order of the two local hits depends
    // on how the store ranks them. The score check then only asks that they do not rise, so a tie
    // passes.
    QVERIFY(offlineNotes(r).contains(QStringLiteral("note_budget")));
    QVERIFY(offlineNotes(r).contains(QStringLiteral("note_roadmap")));
    QVERIFY(r.offlineHits()[0].score >= r.offlineHits()[1].score);
    // The server's order stands, unsorted by score, and a note may sit in both lists.
    QCOMPARE(remoteNotes(r), QStringList({"note_roadmap", "note_budget", "note_zeta"}));
    QCOMPARE(r.remoteHits()[1].score, 0.5);

    // Looked up by note id, since the local order is not fixed. The matching word is in the first
    // line of the budget transcript, hence index 0 in the segment id and that line's speaker and
    // start time.
    const LocalTranscriptSearchHit budget = r.offlineHits()[offlineNotes(r).indexOf("note_budget")];
    QCOMPARE(budget.segmentId, QStringLiteral("ws_a_note_budget_0"));
    QCOMPARE(budget.speaker, QStringLiteral("Alice"));
    QCOMPARE(budget.startMs, qint64(61234));
  }

  void serverGetsTheTrimmedUnsanitisedQuery() {
    SearchFixture f(QStringLiteral("body"));
    // An empty hit list is enough here, as the test looks at the request and not at the result.
    f.server.enqueue("POST", kSearchPath, hitsAnswer(Json::array()));
    (void)run(f, QStringLiteral("  anggaran* \"naik\"  "));
    QCOMPARE(f.searchRequests(), 1);
    const RecordedRequest request = f.server.requestsTo("POST", kSearchPath).first();
    // The whole body is compared as text, so an extra key or another limit fails too. The outer
    // spaces are gone, while the star stays and the quotes appear escaped as JSON requires.
    QCOMPARE(QString::fromStdString(request.json().dump()), kExpectedBody);
    // The token is the one the fixture stored when it signed in.
    QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer at-1"));
  }

  // The rows cover an error status, a body that is not JSON, a lost connection, a late answer and
  // well-formed JSON with a bad hit. Each has to end like the others, with the local hits alone.
  void serverFailureLeavesLocalHits_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::newRow("500") << ScriptedResponse::apiError(500, "INTERNAL", "boom");
    QTest::newRow("html error page")
        << ScriptedResponse::text(502, "<html>bad gateway</html>", "text/html");
    QTest::newRow("dropped connection") << ScriptedResponse::drop();
    // The delay of 3000 ms is twice the 1500 ms timeout the fixture sets, so the client gives up
    // before this valid answer arrives.
    QTest::newRow("too slow")
        << ScriptedResponse::json(200, Json{{"hits", Json::array()}}).withDelay(3000);
    // The first hit is complete and only the second lacks its start time. The test expects no
    // remote hits, so one bad entry discards the whole list instead of being skipped.
    QTest::newRow("hit without start_ms")
        << hitsAnswer(Json::array({remoteHit("note_a", "A", 0.9, "a"), Json{{"note_id", "note_b"},
                                                                            {"title", "B"},
                                                                            {"score", 0.8},
                                                                            {"match_snippet", "b"},
                                                                            {"end_ms", 10}}}));
    // A number sent as a string is not converted; it counts as a malformed answer.
    QTest::newRow("string score") << hitsAnswer(Json::array({Json{{"note_id", "note_b"},
                                                                  {"title", "B"},
                                                                  {"score", "0.8"},
                                                                  {"match_snippet", "b"},
                                                                  {"start_ms", 0},
                                                                  {"end_ms", 10}}}));
    QTest::newRow("not json") << ScriptedResponse::text(200, "{hits:");
  }
  void serverFailureLeavesLocalHits() {
    QFETCH(ScriptedResponse, answer);
    SearchFixture f(QStringLiteral("server_failure"));
    // The answer is set for every request, so a repeated request would meet the same failure. The
    // count below therefore asks for at least one request, not exactly one.
    f.server.always("POST", kSearchPath, answer);
    const HybridSearchResult r = run(f, QStringLiteral("anggaran"));
    // The failure stays silent: the caller gets the two local hits and no error code to show.
    QVERIFY(!r.errorCode());
    QCOMPARE(offlineNotes(r).size(), 2);
    QVERIFY(r.remoteHits().isEmpty());
    QVERIFY(f.searchRequests() >= 1);
  }

  void unreachableServerLeavesLocalHits() {
    SearchFixture f(QStringLiteral("unreachable"));
    // This replaces the fixture's client, so it has to come before run(), which hands the client
    // to the controller.
    f.makeServerUnreachable();
    const HybridSearchResult r = run(f, QStringLiteral("jadwal"));
    QVERIFY(!r.errorCode());
    // The word is spoken only in the second line of the budget transcript, so a single note is
    // expected.
    QCOMPARE(offlineNotes(r), QStringList({"note_budget"}));
    QVERIFY(r.remoteHits().isEmpty());
  }

  // This is the one server failure that is not swallowed. The same query finds two notes locally,
  // yet the result must equal the constant, which has no hits.
  void serverSyntaxErrorDropsLocalHits() {
    SearchFixture f(QStringLiteral("server_syntax"));
    f.server.enqueue("POST", kSearchPath,
                     ScriptedResponse::apiError(400, "FTS_SYNTAX_INVALID", "server text"));
    const HybridSearchResult r = run(f, QStringLiteral("anggaran"));
    QCOMPARE(r, HybridSearchResult::syntaxError());
  }

  void failingLocalSearchStillAsksTheServer() {
    SearchFixture f(QStringLiteral("local_failure"));
    // Set for every request because the test searches twice.
    f.server.always("POST", kSearchPath,
                    hitsAnswer(Json::array({remoteHit("note_r", "Remote", 0.3, "cuplikan")})));
    // No workspace: the local store refuses before any SQL, the server is still asked.
    HybridSearchResult r = run(f, QStringLiteral("anggaran"), QString());
    QVERIFY(!r.errorCode());
    QVERIFY(r.offlineHits().isEmpty());
    QCOMPARE(remoteNotes(r), QStringList({"note_r"}));
    // The missing workspace travels as an empty string, so the key is still present in the body.
    QCOMPARE(f.server.requestsTo("POST", kSearchPath).last().json()["workspace_id"], "");

    // A closed store fails too, and the same holds.
    f.database->closeNow();
    r = run(f, QStringLiteral("anggaran"));
    QVERIFY(r.offlineHits().isEmpty());
    QCOMPARE(remoteNotes(r), QStringList({"note_r"}));
  }

  void signedOutSearchShowsLocalHitsOnly() {
    SearchFixture f(QStringLiteral("signed_out"));
    // Waiting here makes sure the tokens are gone before the search starts; otherwise the request
    // could still go out signed in.
    kivo::test::waitFor(f.tokens->clear());
    const HybridSearchResult r = run(f, QStringLiteral("anggaran"));
    QVERIFY(!r.errorCode());
    QCOMPARE(r.offlineHits().size(), 2);
    QVERIFY(r.remoteHits().isEmpty());
  }

  // The task must keep the store and the client alive by itself, as a user can leave the page
  // while a search runs.
  void searchOutlivesItsController() {
    SearchFixture f(QStringLiteral("outlives"));
    // The 200 ms delay keeps the server's answer outstanding when the controller is destroyed, and
    // stays well below the client's timeout of 1500 ms.
    f.server.enqueue("POST", kSearchPath,
                     hitsAnswer(Json::array({remoteHit("note_r", "R", 0.3, "s")})).withDelay(200));
    auto controller = std::make_unique<HybridSearchController>(f.database, f.api);
    QCoro::Task<HybridSearchResult> task =
        controller->search(QStringLiteral("anggaran"), kWorkspace);
    controller.reset();
    // The task can only be moved, and it is awaited after the controller has gone. Hits from both
    // sources show that neither half of the search was cut off.
    const HybridSearchResult r = kivo::test::waitFor(std::move(task));
    QCOMPARE(r.offlineHits().size(), 2);
    QCOMPARE(remoteNotes(r), QStringList({"note_r"}));
  }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
KIVO_TEST_MAIN_CORE(HybridSearchControllerTest)
#include "hybrid_search_controller_test.moc"
