// The search bar driven by object name: what it shows before, during and after a search,
// and what a tap hands to its owner.
#include "features/home/search/hybrid_search_bar.h"

#include "core/ui/theme.h"
#include "features/home/search/hybrid_search_hit_row.h"
#include "search_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kivo;
using namespace kivo::test;

Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

namespace {

// Expected for both ways the warning comes up: a query of operators only, and a server error whose
// own message differs. Comparing with this one text proves the bar shows its own wording in either
// case.
const QString kSyntaxText = QStringLiteral(
    "Kata kunci pencarian tidak valid. Masukkan minimal 1 kata alfanumerik tanpa operator "
    "khusus.");
const QString kNoResults = QStringLiteral("Tidak ada hasil pencarian yang cocok.");
const QString kOfflineHeader = QStringLiteral("Hasil Transkrip Lokal (FTS5)");
const QString kRemoteHeader = QStringLiteral("Hasil Semantik Server (256-dim)");

// A bar in a shown host window, 420 px wide like the narrowest notes pane.
struct BarFixture : SearchFixture {
  QWidget host;
  // Turns null when the bar is deleted, which one test does while host lives on. After that the
  // lookup helpers below must not be called, since they go through this pointer.
  QPointer<HybridSearchBar> bar;
  // "note@start ms" per chosen hit ("note@-" for none).
  QStringList selected;

  enum class Server { scripted, unreachable };

  // The server is made unreachable before the bar exists, so no search from the bar can meet the
  // scripted one.
  explicit BarFixture(const QString& name, Server server = Server::scripted) : SearchFixture(name) {
    if (server == Server::unreachable) makeServerUnreachable();
    auto* layout = new QVBoxLayout(&host);
    bar = new HybridSearchBar(
        kWorkspace, database, api,
        [this](const QString& noteId, std::optional<qint64> startMs) {
          // Turns the callback's arguments into one comparable string: note_budget with 64000
          // becomes "note_budget@64000", and a missing start becomes "note_budget@-". Entries are
          // appended, so the list also records the order of the taps.
          selected << noteId + QLatin1Char('@') +
                          (startMs ? QString::number(*startMs) : QStringLiteral("-"));
        },
        &host);
    layout->addWidget(bar);
    // The stretch takes the spare height of the 800 px window, so the bar stays at the top instead
    // of being spread out.
    layout->addStretch(1);
    host.resize(420, 800);
    host.show();
    // Visibility checks depend on the host really being shown. QVERIFY would only leave the
    // constructor and let the test go on, hence the abort.
    if (!QTest::qWaitForWindowExposed(&host)) qFatal("host not exposed");
  }

  template <class W = QWidget>
  W* find(const QString& key) const {
    // Searches all descendants by object name and gives null when the name is unknown or the
    // widget is not a W, so callers that dereference the result rely on the widget existing.
    return bar->findChild<W*>(key);
  }
  QLineEdit* input() const { return find<QLineEdit>(QStringLiteral("hybrid_search_input")); }
  QPushButton* submit() const { return find<QPushButton>(QStringLiteral("hybrid_search_submit")); }
  QToolButton* clearButton() const {
    return find<QToolButton>(QStringLiteral("hybrid_search_clear"));
  }
  bool shown(const QString& key) const {
    QWidget* w = find(key);
    // isVisible() is also false when any ancestor is hidden, so hiding a containing section counts
    // as hiding what is in it. A widget that was never created counts as not shown too.
    return w && w->isVisible();
  }
  bool progressShown() const { return shown(QStringLiteral("hybrid_search_progress")); }
  bool bannerShown() const { return shown(QStringLiteral("fts_syntax_error_banner")); }
  bool noResultsShown() const { return shown(QStringLiteral("hybrid_search_no_results")); }
  bool offlineHeaderShown() const { return shown(QStringLiteral("hybrid_search_offline_header")); }
  bool remoteHeaderShown() const { return shown(QStringLiteral("hybrid_search_remote_header")); }
  QString bannerText() const {
    return find<QLabel>(QStringLiteral("fts_syntax_error_text"))->text();
  }
  // Keys of the visible hit rows, top to bottom.
  QStringList rowKeys() const {
    QList<HybridSearchHitRow*> rows = bar->findChildren<HybridSearchHitRow*>();
    // Rows that exist but are hidden must not count, as tests read an empty list as "no hits on
    // screen".
    rows.removeIf([](HybridSearchHitRow* r) { return !r->isVisible(); });
    // findChildren() follows the object tree, not the screen. Positions are mapped to the window
    // because y() alone is relative to each row's parent and could not be compared across
    // different parents.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) {
      return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    QStringList keys;
    for (auto* r : rows) keys << r->objectName();
    return keys;
  }
  HybridSearchHitRow* row(const QString& key) const { return find<HybridSearchHitRow>(key); }

