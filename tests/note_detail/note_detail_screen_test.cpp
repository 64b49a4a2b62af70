// The note page's widgets against a scripted server: app bar, tabs, position header, the retry
// after a failed load, and the Summary tab's cards, ticks and dialogs.
#include "features/note_detail/note_detail_screen.h"

#include "core/auth/auth_credentials.h"
#include "core/auth/token_storage.h"
#include "core/database/local_kivo_database.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/snackbar.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/note_detail_dialogs.h"
#include "features/note_detail/note_detail_state.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

using namespace kivo;
using kivo::test::ScriptedHttpServer;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;
using Tab = NoteDetailScreen::NoteDetailTab;

namespace {

// Holds the same note id that Fixture::open() gives the screen. Scripted details are found by this
// path, so both must change together.
const QString kDetailPath = QStringLiteral("/v1/notes/n1");

// Builds the detail response. `noteExtra` adds fields to the note or replaces the standard ones,
// and an empty or null value changes nothing. With a null `summary` the key is left out, as for a
// note that has none yet. The markup in the title lets tests check that it is shown as plain text.
Json detailJson(const Json& noteExtra = Json::object(), const Json& summary = nullptr,
                const Json& items = Json::array()) {
  Json note = {{"id", "n1"}, {"workspace_id", "ws_office"}, {"title", "Rapat <b>Q4</b>"}};
  for (const auto& [k, v] : noteExtra.items()) note[k] = v;
  Json detail = {{"note", note}, {"action_items", items}};
  if (!summary.is_null()) detail["summary"] = summary;
  return detail;
}

// Runs the note screen with a real registry and a database on disk, and replaces the network with
// a scripted server. Script the replies first, then call open(), then wait with settled().
struct Fixture {
  ScriptedHttpServer server;
  // Held by pointer so that the destructor can choose the moment it goes: after the screen that
  // refers to it and before the database is closed.
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  std::shared_ptr<LocalKivoDatabase> db;
  std::unique_ptr<NoteDetailScreen> screen;

  explicit Fixture(const QString& name) {
    // A constructor cannot report a test failure to its caller, and without a server each test
    // would just run into its timeouts, so the run stops here.
    if (!server.listen()) qFatal("scripted server could not listen");
    // The directory is named after the running test and starts fresh, so notes stored by another
    // test cannot show up in this one.
    db = LocalKivoDatabase::openAt(kivo::test::freshScratchDir(name) +
                                   QStringLiteral("/zivera_local.sqlite"));
    registry->overrideValue(localDatabaseProvider, db);
    registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(server.baseUrl()));
    // Waits until the credentials are stored, so that the screen's first request can already use
    // them. They name ws_personal while open() passes ws_office, so the bodies checked below prove
    // that the workspace comes from the screen.
    kivo::test::waitFor(registry->read(tokenStorageProvider)
                            ->write(AuthCredentials{QStringLiteral("at-1"), QStringLiteral("rt-1"),
                                                    QStringLiteral("ws_personal")}));
  }
  ~Fixture() {
    // The order matters. The screen uses the registry and goes first, the short wait lets work
    // already in the event loop finish, then the registry is disposed and released, and the
    // database it was given closes last.
    screen.reset();
    QTest::qWait(50);
    registry->dispose();
    registry.reset();
    db->closeNow();
  }

  // Creates and shows the screen, which starts loading the note at once. The detail reply must be
  // scripted before this call.
  NoteDetailScreen& open() {
    screen = std::make_unique<NoteDetailScreen>(*registry, QStringLiteral("ws_office"),
                                                QStringLiteral("n1"));
    screen->resize(900, 900);
    screen->show();
    return *screen;
  }
  bool settled() {
    // Loading ends after a failure too, so a true result does not mean that the note arrived. The
    // translate test relies on this with its 404.
    return QTest::qWaitFor([this] { return !screen->state().loading(); }, 10000);
  }
  template <class T>
  T* child(const QString& name) {
    return screen->findChild<T*>(name);
  }
  QString text(const QString& name) {
    auto* label = child<QLabel>(name);
    // A missing label gives a marker with its name, so a failed comparison says which widget was
    // not found instead of crashing on a null pointer.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
  }
  QString snackbar() {
    // An empty string means that no snackbar is up, which is how a test checks that one was
    // cleared.
    ui::Snackbar* bar = ui::Snackbar::current(screen.get());
    return bar ? bar->text() : QString();
  }
  void click(const QString& name) {
    // Searches by the common base class, so the same helper serves push buttons and tool buttons.
    auto* button = screen->findChild<QAbstractButton*>(name);
    QVERIFY2(button, qPrintable(name));
    // click() on a disabled button does nothing and says nothing. This check turns that into a
    // clear failure at the right place.
    QVERIFY2(button->isEnabled(), qPrintable(name));
    button->click();
  }
};

}  // namespace

