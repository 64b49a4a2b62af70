// The note page's state against a scripted server: loading the detail and the transcript,
// the search in the transcript, seeking, and every AI action with its busy flag, its result,
// its failure and its idempotency key.
#include "features/note_detail/note_detail_state.h"

#include "core/auth/auth_credentials.h"
#include "core/auth/token_storage.h"
#include "core/crypto/sha256.h"
#include "core/database/local_kivo_database.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/note_detail/audio_sync_controller.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <QSignalSpy>

#include <functional>
#include <map>

using namespace kivo;
using kivo::test::ScriptedHttpServer;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

// The page's workspace differs on purpose-built credentials: the fixture signs in under
// ws_personal, so a request that carries ws_office can only have taken it from the page.
const QString kWs = QStringLiteral("ws_office");
const QString kNote = QStringLiteral("n1");
const QString kDetailPath = QStringLiteral("/v1/notes/n1");

// Entries of extra are written over the base note, so a key given twice takes the value from
// extra. A key nobody passes is absent from the JSON, which is not the same case as an empty
// string.
Json noteJson(const Json& extra = Json::object()) {
  Json note = {{"id", "n1"}, {"workspace_id", "ws_office"}, {"title", "Rapat Mingguan"}};
  for (const auto& [key, value] : extra.items()) note[key] = value;
  return note;
}

// A null summary leaves the key out altogether. Callers with a single action item wrap it in
// Json::array, because one Json value in bare braces can be read as a copy of that value instead
// of a list holding it.
Json detailJson(const Json& note, const Json& summary = nullptr,
                const Json& actionItems = Json::array()) {
  Json detail = {{"note", note}, {"action_items", actionItems}};
  if (!summary.is_null()) detail["summary"] = summary;
  return detail;
}

// Without a mind map the key is missing from the summary, not null.
Json summaryJson(const char* text, const char* mindmap = nullptr) {
  Json s = {{"summary_text", text}};
  if (mindmap) s["mindmap_json"] = mindmap;
  return s;
}

Json item(const char* id, bool done) {
  return {{"id", id}, {"title", std::string("Tugas ") + id}, {"is_completed", done}};
}

// The model name comes back in the success snackbar and in summaryModel(), so changing the default
// here also breaks the texts expected in those checks.
Json summarizeAnswer(const char* text, const char* model = "gemini-3.5-pro") {
  return {{"note_id", "n1"},         {"status", "ready"},   {"summary_text", text},
          {"action_items_count", 1}, {"model_used", model}, {"ai_key_source_used", "pro"}};
}

// The first 16 hex digits stand for 8 bytes of the digest. The same text gives the same string,
// which is what lets a key built from it repeat.
QString sha16(const QString& text) {
  return computeSha256Hex(text.toUtf8()).left(16);
}

// 0–2 s kept, 2–5 s dropped, 5–8 s kept: 5 s of trimmed audio.
QString threeSecondCutJson() {
  // A kept segment lists its start and end in the original audio, then in the trimmed audio.
  // Trimmed 2500 lies 500 ms into the second segment, which begins at original 5000, so it maps to
  // 5500.
  return VadOffsetMap({{2000, 5000}}, {{0, 2000, 0, 2000}, {5000, 8000, 2000, 5000}}, 8000, 5000)
      .toJsonString();
}

// One registry per test over its own store and scripted server.
struct Fixture {
  // Declared first and so destroyed last: the registry, the store and the state all go before the
  // server they talk to.
  ScriptedHttpServer server;
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  std::shared_ptr<LocalKivoDatabase> db;
  std::unique_ptr<NoteDetailState> state;
  QStringList snackbars;

  // The order matters: the server must listen before its base URL is read, and the overrides must
  // stand before anything is read from the registry or the state is built from it.
  explicit Fixture(const QString& name) {
    // QVERIFY would only return from this constructor and let the test run on without a server, so
    // the whole run is aborted instead.
    if (!server.listen()) qFatal("scripted server could not listen");
    db = LocalKivoDatabase::openAt(kivo::test::freshScratchDir(name) +
                                   QStringLiteral("/zivera_local.sqlite"));
    registry->overrideValue(localDatabaseProvider, db);
    registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(server.baseUrl()));
    // Credentials are stored before the state exists, so its first request already finds them.
    // Waiting here keeps a load from racing with the write.
    kivo::test::waitFor(registry->read(tokenStorageProvider)
                            ->write(AuthCredentials{QStringLiteral("at-1"), QStringLiteral("rt-1"),
                                                    QStringLiteral("ws_personal")}));
    state = std::make_unique<NoteDetailState>(*registry, kWs, kNote);
    // Texts are collected in the order they are emitted, so last() is the newest. The lambda holds
    // this, which is fine only while the state dies before the fixture's members; the destructor
    // sees to that.
    QObject::connect(state.get(), &NoteDetailState::snackbarRequested,
                     [this](const QString& text) { snackbars << text; });
  }
  // The state goes first because it was built on a reference to the registry. The short wait runs
  // the event loop so that continuations still in flight can end while the registry exists. The
  // fixture's own pointer keeps the store alive past the registry, and it is closed last.
  ~Fixture() {
    state.reset();
    QTest::qWait(50);
    registry->dispose();
    registry.reset();
    db->closeNow();
  }

  // A queued answer serves one request, in the order queued, so several calls script several loads
  // in a row. The delay holds an answer back to keep a load in flight.
  void answerDetail(const Json& detail, int delayMs = 0) {
    server.enqueue("GET", kDetailPath, ScriptedResponse::json(200, detail).withDelay(delayMs));
  }
  // Returns when the detail load's task ends. The transcript may still be on its way then, so
  // tests poll for its segments.
  void load() { kivo::test::waitFor(state->loadNoteDetail()); }
  QList<test::RecordedRequest> sent(const QByteArray& method, const QString& path) const {
    return server.requestsTo(method, path);
  }
};