  // Nothing at all under the field row.
  bool nothingUnderTheRow() const {
    return !progressShown() && !bannerShown() && !noResultsShown() &&
           !shown(QStringLiteral("hybrid_search_results"));
  }

  // Replaces the field's text and clicks at once. click() runs the connected handlers before
  // returning, so a test can check the searching state on the next line.
  void searchFor(const QString& text) {
    input()->setText(text);
    submit()->click();
  }
  // Both halves are needed: before the first search nothing is running but there is no result
  // either, and during a repeated search an earlier result may still be held.
  bool settled() const { return !bar->isSearching() && bar->lastResult().has_value(); }
};

}  // namespace

class HybridSearchBarTest : public QObject {
  Q_OBJECT
private slots:
  // Styled as in the app, so sizes and fits are the real ones.
  void initTestCase() { ui::applyAppTheme(*qApp); }

  void showsOnlyTheRowBeforeTheFirstSearch() {
    BarFixture f(QStringLiteral("initial"));
    QVERIFY(f.input() && f.submit() && f.clearButton());
    QCOMPARE(f.input()->placeholderText(), QStringLiteral("Cari catatan atau transkrip..."));
    QCOMPARE(f.clearButton()->toolTip(), QStringLiteral("Hapus Pencarian"));
    QCOMPARE(f.submit()->text(), QStringLiteral("Cari"));
    QVERIFY(f.nothingUnderTheRow());
    // The whole row fits the narrow pane.
    QVERIFY(f.submit()->geometry().right() <= f.bar->width());
    // A button narrower than its size hint would cut off its label, even if the row as a whole
    // fits.
    QVERIFY(f.submit()->width() >= f.submit()->sizeHint().width());
  }

  void spacesOnlyShowNoResultsWithoutAskingAnyone() {
    BarFixture f(QStringLiteral("spaces"));
    // Blank input still settles with a result, shown as "no results". It is kept apart from an
    // operators-only query, which raises the warning instead.
    f.searchFor(QStringLiteral("     "));
    QTRY_VERIFY(f.settled());
    QVERIFY(f.noResultsShown());
    QCOMPARE(f.find<QLabel>(QStringLiteral("hybrid_search_no_results"))->text(), kNoResults);
    QVERIFY(!f.bannerShown());
    QCOMPARE(f.searchRequests(), 0);
  }

  void operatorsOnlyShowTheWarningWithoutAskingTheServer() {
    BarFixture f(QStringLiteral("operators"));
    f.searchFor(QStringLiteral("AND OR"));
    QTRY_VERIFY(f.bannerShown());
    QCOMPARE(f.bannerText(), kSyntaxText);
    QVERIFY(!f.noResultsShown());
    QVERIFY(f.rowKeys().isEmpty());
    QCOMPARE(f.searchRequests(), 0);
  }