// Each test names its Fixture after itself and gets its own server, registry, database and screen.
class NoteDetailScreenTest final : public QObject {
  Q_OBJECT

private slots:
  void showsTheNoteHeaderAndTabs() {
    Fixture f(QTest::currentTestFunction());
    f.server.enqueue("GET", kDetailPath,
                     ScriptedResponse::json(
                         200, detailJson({{"audio_gaps_json",
                                           R"([{"start_ms":1000,"end_ms":4000,"reason":"call"}])"}},
                                         Json{{"summary_text", "<i>Ringkas</i>"}}))
                         .withDelay(300));
    NoteDetailScreen& screen = f.open();
    // The reply is 300 ms away, so the app bar still has its general title here and the progress
    // bar is showing.
    QCOMPARE(f.text("note_detail_title"), QStringLiteral("Detail Catatan"));
    QVERIFY(f.child<QProgressBar>("note_detail_loading")->isVisible());
    QVERIFY(f.settled());
    QVERIFY(!f.child<QProgressBar>("note_detail_loading")->isVisible());

    QCOMPARE(f.text("note_detail_title"), QStringLiteral("Rapat <b>Q4</b>"));
    // The plain text format is what keeps the tags in the title as visible characters. With
    // automatic detection the label would render them as bold.
    QCOMPARE(f.child<QLabel>("note_detail_title")->textFormat(), Qt::PlainText);
    QCOMPARE(f.text("summary_markdown_text"), QStringLiteral("<i>Ringkas</i>"));
    QCOMPARE(f.child<QLabel>("summary_markdown_text")->textFormat(), Qt::PlainText);

    auto* tabs = f.child<QTabBar>("note_detail_tab_bar");
    QStringList keys, labels;
    for (int i = 0; i < tabs->count(); ++i) {
      // The tab data holds a stable key apart from the visible label, so both the order of the
      // tabs and their wording are pinned down.
      keys << tabs->tabData(i).toString();
      labels << tabs->tabText(i);
    }
    QCOMPARE(keys, (QStringList{"detail_tab_summary", "detail_tab_transcript", "detail_tab_chat",
                                "detail_tab_mindmap"}));
    QCOMPARE(labels, (QStringList{"Summary", "Transcript", "Chat @mention", "Mindmap"}));

    QVERIFY(f.child<QWidget>("note_audio_gaps_banner")->isVisible());
    QStringList bannerTexts;
    // Labels without text are skipped, so the comparison covers only what can be read in the
    // banner.
    for (QLabel* l : f.child<QWidget>("note_audio_gaps_banner")->findChildren<QLabel*>()) {
      if (!l->text().isEmpty()) bannerTexts << l->text();
    }
    // The gap reaches the screen as a JSON string inside the note's JSON. Its reason and its two
    // times, 1000 and 4000, come out in one line.
    QCOMPARE(bannerTexts,
             (QStringList{"Jeda Interupsi OS Terdeteksi:", "• call (1000 ms - 4000 ms)"}));

    QCOMPARE(f.text("audio_sync_position_text"),
             QStringLiteral("Audio Terpangkas: 0 ms | Waktu Asli: 0 ms"));
    QCOMPARE(f.child<QLabel>("audio_sync_position_text")->accessibleName(),
             QStringLiteral("Posisi pemutaran audio terpangkas dan waktu asli"));
    // Two steps forward and one back: 0 + 10000 + 10000 - 10000 leaves 10000 ms on both clocks.
    f.click("btn_seek_forward_10");
    f.click("btn_seek_forward_10");
    f.click("btn_seek_back_10");
    QCOMPARE(f.text("audio_sync_position_text"),
             QStringLiteral("Audio Terpangkas: 10000 ms | Waktu Asli: 10000 ms"));
    QCOMPARE(f.child<QToolButton>("btn_seek_back_10")->toolTip(),
             QStringLiteral("Mundur 10 detik"));
    QCOMPARE(f.child<QToolButton>("btn_seek_forward_10")->toolTip(),
             QStringLiteral("Maju 10 detik"));

    // Pages plugged in by the coordinator, the share hook, and a tab switch that clears a snackbar.
    int shared = 0;
    screen.setShareSheetOpener([&shared] { ++shared; });
    QCOMPARE(f.child<QToolButton>("appbar_share_btn")->toolTip(),
             QStringLiteral("Bagikan Catatan"));
    f.click("appbar_share_btn");
    QCOMPARE(shared, 1);
    // The player's controls follow the seek buttons in the focus chain.
    auto* bar = new QWidget;
    auto* playButton = new QPushButton(QStringLiteral("Play"), bar);
    screen.setPlaybackBar(bar);
    // The test never shows the bar itself, so becoming visible proves that the screen took it in.
    // The layout may need a turn of the event loop for that.
    QTRY_VERIFY(bar->isVisible());
    // Compares with the button inside the bar, not the bar itself: pressing Tab after the last
    // seek button should land on a control that can be used.
    QCOMPARE(f.child<QToolButton>("btn_seek_forward_10")->nextInFocusChain(), playButton);
    auto* chat = new QLabel(QStringLiteral("chat page"));
    screen.setTabPage(Tab::chat, chat);
    // The snackbar is put up before the switch, so that its absence afterwards is the work of
    // selectTab().
    ui::Snackbar::show(&screen, QStringLiteral("pesan"));
    screen.selectTab(Tab::chat);
    QVERIFY(chat->isVisible());
    QCOMPARE(screen.currentTab(), Tab::chat);
    QCOMPARE(f.snackbar(), QString());
  }