// How each action is started, seen busy and routed, for the table-driven checks.
struct ActionCase {
  // Most entries hand back the state's own task. Export returns a value, so its entry is a small
  // coroutine that drops it; it captures nothing, so its frame depends on no lambda object.
  std::function<QCoro::Task<void>(NoteDetailState&)> start;
  // The two summary actions also require the shared summarize flag, since each must block the
  // other.
  std::function<bool(const NoteDetailState&)> busy;
  // Asked after the success and again after a later failure, so it must look at something a
  // failure leaves in place.
  std::function<bool(const NoteDetailState&)> hasResult;
  QByteArray method;
  QString path;
  Json answer;
  QString successSnackbar;  // empty: none
  // The server's message follows this prefix in the snackbar. For the export the remainder must
  // equal exportError().
  QString failurePrefix;
};

// The table is built once and lives until the program ends, so references to its entries stay
// valid across waits. The map sorts by name, which sets the order of the rows. The speech entry
// answers 2048.9 bytes and expects 2048 in the snackbar: the fraction is dropped, not rounded.
const std::map<QString, ActionCase>& actionCases() {
  static const std::map<QString, ActionCase> cases{
      {"deep analysis",
       {[](NoteDetailState& s) { return s.triggerDeepAnalysis(); },
        [](const NoteDetailState& s) { return s.deepAnalysisBusy() && s.summarizeBusy(); },
        [](const NoteDetailState& s) { return s.summaryModel().has_value(); }, "POST",
        "/v1/notes/n1/summarize", summarizeAnswer("Ringkasan mendalam"),
        "Ringkasan diperbarui dengan model gemini-3.5-pro",
        "Gagal menjalankan analisis mendalam: "}},
      {"template",
       {[](NoteDetailState& s) {
          // The answer carries no template name, so the label and the snackbar must take it from
          // the template passed in here.
          return s.applyCustomTemplate({QStringLiteral("tpl_1"), QStringLiteral("Weekly Sync"),
                                        QStringLiteral("Ringkas keputusan.")});
        },
        [](const NoteDetailState& s) { return s.templateBusy() && s.summarizeBusy(); },
        [](const NoteDetailState& s) {
          return s.appliedTemplateName() == std::optional<QString>(QStringLiteral("Weekly Sync"));
        },
        "POST", "/v1/notes/n1/summarize", summarizeAnswer("Ringkasan templat", "gemini-flash"),
        "Template \"Weekly Sync\" diterapkan (gemini-flash)", "Gagal menerapkan template: "}},
      {"listen summary",
       {[](NoteDetailState& s) { return s.synthesizeListenSummaryTts(); },
        [](const NoteDetailState& s) { return s.ttsBusy(); },
        [](const NoteDetailState& s) { return s.ttsResult().has_value(); }, "POST",
        "/v1/notes/n1/tts",
        Json{{"note_id", "n1"},
             {"workspace_id", "ws_office"},
             {"r2_tts_key", "tts/n1.mp3"},
             {"tts_bytes", 2048.9},
             {"playback_url", "http://127.0.0.1:1/tts"}},
        "Audio Listen Summary disintesis via gemini-3.8-flash-lite-tts (2048 byte)",
        "Gagal memproses Listen Summary TTS: "}},
      {"translate",
       {[](NoteDetailState& s) {
          return s.translate(QStringLiteral("Bahasa Indonesia"), QStringLiteral("both"));
        },
        [](const NoteDetailState& s) { return s.translateBusy(); },
        [](const NoteDetailState& s) { return s.translateResult().has_value(); }, "POST",
        "/v1/notes/n1/translate",
        Json{{"note_id", "n1"},
             {"workspace_id", "ws_office"},
             {"target_language", "Bahasa Indonesia"}},
        "", "Gagal menerjemahkan catatan: "}},
      {"follow-up e-mail",
       {[](NoteDetailState& s) { return s.generateFollowUpEmail(); },
        [](const NoteDetailState& s) { return s.emailBusy(); },
        [](const NoteDetailState& s) { return s.emailResult().has_value(); }, "POST",
        "/v1/notes/n1/generate-email",
        Json{{"note_id", "n1"},
             {"workspace_id", "ws_office"},
             {"subject", "Tindak lanjut"},
             {"body_text", "Halo tim"}},
        "", "Gagal membuat draf email tindak lanjut: "}},
      {"export",
       {[](NoteDetailState& s) -> QCoro::Task<void> { (void)co_await s.exportToGoogleDocs(); },
        [](const NoteDetailState& s) { return s.exportBusy(); },
        [](const NoteDetailState& s) { return s.exportResult().has_value(); }, "POST",
        "/v1/notes/n1/export-gdoc",
        Json{{"note_id", "n1"},
             {"workspace_id", "ws_office"},
             {"gdoc_id", "gd_7"},
             {"gdoc_url", "https://docs.example/gd_7"}},
        "Berhasil ekspor ke Google Docs: gd_7", "Gagal ekspor ke Google Docs: "}},
      {"move",
       {[](NoteDetailState& s) { return s.moveToFolder(std::nullopt); },
        [](const NoteDetailState& s) { return s.moveBusy(); },
        [](const NoteDetailState& s) { return s.folderLabel().has_value(); }, "PATCH",
        "/v1/notes/n1/folder", Json{{"ok", true}}, "Catatan dipindahkan ke Root Workspace",
        "Gagal memindahkan catatan: "}},
  };
  return cases;
}

}  // namespace