  void showsBothSectionsWithTheirRows() {
    BarFixture f(QStringLiteral("sections"));
    // Scores 0.5 and 1 are chosen to show the padding to two decimals: the subtitles below expect
    // "0.50" and "1.00".
    f.server.enqueue(
        "POST", kSearchPath,
        hitsAnswer(Json::array({remoteHit("note_budget", "Rapat Anggaran", 0.5, "anggaran kuartal"),
                                remoteHit("note_x", "Lainnya", 1, "x")})));
    // Enter in the field submits, like the button.
    f.input()->setText(QStringLiteral("kuartal"));
    QTest::keyClick(f.input(), Qt::Key_Return);
    QTRY_VERIFY(f.settled());

    QVERIFY(f.offlineHeaderShown() && f.remoteHeaderShown());
    QCOMPARE(f.find<QLabel>(QStringLiteral("hybrid_search_offline_header"))->text(),
             kOfflineHeader);
    QCOMPARE(f.find<QLabel>(QStringLiteral("hybrid_search_remote_header"))->text(), kRemoteHeader);
    // Local section first; the note found in both places is listed in both.
    QCOMPARE(f.rowKeys(), QStringList({"offline_hit_ws_a_note_budget_0", "remote_hit_note_budget",
                                       "remote_hit_note_x"}));
    // These y() values are relative to the parent, so the comparisons hold only while headers and
    // rows share one parent widget.
    const int offlineHeaderY = f.find(QStringLiteral("hybrid_search_offline_header"))->y();
    const int remoteHeaderY = f.find(QStringLiteral("hybrid_search_remote_header"))->y();
    QVERIFY(offlineHeaderY < f.row(QStringLiteral("offline_hit_ws_a_note_budget_0"))->y());
    QVERIFY(f.row(QStringLiteral("offline_hit_ws_a_note_budget_0"))->y() < remoteHeaderY);
    QVERIFY(remoteHeaderY < f.row(QStringLiteral("remote_hit_note_budget"))->y());

    HybridSearchHitRow* local = f.row(QStringLiteral("offline_hit_ws_a_note_budget_0"));
    QCOMPARE(local->title(), QStringLiteral("anggaran kuartal tiga disetujui"));
    // Speaker and start time are matched exactly, but the local score only by its shape: digits, a
    // point and two decimals. The anchors make any extra text fail.
    static const QRegularExpression localSubtitle(
        QStringLiteral("^Alice \\(61\\.2s\\) \u2022 Skor: \\d+\\.\\d\\d$"));
    QVERIFY2(localSubtitle.match(local->subtitle()).hasMatch(), qPrintable(local->subtitle()));
    HybridSearchHitRow* remote = f.row(QStringLiteral("remote_hit_note_budget"));
    QCOMPARE(remote->title(), QStringLiteral("Rapat Anggaran"));
    QCOMPARE(remote->subtitle(), QStringLiteral("anggaran kuartal \u2022 Skor: 0.50"));
    QCOMPARE(f.row(QStringLiteral("remote_hit_note_x"))->subtitle(),
             QStringLiteral("x \u2022 Skor: 1.00"));
    QVERIFY(!f.noResultsShown() && !f.bannerShown() && !f.progressShown());
  }

  // Both kinds of hit come from a transcript passage: the owner gets where it starts.
  void tapsHandTheNoteIdAndPassageStartToTheOwner() {
    BarFixture f(QStringLiteral("taps"));
    Json remote = remoteHit("note_remote", "Jauh", 0.7, "s");
    // A fractional start reaches the owner as whole milliseconds: 5300.4 is expected as 5300
    // below.
    remote["start_ms"] = 5300.4;
    f.server.enqueue("POST", kSearchPath, hitsAnswer(Json::array({remote})));
    f.searchFor(QStringLiteral("jadwal"));
    QTRY_VERIFY(f.settled());
    HybridSearchHitRow* local = f.row(QStringLiteral("offline_hit_ws_a_note_budget_1"));
    QVERIFY(local && local->isVisible());
    QTest::mouseClick(local, Qt::LeftButton);
    QTest::mouseClick(f.row(QStringLiteral("remote_hit_note_remote")), Qt::LeftButton);
    // The keyboard reaches a row as well.
    local->setFocus();
    // Return on the focused row must do the same as the click, so the first entry appears again as
    // the third.
    QTest::keyClick(local, Qt::Key_Return);
    QCOMPARE(f.selected,
             QStringList({"note_budget@64000", "note_remote@5300", "note_budget@64000"}));
  }

  void unreachableServerShowsLocalHitsOnly() {
    BarFixture f(QStringLiteral("server_down"), BarFixture::Server::unreachable);
    f.searchFor(QStringLiteral("anggaran"));
    QTRY_VERIFY(f.settled());
    QVERIFY(f.offlineHeaderShown());
    QVERIFY(!f.remoteHeaderShown());
    QVERIFY(!f.bannerShown() && !f.noResultsShown());
    QCOMPARE(f.rowKeys().size(), 2);
    // With the count of two above, the prefix proves that both rows are local ones.
    for (const QString& key : f.rowKeys()) QVERIFY(key.startsWith(QStringLiteral("offline_hit_")));
  }