  void failedLoadOffersRetry() {
    Fixture f(QTest::currentTestFunction());
    // The replies are used in the order they are queued: the first load gets the 503, and the
    // retry gets the note.
    f.server.enqueue("GET", kDetailPath,
                     ScriptedResponse::apiError(503, QStringLiteral("SERVER_BUSY"),
                                                QStringLiteral("Server sedang sibuk.")));
    f.server.enqueue("GET", kDetailPath, ScriptedResponse::json(200, detailJson()));
    f.open();
    QTRY_VERIFY(f.snackbar().contains(QStringLiteral("Server sedang sibuk.")));
    // After a failed load the page still stands, with the text for a missing summary and the
    // position header, and not an empty screen.
    QCOMPARE(f.text("summary_markdown_text"),
             QStringLiteral("Belum ada ringkasan yang dihasilkan."));
    QVERIFY(f.child<QWidget>("audio_sync_header")->isVisible());
    auto* retry = ui::Snackbar::current(f.screen.get())->actionButton();
    QCOMPARE(retry->text(), QStringLiteral("Coba lagi"));
    retry->click();
    // The first reply carried no note, so this title can only come from the second request.
    QTRY_COMPARE(f.text("note_detail_title"), QStringLiteral("Rapat <b>Q4</b>"));
    // Exactly two requests: the first load and the one press of the button. A repeat made behind
    // the user's back would show up here.
    QCOMPARE(f.server.countOf("GET", kDetailPath), 2);
  }