class NoteDetailStateTest final : public QObject {
  Q_OBJECT

private slots:
  // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
  // row, so the two names must change together.
  void detailLoadTakesMapGapsTicksAndTranscript_data() {
    QTest::addColumn<QString>("mapJson");
    QTest::addColumn<bool>("transcriptKey");
    QTest::addColumn<bool>("expectMap");
    QTest::addColumn<qint64>("forwardFrom3000");
    // Forward from 3000 would reach 13000, but the map says the trimmed audio is 5000 long, so it
    // stops there.
    QTest::newRow("map, transcript") << threeSecondCutJson() << true << true << qint64(5000);
    // With no map and no player length there is nothing to stop at, so the full ten seconds are
    // added: 3000 + 10000 = 13000.
    QTest::newRow("no map, no transcript") << QString() << false << false << qint64(13000);
    // The JSON breaks off after the key. The map is then treated as absent, while the title, the
    // gaps and the transcript must still load.
    QTest::newRow("unreadable map")
        << QStringLiteral("{\"kept_segments\":") << true << false << qint64(13000);
  }
  void detailLoadTakesMapGapsTicksAndTranscript() {
    QFETCH(QString, mapJson);
    QFETCH(bool, transcriptKey);
    QFETCH(bool, expectMap);
    QFETCH(qint64, forwardFrom3000);
    Fixture f(QTest::currentDataTag());
    // The gaps are a JSON text inside a JSON field. Of its two entries the number 7 is skipped,
    // and the object without a reason gets "interruption".
    Json note = noteJson({{"audio_gaps_json", R"([{"start_ms":100,"end_ms":900},7])"}});
    // The key is added only when there is a map, so the row without one tests a missing field and
    // not an empty text.
    if (!mapJson.isEmpty()) note["vad_offset_map_json"] = mapJson.toStdString();
    if (transcriptKey) note["r2_transcript_key"] = "t/n1.jsonl";
    f.answerDetail(
        detailJson(note, summaryJson("Ringkasan"), {item("a1", true), item("a2", false)}));
    // The transcript takes two steps: the state asks for a link, then downloads from it. The link
    // points back at the scripted server, whose address is known only once it listens.
    f.server.always("GET", QStringLiteral("/v1/notes/n1/playback-url"),
                    ScriptedResponse::json(200, {{"url", f.server.url("/blob/t").toStdString()},
                                                 {"expires_in_sec", 60},
                                                 {"key", "t/n1.jsonl"}}));
    // One JSON object per line. The second line does not parse and must be passed over without
    // losing the first, hence the single segment expected below.
    f.server.always("GET", QStringLiteral("/blob/t"),
                    ScriptedResponse::text(200,
                                           "{\"speaker\":\"Ani\",\"start_ms\":0,\"end_ms\":900,"
                                           "\"text\":\"Halo\"}\nnot json\n"));

    QSignalSpy replaced(f.state.get(), &NoteDetailState::audioControllerChanged);
    // Moves the controller that exists before any detail is loaded, so that there is a position to
    // carry over.
    f.state->audioController()->seekTrimmedMs(2500);
    f.load();

    QVERIFY(!f.state->loading());
    QCOMPARE(f.state->noteTitle(), QStringLiteral("Rapat Mingguan"));
    // One load replaces the controller once; a second signal would make listeners attach again for
    // nothing.
    QCOMPARE(replaced.count(), 1);
    // Fetched anew after the load, because a pointer taken before it would refer to the controller
    // that was replaced.
    AudioSyncController* audio = f.state->audioController();
    QCOMPARE(audio->currentTrimmedMs(), 2500);  // the position survives the new controller
    QCOMPARE(audio->offsetMap().has_value(), expectMap);
    // With the map, trimmed 2500 is original 5500; without one both clocks read the same.
    QCOMPARE(audio->currentOriginalMs(), expectMap ? 5500 : 2500);
    QCOMPARE(audio->audioGaps().size(), 1);
    QCOMPARE(audio->audioGaps().first().reason, QStringLiteral("interruption"));
    QCOMPARE(f.state->actionItemCompletion(),
             (QMap<QString, bool>{{QStringLiteral("a1"), true}, {QStringLiteral("a2"), false}}));

    if (transcriptKey) {
      // Polled, because the segments come from further requests that may end after the load's
      // task.
      QTRY_COMPARE(f.state->segments().size(), 1);
      QCOMPARE(f.state->segments().first().speaker, QStringLiteral("Ani"));
    } else {
      // A request that must not happen cannot be polled for, so the event loop gets 200 ms in
      // which a wrong one would show up.
      QTest::qWait(200);
      QCOMPARE(f.server.countOf("GET", QStringLiteral("/v1/notes/n1/playback-url")), 0);
      QVERIFY(f.state->segments().isEmpty());
    }

    // Forward stops at the trimmed audio's end when the map gives it.
    audio->seekTrimmedMs(3000);
    f.state->seekForward10();
    QCOMPARE(audio->currentTrimmedMs(), forwardFrom3000);
  }