  void malformedRemoteHitEmptiesTheRemoteSection() {
    BarFixture f(QStringLiteral("no_start"));
    Json missingStart = remoteHit("note_b", "B", 0.8, "b");
    // The first hit is complete and only the second lacks its start. One bad hit discards the
    // whole remote answer, so note_a is not listed either, while the local row stays.
    missingStart.erase("start_ms");
    f.server.enqueue("POST", kSearchPath,
                     hitsAnswer(Json::array({remoteHit("note_a", "A", 0.9, "a"), missingStart})));
    f.searchFor(QStringLiteral("pemasaran"));
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.rowKeys(), QStringList({"offline_hit_ws_a_note_roadmap_0"}));
    QVERIFY(!f.remoteHeaderShown());
  }

  void serverSyntaxErrorShowsTheWarningOverLocalHits() {
    BarFixture f(QStringLiteral("server_syntax"));
    // The message is deliberately unlike the bar's text, so the comparison below fails if the
    // server's words are passed through.
    f.server.enqueue("POST", kSearchPath,
                     ScriptedResponse::apiError(400, "FTS_SYNTAX_INVALID", "bukan teks ini"));
    f.searchFor(QStringLiteral("anggaran"));
    QTRY_VERIFY(f.settled());
    QVERIFY(f.bannerShown());
    QCOMPARE(f.bannerText(), kSyntaxText);
    // The same word gives two local rows when the server is unreachable. Here the warning takes
    // their place, and neither rows nor the "no results" text appear.
    QVERIFY(f.rowKeys().isEmpty());
    QVERIFY(!f.offlineHeaderShown() && !f.noResultsShown());
  }

  void nothingFoundShowsTheNoResultsText() {
    BarFixture f(QStringLiteral("none"));
    // A null hits value counts as an empty list. As "zebra" has no local match, both sections stay
    // hidden and the "no results" text appears.
    f.server.enqueue("POST", kSearchPath, ScriptedResponse::json(200, Json{{"hits", nullptr}}));
    f.searchFor(QStringLiteral("zebra"));
    QTRY_VERIFY(f.settled());
    QVERIFY(f.noResultsShown());
    QVERIFY(!f.offlineHeaderShown() && !f.remoteHeaderShown() && !f.bannerShown());
  }

  void spinnerRunsWhileTheWarningStays() {
    BarFixture f(QStringLiteral("spinner"));
    f.searchFor(QStringLiteral("OR"));
    QTRY_VERIFY(f.bannerShown());
    // The delay keeps the search in flight long enough for the checks made right after the click.
    f.server.enqueue("POST", kSearchPath, hitsAnswer(Json::array()).withDelay(400));
    f.searchFor(QStringLiteral("anggaran"));
    // Searching: the spinner shows, the last result's warning stays, the button stays usable.
    QVERIFY(f.bar->isSearching());
    QVERIFY(f.progressShown());
    QVERIFY(f.bannerShown());
    QVERIFY(f.submit()->isEnabled());
    QTRY_VERIFY(!f.bar->isSearching());
    // The warning belongs to the previous result, so it goes only once the new one arrives.
    QVERIFY(!f.progressShown() && !f.bannerShown());
    QCOMPARE(f.rowKeys().size(), 2);
  }

  void hitsHideWhileTheNextSearchRuns() {
    BarFixture f(QStringLiteral("rerun"));
    // The search runs twice here, and both runs get this delayed, empty answer, so the two rows
    // counted each time are local.
    f.server.always("POST", kSearchPath, hitsAnswer(Json::array()).withDelay(300));
    f.searchFor(QStringLiteral("anggaran"));
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.rowKeys().size(), 2);
    // The field still holds "anggaran", so this click repeats the same search.
    f.submit()->click();
    QVERIFY(f.progressShown());
    // Unlike the warning, which stays up during a new search, old hits disappear as soon as it
    // starts.
    QVERIFY(f.rowKeys().isEmpty());
    QVERIFY(!f.noResultsShown());
    QTRY_VERIFY(!f.bar->isSearching());
    QCOMPARE(f.rowKeys().size(), 2);
  }

  void clearForgetsTheResultButNotTheSearchInFlight() {
    BarFixture f(QStringLiteral("clear"));
    f.searchFor(QStringLiteral("AND"));
    QTRY_VERIFY(f.bannerShown());
    f.clearButton()->click();
    QCOMPARE(f.input()->text(), QString());
    QVERIFY(!f.bar->lastResult());
    QVERIFY(f.nothingUnderTheRow());

    f.server.enqueue("POST", kSearchPath, hitsAnswer(Json::array()).withDelay(300));
    f.searchFor(QStringLiteral("anggaran"));
    QVERIFY(f.progressShown());
    f.clearButton()->click();
    // The bar reports itself idle straight after clearing, although the request is still pending.
    // An idle bar therefore does not mean that no result can come.
    QVERIFY(!f.bar->isSearching());
    QVERIFY(f.nothingUnderTheRow());
    // Clearing does not cancel: the search's result still lands when it arrives.
    QTRY_VERIFY(f.bar->lastResult().has_value());
    // The late result is displayed in full while the field stays empty.
    QCOMPARE(f.rowKeys().size(), 2);
    QCOMPARE(f.input()->text(), QString());
  }

  void resultArrivingAfterTheBarIsGoneIsDropped() {
    BarFixture f(QStringLiteral("gone"));
    f.server.enqueue("POST", kSearchPath,
                     hitsAnswer(Json::array({remoteHit("n", "t", 1, "s")})).withDelay(200));
    f.searchFor(QStringLiteral("anggaran"));
    QVERIFY(f.bar->isSearching());
    // Deleting the bar also takes it out of host's children, so host will not delete it a second
    // time.
    delete f.bar.data();
    QVERIFY(f.server.waitForRequests(1));
    // Outlasts the 200 ms delay while events keep running, so the answer arrives during this wait.
    // Getting past it without a crash is the main point of the test.
    QTest::qWait(400);
    QVERIFY(f.selected.isEmpty());
  }

  // Hits belong to the workspace they were found in: a switch empties the bar, and an answer
  // still on its way for the old workspace never lands in the new one.
  void workspaceSwitchClearsHitsAndDropsAnswersOnTheirWay() {
    BarFixture f(QStringLiteral("switch"));
    f.searchFor(QStringLiteral("anggaran"));
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.rowKeys().size(), 2);
    f.bar->setWorkspaceId(kWorkspace);  // the same workspace again changes nothing
    QCOMPARE(f.rowKeys().size(), 2);

    f.bar->setWorkspaceId(QStringLiteral("ws_b"));
    QVERIFY(!f.bar->lastResult());
    QVERIFY(f.nothingUnderTheRow());
    QCOMPARE(f.input()->text(), QString());

    f.server.enqueue("POST", kSearchPath,
                     hitsAnswer(Json::array({remoteHit("note_a", "A", 0.9, "a")})).withDelay(300));
    f.bar->setWorkspaceId(kWorkspace);
    f.searchFor(QStringLiteral("anggaran"));
    QVERIFY(f.bar->isSearching());
    f.bar->setWorkspaceId(QStringLiteral("ws_b"));
    QVERIFY(!f.bar->isSearching());
    QVERIFY(f.server.waitForRequests(2));
    QTest::qWait(600);
    QVERIFY(!f.bar->lastResult());
    QVERIFY(f.nothingUnderTheRow());
  }

  // A search that found nothing because a source failed says why, with a retry when trying
  // again may help; one that found local hits keeps showing them quietly.
  void failedSearchSaysWhy_data() {
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("retry");
    QTest::newRow("no connection")
        << true << ScriptedResponse::empty(200) << QStringLiteral("zebra")
        << QStringLiteral("Tidak Dapat Terhubung ke Server") << true;
    QTest::newRow("server error") << false << ScriptedResponse::apiError(500, "INTERNAL", "Rusak.")
                                  << QStringLiteral("zebra")
                                  << QStringLiteral("Terjadi Kesalahan Sistem") << true;
    QTest::newRow("refused request")
        << false << ScriptedResponse::apiError(400, "BAD_REQUEST", "Permintaan ditolak.")
        << QStringLiteral("zebra") << QStringLiteral("Permintaan Tidak Valid") << false;
    QTest::newRow("local hits stay quiet")
        << true << ScriptedResponse::empty(200) << QStringLiteral("anggaran") << QString() << false;
  }
  void failedSearchSaysWhy() {
    QFETCH(bool, unreachable);
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, query);
    QFETCH(QString, title);
    QFETCH(bool, retry);
    BarFixture f(QStringLiteral("failed"),
                 unreachable ? BarFixture::Server::unreachable : BarFixture::Server::scripted);
    if (!unreachable) f.server.always("POST", kSearchPath, answer);
    f.searchFor(query);
    QTRY_VERIFY(f.settled());
    const bool banner = f.shown(QStringLiteral("hybrid_search_error_banner"));
    QCOMPARE(banner, !title.isEmpty());
    if (!banner) {
      QCOMPARE(f.rowKeys().size(), 2);
      return;
    }
    QVERIFY(!f.noResultsShown());
    auto* heading = f.find<QLabel>(QStringLiteral("error_ux_title"));
    QCOMPARE(heading->text(), title);
    // The transport's own words stay in the log.
    const QString message = f.find<QLabel>(QStringLiteral("error_ux_message"))->text();
    QVERIFY2(!message.contains(QStringLiteral("refused"), Qt::CaseInsensitive) &&
                 !message.contains(QStringLiteral("Exception")),
             qPrintable(message));
    auto* action = f.find<QPushButton>(QStringLiteral("error_ux_action"));
    QCOMPARE(action->isEnabled(), retry);
    if (!retry) return;
    QCOMPARE(action->text(), QStringLiteral("Coba Lagi"));
    const int before = f.searchRequests();
    f.input()->clear();  // the retry searches for what failed, not for what is typed now
    action->click();
    QTRY_VERIFY(f.settled());
    if (!unreachable) QCOMPARE(f.searchRequests(), before + 1);
    QCOMPARE(f.input()->text(), query);
    QVERIFY(f.shown(QStringLiteral("hybrid_search_error_banner")));
  }

  // A word in more transcript segments than are ranked in full: the hits are the best of the
  // newest matches, and the bar says so; a rarer word's hits carry no such note.
  void veryCommonWordSaysOnlyTheNewestMatchesWereRanked() {
    BarFixture f(QStringLiteral("common_word"));
    QString jsonl;
    const qint64 segments = LocalKivoDatabase::kRankedMatchFloor + 1;
    jsonl.reserve(int(segments) * 64);
    for (qint64 i = 0; i < segments; ++i) {
      jsonl += QStringLiteral(
                   "{\"speaker\":\"A\",\"start_ms\":%1,\"end_ms\":%2,"
                   "\"text\":\"yang ke %1\"}\n")
                   .arg(i * 1000)
                   .arg(i * 1000 + 900);
    }
    QCOMPARE(kivo::test::waitFor(
                 f.database->indexTranscriptJsonl(jsonl, QStringLiteral("note_long"), kWorkspace),
                 std::chrono::minutes(2)),
             int(segments));
    f.server.always("POST", kSearchPath, hitsAnswer(Json::array()));

    f.input()->setText(QStringLiteral("yang"));
    f.submit()->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    QVERIFY(f.offlineHeaderShown());
    QVERIFY(f.shown(QStringLiteral("hybrid_search_recent_note")));
    QVERIFY(f.find<QLabel>(QStringLiteral("hybrid_search_recent_note"))
                ->text()
                .contains(QLocale().toString(LocalKivoDatabase::kRankedMatchFloor)));

    f.input()->setText(QStringLiteral("kuartal"));
    f.submit()->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    QVERIFY(f.offlineHeaderShown());
    QVERIFY(!f.shown(QStringLiteral("hybrid_search_recent_note")));
  }

  void focusSearchFieldTakesTheKeyboard() {
    BarFixture f(QStringLiteral("focus"));
    // A widget has keyboard focus only in the active window, so the host must be active before
    // focus is checked.
    QApplication::setActiveWindow(&f.host);
    QVERIFY(QTest::qWaitForWindowActive(&f.host));
    f.input()->setText(QStringLiteral("lama"));
    // Moves the focus away first, so the check below cannot pass on focus the field already had.
    f.submit()->setFocus();
    f.bar->focusSearchField();
    QTRY_VERIFY(f.input()->hasFocus());
    // The old text is selected as well, so typing replaces it.
    QCOMPARE(f.input()->selectedText(), QStringLiteral("lama"));
  }
};

// The test class is declared with Q_OBJECT in a .cpp file, so its generated moc code has to be
// included here, after the class.
KIVO_TEST_MAIN_GUI(HybridSearchBarTest)
#include "hybrid_search_bar_test.moc"