  void summaryCardsTicksAndCopies() {
    Fixture f(QTest::currentTestFunction());
    f.server.enqueue(
        "GET", kDetailPath,
        ScriptedResponse::json(200, detailJson({}, Json{{"summary_text", "S"}},
                                               Json::array({{{"id", "a1"},
                                                             {"title", "Kirim <b>notulen</b>"},
                                                             {"is_completed", false}}}))));
    // The 300 ms delay leaves time to see the button disabled while the draft is being written.
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/generate-email"),
                     ScriptedResponse::json(200, {{"note_id", "n1"},
                                                  {"workspace_id", "ws_office"},
                                                  {"subject", "Tindak lanjut"},
                                                  {"body_text", "Halo tim,\nterima kasih."}})
                         .withDelay(300));
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/tts"),
                     ScriptedResponse::json(200, {{"note_id", "n1"},
                                                  {"workspace_id", "ws_office"},
                                                  {"r2_tts_key", "tts/n1"},
                                                  {"cached", true},
                                                  {"tts_bytes", 512},
                                                  {"playback_url", "http://h/tts"}}));
    f.open();
    QVERIFY(f.settled());

    // The row's object name ends in the action item's id. The pointer is kept to find out later
    // whether the row was rebuilt.
    auto* tick = f.child<QCheckBox>("detail_action_item_a1");
    QVERIFY(tick);
    QCOMPARE(tick->text(), QStringLiteral("Kirim <b>notulen</b>"));
    tick->click();
    // Read straight after the click with no wait, and no reply is scripted for it: the tick takes
    // effect locally at once.
    QCOMPARE(f.screen->state().actionItemCompletion().value("a1"), true);
    QVERIFY(tick->font().strikeOut());
    QVERIFY(f.child<QCheckBox>("detail_action_item_a1") == tick);  // same row, focus kept

    f.click("btn_generate_email");
    // The button is off while the request is under way, which prevents a second draft, and comes
    // back on once the card is shown.
    QVERIFY(!f.child<QPushButton>("btn_generate_email")->isEnabled());
    QTRY_VERIFY(f.child<QWidget>("generated_email_card")->isVisible());
    QVERIFY(f.child<QPushButton>("btn_generate_email")->isEnabled());
    QCOMPARE(f.text("generated_email_body"), QStringLiteral("Halo tim,\nterima kasih."));
    f.click("btn_copy_generated_email");
    // The copy holds more than the card's body text: a subject line, an empty line and then the
    // body with its own line break kept.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Subject: Tindak lanjut\n\nHalo tim,\nterima kasih."));
    QCOMPARE(f.snackbar(), QStringLiteral("Draf email disalin ke clipboard."));

    f.click("btn_listen_summary_tts");
    QTRY_VERIFY(f.child<QWidget>("tts_summary_player_banner")->isVisible());
    // The spy is set up right before the click, so the count of 1 below belongs to this press
    // alone.
    QSignalSpy play(&f.screen->state(), &NoteDetailState::ttsPlaybackRequested);
    f.click("btn_play_tts_summary");
    // The link replaces the email draft on the clipboard. It is the playback_url of the reply,
    // while the snackbar names the r2_tts_key.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://h/tts"));
    QCOMPARE(play.count(), 1);
    QCOMPARE(f.snackbar(), QStringLiteral("Stream TTS siap (tts/n1) — tautan pemutaran disalin."));
    // No translation was asked for, so the email and speech results must not bring its card along.
    QVERIFY(!f.child<QWidget>("translated_result_card")->isVisible());
  }

  void translateDialogSendsTheChosenLanguageAndScope() {
    Fixture f(QTest::currentTestFunction());
    // The note itself fails to load here on purpose: translating needs the ids the screen was
    // opened with, not the note's content.
    f.server.enqueue("GET", kDetailPath, ScriptedResponse::apiError(404, "NOTE_NOT_FOUND", "x"));
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/translate"),
                     ScriptedResponse::json(200, {{"note_id", "n1"},
                                                  {"workspace_id", "ws_office"},
                                                  {"target_language", "Japanese"},
                                                  {"translated_summary", ""}}));
    f.open();
    QVERIFY(f.settled());
    f.click("btn_translate_note");
    // The click returns while the dialog is still open, so the test can work on it directly. The
    // dialog is found as a child of the screen.
    auto* dialog = f.screen->findChild<TranslateDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Terjemahkan Catatan"));
    // These are the choices a user gets by confirming at once. The test changes both, so neither
    // value in the request can come from a default.
    QCOMPARE(dialog->language(), QStringLiteral("English"));
    QCOMPARE(dialog->scope(), QStringLiteral("summary"));
    // A second click on the chosen language must not clear it, or the request would go out without
    // one.
    dialog->findChild<QPushButton*>("translate_lang_japanese")->click();
    dialog->findChild<QPushButton*>("translate_lang_japanese")->click();  // still selected
    dialog->findChild<QPushButton*>("translate_scope_both")->click();
    dialog->findChild<QPushButton*>("btn_confirm_translate")->click();
    QTRY_VERIFY(f.child<QWidget>("translated_result_card")->isVisible());
    // Compares the dumped text of an ordered JSON, so the order of the keys counts as well as
    // their values.
    QCOMPARE(
        f.server.requestsTo("POST", QStringLiteral("/v1/notes/n1/translate")).first().json().dump(),
        R"({"workspace_id":"ws_office","target_language":"Japanese","source_scope":"both"})");
    // An empty translation shows only the header, with the default model.
    QVERIFY(!f.child<QLabel>("translated_summary_text")->isVisible());
    QVERIFY(!f.child<QLabel>("translated_transcript_text")->isVisible());
    QStringList shown;
    // Hidden labels and empty ones are left out, which reduces the list to what the user can read
    // on the card.
    for (QLabel* l : f.child<QWidget>("translated_result_card")->findChildren<QLabel*>()) {
      if (l->isVisible() && !l->text().isEmpty()) shown << l->text();
    }
    // The language comes from the reply. The scripted reply names no model, so the one shown here
    // is the screen's own default.
    QCOMPARE(shown, QStringList{QStringLiteral("Terjemahan (Japanese) • gemini-3.5-flash-lite")});
  }

  void moveDialogPreselectsAndMovesToTheRoot() {
    Fixture f(QTest::currentTestFunction());
    // The note already lies in fd_b, which is the option the dialog has to open with.
    f.server.enqueue("GET", kDetailPath,
                     ScriptedResponse::json(200, detailJson({{"folder_id", "fd_b"}})));
    // Only fd_a says that it is shared. fd_b has no is_shared key and must be read as a private
    // folder, which gives the two subtitles checked below.
    f.server.always(
        "GET", QStringLiteral("/v1/folders"),
        ScriptedResponse::json(
            200, {{"folders",
                   {{{"id", "fd_a"},
                     {"workspace_id", "ws_office"},
                     {"name", "Tim"},
                     {"is_shared", true}},
                    {{"id", "fd_b"}, {"workspace_id", "ws_office"}, {"name", "Saya"}}}}}));
    f.server.always("PATCH", QStringLiteral("/v1/notes/n1/folder"), ScriptedResponse::empty(204));
    f.open();
    QVERIFY(f.settled());
    f.click("btn_move_note_folder");
    // Waits for the dialog, since the folders it offers come from the server.
    QTRY_VERIFY(f.screen->findChild<MoveToFolderDialog*>());
    auto* dialog = f.screen->findChild<MoveToFolderDialog*>();
    QVERIFY(!f.child<QPushButton>("btn_move_note_folder")->isEnabled());  // cannot open twice
    QVERIFY(dialog->findChild<QRadioButton*>("move_folder_option_fd_b")->isChecked());
    QStringList subtitles;
    for (QLabel* l : dialog->findChildren<QLabel*>()) subtitles << l->text();
    QVERIFY(subtitles.contains("Shared Folder") && subtitles.contains("Folder Pribadi"));
    dialog->findChild<QRadioButton*>("move_folder_option_root")->click();
    dialog->findChild<QPushButton*>("btn_confirm_move_folder")->click();
    // The 204 reply has no body, so the new label has to come from the choice made in the dialog.
    QTRY_COMPARE(f.child<QPushButton>("btn_move_note_folder")->text(),
                 QStringLiteral("Folder: Root Workspace"));
    // The root is sent as an explicit null. Leaving folder_id out would not tell the server where
    // the note should go.
    QCOMPARE(
        f.server.requestsTo("PATCH", QStringLiteral("/v1/notes/n1/folder")).first().json().dump(),
        R"({"workspace_id":"ws_office","folder_id":null})");
    QCOMPARE(f.snackbar(), QStringLiteral("Catatan dipindahkan ke Root Workspace"));
  }

  // Follows one save through its whole chain: the template is created, the note is summarised with
  // it, and the button, summary, badge and snackbar change without another click.
  void templatesDialogCreatesAndApplies() {
    Fixture f(QTest::currentTestFunction());
    f.server.enqueue("GET", kDetailPath, ScriptedResponse::json(200, detailJson()));
    f.server.enqueue("GET", QStringLiteral("/v1/templates"),
                     ScriptedResponse::json(200, {{"templates", Json::array()}}));
    f.server.enqueue("POST", QStringLiteral("/v1/templates"),
                     ScriptedResponse::json(200, {{"id", "tpl_9"},
                                                  {"workspace_id", "ws_office"},
                                                  {"name", "Weekly"},
                                                  {"system_prompt", "p"}}));
    // "Baru" and "m-1" occur in this reply alone, so finding them on the page proves that the
    // summary was made again and shown.
    f.server.enqueue("POST", QStringLiteral("/v1/notes/n1/summarize"),
                     ScriptedResponse::json(200, {{"note_id", "n1"},
                                                  {"status", "ready"},
                                                  {"summary_text", "Baru"},
                                                  {"action_items_count", 0},
                                                  {"model_used", "m-1"},
                                                  {"ai_key_source_used", "pro"}}));
    // Answers any later load of the note after the single queued reply is used up. It holds no
    // summary, so a reload could not be the source of "Baru".
    f.server.always("GET", kDetailPath, ScriptedResponse::json(200, detailJson()));
    f.open();
    QVERIFY(f.settled());
    f.click("btn_custom_templates");
    QTRY_VERIFY(f.screen->findChild<TemplatesDialog*>());
    auto* list = f.screen->findChild<TemplatesDialog*>();
    QStringList texts;
    for (QLabel* l : list->findChildren<QLabel*>()) texts << l->text();
    // The server returned an empty list, and the dialog says so with a hint instead of staying
    // blank.
    QVERIFY(texts.contains(QStringLiteral(
        "Belum ada Custom Template di workspace ini. Buat template pertama Anda untuk format "
        "ringkasan standar tim.")));
    list->findChild<QPushButton*>("btn_open_create_template")->click();
    QTRY_VERIFY(f.screen->findChild<CreateTemplateDialog*>());
    auto* create = f.screen->findChild<CreateTemplateDialog*>();
    // The prompt is filled in and the name is blanks only, so the name alone must be enough to
    // stop the save.
    create->findChild<QLineEdit*>("template_name_input")->setText(QStringLiteral("   "));
    create->findChild<QPlainTextEdit*>("template_prompt_input")->setPlainText(QStringLiteral("p"));
    create->findChild<QPushButton*>("btn_save_custom_template")->click();
    QCOMPARE(create->errorText(), QStringLiteral("Nama dan prompt template wajib diisi."));
    // The check happens before anything is sent: the dialog stays open with its error and the
    // server sees no request.
    QCOMPARE(f.server.countOf("POST", QStringLiteral("/v1/templates")), 0);
    // Only the name is entered again. The prompt typed before the refused save must still be in
    // the dialog for this save to go through.
    create->findChild<QLineEdit*>("template_name_input")->setText(QStringLiteral(" Weekly "));
    create->findChild<QPushButton*>("btn_save_custom_template")->click();
    // The label changes after the replies come in, so it is waited for. The checks below can then
    // read the page directly.
    QTRY_COMPARE(f.child<QPushButton>("btn_custom_templates")->text(),
                 QStringLiteral("Template: Weekly"));
    QCOMPARE(f.text("summary_markdown_text"), QStringLiteral("Baru"));
    QCOMPARE(f.text("summary_model_badge"), QStringLiteral("Model: m-1"));
    QCOMPARE(f.snackbar(), QStringLiteral("Template \"Weekly\" diterapkan (m-1)"));
  }
};

KIVO_TEST_MAIN_GUI(NoteDetailScreenTest)
#include "note_detail_screen_test.moc"