  void failedLoadIsReportedAndRetryLoads() {
    Fixture f(QTest::currentTestFunction());
    // Only one error is queued, so the second load below gets the good answer.
    f.server.enqueue("GET", kDetailPath,
                     ScriptedResponse::apiError(503, QStringLiteral("SERVER_BUSY"),
                                                QStringLiteral("Server sedang sibuk.")));
    QSignalSpy failed(f.state.get(), &NoteDetailState::detailLoadFailed);
    f.load();
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.first().first().toString().contains(QStringLiteral("Server sedang sibuk.")));
    QVERIFY(!f.state->detail().has_value());
    QVERIFY(!f.state->loading());
    // With no detail loaded the title falls back to this fixed word.
    QCOMPARE(f.state->noteTitle(), QStringLiteral("Catatan"));

    f.answerDetail(detailJson(noteJson()));
    f.load();
    QVERIFY(f.state->detail().has_value());
    QCOMPARE(failed.count(), 1);

    // Loading lasts while any load runs, even one a newer load has replaced.
    f.answerDetail(detailJson(noteJson()), 400);
    f.answerDetail(detailJson(noteJson()));
    QCoro::Task<void> older = f.state->loadNoteDetail();
    // The older request must reach the server before the newer load starts. Queued answers go out
    // in order, so this is what ties the 400 ms answer to the older load and the quick one to the
    // newer.
    QVERIFY(f.server.waitForRequests(f.server.requests().size() + 1));
    f.load();
    // The newer load is done but the older still waits for its answer. A plain flag cleared by
    // whichever load ends first would already be false here.
    QVERIFY(f.state->loading());
    kivo::test::waitFor(std::move(older));
    QVERIFY(!f.state->loading());

    // Closing while a load runs leaves no trace.
    f.answerDetail(detailJson(noteJson()), 300);
    QCoro::Task<void> pending = f.state->loadNoteDetail();
    // The state dies with its request unanswered. The task must still run to its end without
    // touching the state, and the spy outlives the state, so its count can be read afterwards.
    f.state.reset();
    kivo::test::waitFor(std::move(pending));
    QCOMPARE(failed.count(), 1);
  }

  void transcriptFilter_data() {
    QTest::addColumn<QString>("query");
    // Positions in the full transcript, not in the filtered list.
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("empty") << QString() << QList<int>{0, 1, 2};
    QTest::newRow("spaces only") << QStringLiteral("   ") << QList<int>{0, 1, 2};
    // The query is trimmed and compared without regard to case, so it finds "Anggaran naik", the
    // segment at index 1.
    QTest::newRow("text, any case, trimmed") << QStringLiteral("  ANGGARAN ") << QList<int>{1};
    // This name occurs in no text, so both hits come from the speaker field.
    QTest::newRow("speaker only") << QStringLiteral("budi") << QList<int>{1, 2};
    QTest::newRow("no match") << QStringLiteral("zzz") << QList<int>{};
  }
  void transcriptFilter() {
    QFETCH(QString, query);
    QFETCH(QList<int>, expected);
    Fixture f(QTest::currentDataTag());
    f.answerDetail(detailJson(noteJson({{"r2_transcript_key", "t"}})));
    f.server.always("GET", QStringLiteral("/v1/notes/n1/playback-url"),
                    ScriptedResponse::json(200, {{"url", f.server.url("/blob/t").toStdString()},
                                                 {"expires_in_sec", 60},
                                                 {"key", "t"}}));
    f.server.always(
        "GET", QStringLiteral("/blob/t"),
        ScriptedResponse::text(200, R"({"speaker":"Ani","start_ms":0,"end_ms":1,"text":"Pembukaan"}
{"speaker":"Budi","start_ms":1,"end_ms":2,"text":"Anggaran naik"}
{"speaker":"Budi","start_ms":2,"end_ms":3,"text":"Penutup"})"));
    f.load();
    // Waiting for all three segments before the spy is set up keeps the transcript's own arrival
    // out of the count.
    QTRY_COMPARE(f.state->segments().size(), 3);
    QSignalSpy changed(f.state.get(), &NoteDetailState::segmentsChanged);
    f.state->setTranscriptQuery(query);
    // A blank query trims to the empty query already in force, so nothing is announced. Any other
    // query signals once, even one that matches nothing.
    QCOMPARE(changed.count(), query.trimmed().isEmpty() ? 0 : 1);
    QList<int> got;
    // indexOf compares by value and returns the first match, which works because the three
    // segments all differ.
    for (const auto& s : f.state->filteredSegments()) got << f.state->segments().indexOf(s);
    QCOMPARE(got, expected);
  }

  void seekClamps_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("playerDuration");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<qint64>("expected");
    // 4000 - 10000 would be -6000, so the position stops at 0.
    QTest::newRow("back from 4 s") << qint64(4000) << qint64(0) << false << qint64(0);
    // A player duration of 0 means the length is not known, not that the audio is empty; otherwise
    // forward could not leave 0.
    QTest::newRow("forward, length unknown") << qint64(0) << qint64(0) << true << qint64(10000);
    // 3000 + 10000 = 13000 is past the 8000 the player reports, so 8000 wins.
    QTest::newRow("forward past the player's end")
        << qint64(3000) << qint64(8000) << true << qint64(8000);
    // 99995000 + 10000 = 100005000, which is cut to the ceiling of 100000000.
    QTest::newRow("forward at the ceiling")
        << qint64(99995000) << qint64(0) << true << qint64(100000000);
    // Going back must respect the ceiling too: 200000000 - 10000 = 199990000 is still above it, so
    // the result is the ceiling itself.
    QTest::newRow("back from beyond the ceiling")
        << qint64(200000000) << qint64(0) << false << qint64(100000000);
  }
  void seekClamps() {
    QFETCH(qint64, from);
    QFETCH(qint64, playerDuration);
    QFETCH(bool, forward);
    QFETCH(qint64, expected);
    Fixture f(QTest::currentDataTag());
    // No detail is loaded here, so there is no offset map and the player's duration is the only
    // length known.
    f.state->setPlayerDurationMs(playerDuration);
    f.state->audioController()->seekTrimmedMs(from);
    forward ? f.state->seekForward10() : f.state->seekBack10();
    QCOMPARE(f.state->audioController()->currentTrimmedMs(), expected);
  }

  void actionSucceedsFailsAndRefusesASecondStart_data() {
    QTest::addColumn<QString>("action");
    for (const auto& [name, c] : actionCases()) QTest::newRow(qPrintable(name)) << name;
  }
  void actionSucceedsFailsAndRefusesASecondStart() {
    QFETCH(QString, action);
    const ActionCase& c = actionCases().at(action);
    Fixture f(QTest::currentDataTag());
    // The detail failed to load: every action still works on the page's note and workspace.
    f.server.always("GET", kDetailPath, ScriptedResponse::apiError(404, "NOTE_NOT_FOUND", "x"));
    f.server.enqueue(c.method, c.path, ScriptedResponse::json(200, c.answer).withDelay(200));
    f.server.enqueue(c.method, c.path,
                     ScriptedResponse::apiError(500, QStringLiteral("INTERNAL"),
                                                QStringLiteral("Kesalahan server.")));

    QCoro::Task<void> first = c.start(*f.state);
    QVERIFY(c.busy(*f.state));
    kivo::test::waitFor(c.start(*f.state));  // refused at once while busy
    kivo::test::waitFor(std::move(first));
    QVERIFY(!c.busy(*f.state));
    QCOMPARE(f.server.countOf(c.method, c.path), 1);
    const auto request = f.server.requestsTo(c.method, c.path).first();
    QCOMPARE(QString::fromStdString(request.json().at("workspace_id").get<std::string>()), kWs);
    QVERIFY(c.hasResult(*f.state));
    if (!c.successSnackbar.isEmpty()) QCOMPARE(f.snackbars.value(0), c.successSnackbar);

    f.snackbars.clear();
    kivo::test::waitFor(c.start(*f.state));
    QVERIFY(!c.busy(*f.state));
    QCOMPARE(f.snackbars.size(), 1);
    QVERIFY2(f.snackbars.first().startsWith(c.failurePrefix), qPrintable(f.snackbars.first()));
    QVERIFY(f.snackbars.first().contains(QStringLiteral("Kesalahan server.")));
    // The mapped message, not the error's text form with its class name and status.
    QVERIFY2(!f.snackbars.first().contains(QStringLiteral("KivoApiException")) &&
                 !f.snackbars.first().contains(QStringLiteral("status=")),
             qPrintable(f.snackbars.first()));
    QVERIFY(c.hasResult(*f.state));  // the earlier result stays
    if (action == QStringLiteral("export")) {
      QCOMPARE(f.state->exportError().value_or(QString()),
               f.snackbars.first().mid(c.failurePrefix.size()));
    }
  }

  // Deep analysis and templates write the same summary, so while one runs the other is refused,
  // not queued.
  void summarizeShareOneBusyState() {
    Fixture f(QTest::currentTestFunction());
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/summarize"),
                     ScriptedResponse::json(200, summarizeAnswer("x")).withDelay(200));
    f.server.always("GET", kDetailPath, ScriptedResponse::json(200, detailJson(noteJson())));
    QCoro::Task<void> deep = f.state->triggerDeepAnalysis();
    // Returns at once, since deep analysis still waits for its delayed answer.
    kivo::test::waitFor(f.state->applyCustomTemplate(
        {QStringLiteral("tpl_1"), QStringLiteral("T"), QStringLiteral("p")}));
    kivo::test::waitFor(std::move(deep));
    QCOMPARE(f.server.countOf("POST", QStringLiteral("/v1/notes/n1/summarize")), 1);
    // A refused template must not leave its name behind as the applied one.
    QVERIFY(!f.state->appliedTemplateName().has_value());
  }

  // Speech is keyed by its text, so a repeat for the same summary sends the same key. Summaries
  // get a new key on every start, because asking again means wanting a new result.
  void idempotencyKeys() {
    Fixture f(QTest::currentTestFunction());
    f.answerDetail(detailJson(noteJson(), summaryJson("Ringkasan awal", "{\"m\":1}")));
    f.load();
    // Later reloads bring the text "server", unlike the action's "Ringkasan baru". The check near
    // the end expects the action's text, so a reload after a summary must not replace it.
    f.server.always("GET", kDetailPath,
                    ScriptedResponse::json(200, detailJson(noteJson(), summaryJson("server"))));
    const QString summarize = QStringLiteral("/v1/notes/n1/summarize");
    const QString tts = QStringLiteral("/v1/notes/n1/tts");
    f.server.always("POST", summarize,
                    ScriptedResponse::json(200, summarizeAnswer("Ringkasan baru")));
    f.server.always("POST", tts,
                    ScriptedResponse::json(200, {{"note_id", "n1"},
                                                 {"workspace_id", "ws_office"},
                                                 {"r2_tts_key", "tts/k"},
                                                 {"cached", true},
                                                 {"tts_bytes", 10},
                                                 {"playback_url", "http://h/tts"}}));
    // Picks the i-th request to the path in order of arrival, from 0. A request sent without the
    // header fails the test here, since value() throws on an empty optional.
    const auto keyOf = [&](const QString& path, int i) {
      return QString::fromUtf8(
          f.server.requestsTo("POST", path).at(i).header("Idempotency-Key").value());
    };

    kivo::test::waitFor(f.state->synthesizeListenSummaryTts());
    kivo::test::waitFor(f.state->synthesizeListenSummaryTts());
    QCOMPARE(keyOf(tts, 0),
             QStringLiteral("idem_tts_n1_") + sha16(QStringLiteral("Ringkasan awal")));
    // The second start finds the same summary text and so repeats the key, although the first
    // answer has since changed other fields of the summary.
    QCOMPARE(keyOf(tts, 1), keyOf(tts, 0));
    // The answer's cached flag selects this wording instead of the one for newly made audio.
    QCOMPARE(f.snackbars.last(),
             QStringLiteral("Audio Listen Summary dimuat dari R2 Cache (10 byte)"));
    // The storage key is written into the detail already loaded, with no reload in between. The
    // mind map checked next shows that the rest of the summary is kept.
    QCOMPARE(f.state->detail()->summary->r2TtsKey, std::optional<QString>(QStringLiteral("tts/k")));
    QCOMPARE(f.state->detail()->summary->mindmapJson, std::optional<QString>("{\"m\":1}"));

    // Each start is waited for before the next, since overlapping ones would be refused by the
    // shared busy state. The requests are therefore 0 and 1 for deep analysis, 2 and 3 for the
    // template.
    kivo::test::waitFor(f.state->triggerDeepAnalysis());
    kivo::test::waitFor(f.state->triggerDeepAnalysis());
    kivo::test::waitFor(f.state->applyCustomTemplate(
        {QStringLiteral("tpl_1"), QStringLiteral("T"), QStringLiteral("p")}));
    kivo::test::waitFor(f.state->applyCustomTemplate(
        {QStringLiteral("tpl_1"), QStringLiteral("T"), QStringLiteral("p")}));
    QVERIFY(keyOf(summarize, 0).startsWith(QStringLiteral("idem_deep_")));
    QVERIFY(keyOf(summarize, 1).startsWith(QStringLiteral("idem_deep_")));
    QVERIFY(keyOf(summarize, 0) != keyOf(summarize, 1));
    QVERIFY(keyOf(summarize, 2).startsWith(QStringLiteral("idem_tpl_")));
    // Even the same template applied twice gets two keys; with one key the second start could be
    // taken for a repeat of the first.
    QVERIFY(keyOf(summarize, 2) != keyOf(summarize, 3));
    // The whole body is compared as text, so an extra, missing or reordered field fails the check.
    QCOMPARE(f.server.requestsTo("POST", summarize).at(0).json().dump(),
             R"({"workspace_id":"ws_office","deep_analysis":true})");
    // Only the template's id is sent, neither its name nor its prompt.
    QCOMPARE(f.server.requestsTo("POST", summarize).at(2).json().dump(),
             R"({"workspace_id":"ws_office","template_id":"tpl_1"})");

    // The summary changed, so it is spoken anew.
    QCOMPARE(*f.state->summaryText(), QStringLiteral("Ringkasan baru"));
    kivo::test::waitFor(f.state->synthesizeListenSummaryTts());
    // The hash is now taken over the new text, so the key differs from the first two and the old
    // audio cannot be mistaken for this request's answer.
    QCOMPARE(keyOf(tts, 2),
             QStringLiteral("idem_tts_n1_") + sha16(QStringLiteral("Ringkasan baru")));
  }

  void reloadAfterSummaryTakesMindMapAndItems() {
    Fixture f(QTest::currentTestFunction());
    f.answerDetail(detailJson(noteJson(), summaryJson("lama", "{\"old\":1}"),
                              Json::array({item("a1", false)})));
    f.load();
    // The user's tick, set while the server still holds a1 as open.
    f.state->setActionItemCompleted(QStringLiteral("a1"), true);
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/summarize"),
                     ScriptedResponse::json(200, summarizeAnswer("baru")));
    // The reload's answer. It repeats a1 as open, against the user's tick, and adds b2, which the
    // page has not seen.
    f.answerDetail(detailJson(noteJson(), summaryJson("baru", "{\"new\":1}"),
                              {item("a1", false), item("b2", true)}));
    kivo::test::waitFor(f.state->triggerDeepAnalysis());
    // Polled, because the reload may end after the action's own task.
    QTRY_COMPARE(f.state->mindmapJson(), std::optional<QString>("{\"new\":1}"));
    QCOMPARE(*f.state->summaryText(), QStringLiteral("baru"));
    QCOMPARE(f.state->detail()->actionItems.size(), 2);
    // An item already known keeps the page's tick, so a1 stays true although the server says
    // false. A new item takes the server's value, so b2 is true.
    QCOMPARE(f.state->actionItemCompletion(),
             (QMap<QString, bool>{{QStringLiteral("a1"), true}, {QStringLiteral("b2"), true}}));
    // The detail names no model, so the reload must leave the one from the action's answer in
    // place.
    QCOMPARE(f.state->summaryModel(), std::optional<QString>("gemini-3.5-pro"));
  }

  void olderLoadDoesNotOverwriteTheReloadAfterSummary() {
    Fixture f(QTest::currentTestFunction());
    // The first load answers late; the reload after the summary answers first.
    f.answerDetail(detailJson(noteJson(), summaryJson("lama", "{\"old\":1}"),
                              Json::array({item("a1", false)})),
                   800);
    f.answerDetail(detailJson(noteJson(), summaryJson("baru", "{\"new\":1}"),
                              Json::array({item("b2", false)})));
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/summarize"),
                     ScriptedResponse::json(200, summarizeAnswer("baru")));
    QCoro::Task<void> slowLoad = f.state->loadNoteDetail();
    // Makes sure the slow load takes the first queued answer; otherwise the reload could get it
    // and the two would swap roles.
    QVERIFY(f.server.waitForRequests(1));
    kivo::test::waitFor(f.state->triggerDeepAnalysis());
    kivo::test::waitFor(std::move(slowLoad));
    // One request from the slow load and one from the reload, so the older answer really did
    // arrive and was set aside.
    QCOMPARE(f.server.countOf("GET", kDetailPath), 2);
    QVERIFY(!f.state->loading());
    QCOMPARE(f.state->mindmapJson(), std::optional<QString>("{\"new\":1}"));
    // The item from the late answer must not appear either: the older load is dropped as a whole,
    // not merged.
    QCOMPARE(f.state->actionItemCompletion().keys(), QStringList{QStringLiteral("b2")});
  }

  void moveSendsNullForTheRootAndWritesTheLocalStore() {
    Fixture f(QTest::currentTestFunction());
    f.answerDetail(detailJson(noteJson({{"folder_id", "fd_a"}})));
    f.load();
    // The move also updates the note in the local store, so a row with the old folder must be
    // there first.
    LocalNoteEntity local;
    local.id = kNote;
    local.workspaceId = kWs;
    local.folderId = QStringLiteral("fd_a");
    local.title = QStringLiteral("Rapat");
    local.sourceType = QStringLiteral("mic");
    local.status = QStringLiteral("ready");
    local.syncStatus = QStringLiteral("synced");
    local.updatedAt = QStringLiteral("2026-12-18T08:00:00.000Z");
    kivo::test::waitFor(f.db->upsertLocalNote(local));
    const QString folders = QStringLiteral("/v1/folders");
    const QString move = QStringLiteral("/v1/notes/n1/folder");
    f.server.always(
        "GET", folders,
        ScriptedResponse::json(
            200, {{"folders",
                   {{{"id", "fd_a"}, {"workspace_id", "ws_office"}, {"name", "Tim"}},
                    {{"id", "fd_b"}, {"workspace_id", "ws_office"}, {"name", "Proyek"}}}}}));
    // An answer with no body must count as success; the table of actions covers the same call
    // answered with JSON.
    f.server.always("PATCH", move, ScriptedResponse::empty(204));
    // Reads the folder from the store itself, since the state could show the new folder without
    // having saved it.
    const auto localFolder = [&] {
      return kivo::test::waitFor(f.db->getLocalNote(kNote, kWs)).value().folderId;
    };

    QCOMPARE(f.state->currentFolderId(), std::optional<QString>("fd_a"));
    const auto listed = kivo::test::waitFor(f.state->listFoldersForMove());
    QCOMPARE(listed.value().size(), 2);
    QVERIFY(f.state->moveBusy());  // busy from the list on: the dialog cannot open twice
    // While the first dialog is open a second request for the list yields nothing and sends
    // nothing, as the count below shows.
    QVERIFY(!kivo::test::waitFor(f.state->listFoldersForMove()).has_value());
    QCOMPARE(f.server.countOf("GET", folders), 1);

    // The flag is still set from listing the folders and must not block this move, which is what
    // the dialog was opened for. A move already running does refuse another.
    kivo::test::waitFor(f.state->moveToFolder(std::nullopt));
    // The root is sent as an explicit null. Leaving the field out would not tell the server to
    // clear the folder.
    QCOMPARE(f.server.requestsTo("PATCH", move).last().json().dump(),
             R"({"workspace_id":"ws_office","folder_id":null})");
    QCOMPARE(localFolder(), std::nullopt);
    QCOMPARE(f.state->folderLabel(), std::optional<QString>("Root Workspace"));
    QCOMPARE(f.state->currentFolderId(), std::nullopt);
    QCOMPARE(f.snackbars.last(), QStringLiteral("Catatan dipindahkan ke Root Workspace"));
    QVERIFY(!f.state->moveBusy());

    (void)kivo::test::waitFor(f.state->listFoldersForMove());
    kivo::test::waitFor(f.state->moveToFolder(QStringLiteral("fd_b")));
    QCOMPARE(localFolder(), std::optional<QString>("fd_b"));
    // The move's answer is empty, so the name can only come from the folders listed just before.
    QCOMPARE(f.state->folderLabel(), std::optional<QString>("Proyek"));
    QCOMPARE(f.snackbars.last(), QStringLiteral("Catatan dipindahkan ke Proyek"));

    // A cancelled dialog frees the action; a failed list says so and opens nothing.
    (void)kivo::test::waitFor(f.state->listFoldersForMove());
    // Without this call the flag set by the list would stay on and the next list would be refused.
    f.state->cancelMoveToFolder();
    QVERIFY(!f.state->moveBusy());
    // Replaces the standing answer for the folder list given above.
    f.server.always("GET", folders, ScriptedResponse::apiError(500, "INTERNAL", "Rusak."));
    QVERIFY(!kivo::test::waitFor(f.state->listFoldersForMove()).has_value());
    QVERIFY(f.snackbars.last().startsWith(QStringLiteral("Gagal memuat daftar folder: ")));
    QVERIFY(!f.state->moveBusy());
  }

  void templatesListCacheAndCreate() {
    Fixture f(QTest::currentTestFunction());
    const QString path = QStringLiteral("/v1/templates");
    const auto tpl = [](const char* id, const char* name) {
      return Json{
          {"id", id}, {"workspace_id", "ws_office"}, {"name", name}, {"system_prompt", "p"}};
    };
    // The delay keeps the first opening in flight while the second is tried.
    f.server.enqueue("GET", path,
                     ScriptedResponse::json(200, {{"templates", {tpl("t1", "A"), tpl("t2", "B")}}})
                         .withDelay(100));
    QCoro::Task<std::optional<QList<CustomTemplateDto>>> opening = f.state->listTemplates();
    QVERIFY(!kivo::test::waitFor(f.state->listTemplates()).has_value());  // already opening
    QCOMPARE(kivo::test::waitFor(std::move(opening)).value().size(), 2);
    // Stays set after the list has arrived, because the dialog is now showing. Only
    // templatesDialogClosed() clears it, so each successful opening needs that call.
    QVERIFY(f.state->templatesDialogBusy());
    f.state->templatesDialogClosed();
    QVERIFY(!f.state->templatesDialogBusy());

    // A failed list shows what was cached.
    f.server.enqueue("GET", path, ScriptedResponse::apiError(500, "INTERNAL", "x"));
    // The failure still yields a list, so the dialog opens with the templates from the last good
    // answer.
    QCOMPARE(kivo::test::waitFor(f.state->listTemplates()).value(), f.state->cachedTemplates());
    QCOMPARE(f.state->cachedTemplates().size(), 2);
    f.state->templatesDialogClosed();

    // A name of spaces alone counts as empty, in line with the trimming done before a template is
    // sent.
    QCOMPARE(NoteDetailState::templateInputError(QStringLiteral("   "), QStringLiteral("p")),
             std::optional<QString>("Nama dan prompt template wajib diisi."));
    QCOMPARE(NoteDetailState::templateInputError(QStringLiteral("n"), QStringLiteral("p")),
             std::nullopt);

    // A created template whose id is cached replaces it at the head.
    f.server.enqueue("POST", path, ScriptedResponse::json(200, tpl("t2", "B baru")));
    const CustomTemplateDto created = kivo::test::waitFor(
        f.state->createTemplate(QStringLiteral("  B baru "), QStringLiteral(" p ")));
    // The spaces around the name and the prompt are removed before sending.
    QCOMPARE(f.server.requestsTo("POST", path).first().json().dump(),
             R"({"workspace_id":"ws_office","name":"B baru","system_prompt":"p"})");
    QCOMPARE(created.name, QStringLiteral("B baru"));
    QStringList ids;
    for (const auto& t : f.state->cachedTemplates()) ids << t.id;
    QCOMPARE(ids, (QStringList{QStringLiteral("t2"), QStringLiteral("t1")}));
  }

  void exportUsesTheInjectedExporter() {
    Fixture f(QTest::currentTestFunction());
    QStringList calls;
    // The parameters are taken by value so that the coroutine keeps its own copies. The captured
    // list is reached through the lambda object, so whoever holds the exporter must keep it until
    // the coroutine ends.
    f.state->setGoogleDocsExporter(
        [&calls](QString noteId, QString workspaceId) -> QCoro::Task<ExportGoogleDocResultDto> {
          calls << noteId + QLatin1Char('@') + workspaceId;
          ExportGoogleDocResultDto result;
          result.gdocId = QStringLiteral("gd_x");
          co_return result;
        });
    const auto result = kivo::test::waitFor(f.state->exportToGoogleDocs());
    QCOMPARE(result.value().gdocId, QStringLiteral("gd_x"));
    QCOMPARE(calls, QStringList{QStringLiteral("n1@ws_office")});
    // The injected exporter takes the place of the server call entirely, so no request of any kind
    // is made.
    QCOMPARE(f.server.requests().size(), 0);
  }

  void ttsPlaybackIsRequestedWithItsLink() {
    Fixture f(QTest::currentTestFunction());
    // The answer leaves out the byte count and the cached flag; playback needs just the link.
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/tts"),
                     ScriptedResponse::json(200, {{"note_id", "n1"},
                                                  {"workspace_id", "ws_office"},
                                                  {"r2_tts_key", "tts/k"},
                                                  {"playback_url", "http://h/tts.mp3"}}));
    QSignalSpy play(f.state.get(), &NoteDetailState::ttsPlaybackRequested);
    // Before any speech is made there is no link, so the request must pass without a signal.
    f.state->requestTtsPlayback();  // nothing to play yet
    QCOMPARE(play.count(), 0);
    kivo::test::waitFor(f.state->synthesizeListenSummaryTts());
    f.state->requestTtsPlayback();
    QCOMPARE(play.count(), 1);
    QCOMPARE(play.first().first().toUrl(), QUrl(QStringLiteral("http://h/tts.mp3")));
    QCOMPARE(f.snackbars.last(),
             QStringLiteral("Stream TTS siap (tts/k) — tautan pemutaran disalin."));
  }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc source has to be
// included after it; without that the test slots would not be found and the program would not
// link.
KIVO_TEST_MAIN_CORE(NoteDetailStateTest)
#include "note_detail_state_test.moc"
