// The note chat tab against a scripted server: what a question sends, the @mention chips and
// autocomplete, the answer and failure bubbles, and the one question in flight.
#include "features/note_detail/note_chat_tab_view.h"

#include "core/errors/error_code.h"
#include "core/errors/error_ux_mapper.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>

using namespace kivo;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

// Lets a ScriptedResponse travel in a QVariant, which the "reply" column of
// failureBecomesAnAssistantBubble_data needs. The macro specialises a Qt template, so it has to
// stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

namespace {

// The id in this path must match the note id that ChatFixture hands to the view. Answers are
// scripted under exactly this path, so change the two together.
const QString kChatPath = QStringLiteral("/v1/notes/note_main/chat");

// The workspace is the one ChatFixture opens the view with. Fields not set here keep the entity's
// defaults.
LocalNoteEntity note(const QString& id, const QString& title) {
  LocalNoteEntity n;
  n.id = id;
  n.workspaceId = QStringLiteral("ws_office");
  n.title = title;
  n.status = QStringLiteral("completed");
  return n;
}

// The autocomplete rows lean on these titles: "ran" occurs in Anggaran and Laporan but not in
// Rencana Sprint, "ren" in Rencana alone, and KEUANGAN is in capitals to prove that case is
// ignored. Check those rows before renaming a note.
QList<LocalNoteEntity> threeNotes() {
  return {note(QStringLiteral("n1"), QStringLiteral("Rapat Anggaran")),
          note(QStringLiteral("n2"), QStringLiteral("Rencana Sprint")),
          note(QStringLiteral("n3"), QStringLiteral("Laporan KEUANGAN"))};
}

// Builds a complete, readable chat answer. By default it cites nothing but still sends an empty
// cited_note_ids array; a null `cited` leaves the key out altogether.
ScriptedResponse answer(const Json& cited = Json::array(), const char* text = "Jawaban AI") {
  Json body = {{"note_id", "note_main"},
               {"answer", text},
               {"model_used", "gemini-1.5-flash"},
               {"ai_key_source_used", "server_pro"}};
  if (!cited.is_null()) body["cited_note_ids"] = cited;
  return ScriptedResponse::json(200, body);
}

// Opens the chat tab for note_main against a scripted server. Members are destroyed in reverse
// order, so the registry goes before the API fixture, and the destructor body removes the view
// before either of them.
struct ChatFixture {
  test::ApiFixture api;
  ServiceRegistry registry;
  // A QPointer turns null when the view is deleted, so a test may close the tab itself and the
  // destructor's own delete then does nothing.
  QPointer<NoteChatTabView> view;

  explicit ChatFixture(QList<LocalNoteEntity> notes = threeNotes()) {
    api.signIn();
    // The API fixture owns the client. The shared_ptr gets a deleter that does nothing, because
    // otherwise the registry would delete the same client a second time. The override is in place
    // before the view is built, so the view's lookups find this client.
    registry.overrideValue(kivoApiClientProvider,
                           std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}));
    view = new NoteChatTabView(QStringLiteral("ws_office"), QStringLiteral("note_main"), registry,
                               std::move(notes));
    // A fixed size and a shown widget give the bubbles and chips real geometry, which the mouse
    // clicks and the left or right check in bubbles() depend on.
    view->resize(480, 720);
    view->show();
  }
  ~ChatFixture() {
    delete view;
    // Answers still on their way find the tab gone before the client goes.
    QTest::qWait(50);
  }

  NoteChatTabState& state() { return view->state(); }
  QPlainTextEdit* input() { return view->findChild<QPlainTextEdit*>("chat_message_input"); }
  QToolButton* sendButton() { return view->findChild<QToolButton*>("chat_send_btn"); }
  QToolButton* chip(const QString& id) {
    // Chips are found by an object name built from the note id. The result is null when that note
    // has no chip.
    return view->findChild<QToolButton*>(QStringLiteral("mention_option_") + id);
  }
  QListWidget* autocomplete() { return view->findChild<QListWidget*>("chat_mention_autocomplete"); }
  QFrame* warning() { return view->findChild<QFrame*>("chat_mention_limit_warning"); }
  QString caption() {
    // Without a mention panel there is no caption label, and the result is then an empty string.
    auto* label = view->findChild<QLabel*>("chat_mention_caption");
    return label ? label->text() : QString();
  }
  // Asks whether the widget would be visible inside the view, whatever the state of the window
  // itself. A null widget counts as not shown, so a negative check also passes when the widget was
  // never created.
  bool shown(QWidget* widget) { return widget && widget->isVisibleTo(view); }

  // Replaces the whole text at once instead of key by key. setPlainText leaves the cursor at the
  // start, so a test that goes on typing has to move it to the end first.
  void type(const QString& text) {
    input()->setFocus();
    input()->setPlainText(text);
  }
  void tap(const QString& noteId) {
    QToolButton* button = chip(noteId);
    // A missing chip ends this helper with the note id in the failure message, before the click
    // would use a null pointer.
    QVERIFY2(button, qPrintable(noteId));
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // A closed autocomplete gives an empty list even if old items are still in the widget, so an
  // expected empty list means that nothing is offered on screen.
  QStringList suggestions() {
    QStringList titles;
    if (!shown(autocomplete())) return titles;
    for (int i = 0; i < autocomplete()->count(); ++i) titles << autocomplete()->item(i)->text();
    return titles;
  }
  // Runs the event loop for up to ten seconds until the history has this many messages and nothing
  // is being sent. The count covers both sides: one question with its answer makes 2, two rounds
  // make 4. It returns false on timeout, so wrap it in QVERIFY.
  bool answered(int messages) {
    return QTest::qWaitFor(
        [&] { return state().messages().size() == messages && !state().isSending(); }, 10000);
  }
  // Bubbles in screen order: (accessible name, is on the right half).
  QList<QPair<QString, bool>> bubbles() {
    QList<QPair<QString, bool>> out;
    // Bubbles are named by index from 0, and the first missing name ends the walk. A gap in the
    // numbering would hide all later bubbles from the result.
    for (int i = 0;; ++i) {
      auto* bubble = view->findChild<QFrame*>(QStringLiteral("chat_bubble_") + QString::number(i));
      if (!bubble) break;
      // The centre is mapped to view coordinates, since a bubble's own position is relative to its
      // parent. In the 480 pixel wide view, a centre beyond x = 240 counts as right.
      const QPoint centre = bubble->mapTo(view, bubble->rect().center());
      out << qMakePair(bubble->accessibleName(), centre.x() > view->width() / 2);
    }
    return out;
  }
};

}  // namespace

// Each test function makes its own ChatFixture, so every table row starts with a new view, no
// messages and its own scripted server.
class NoteChatTabTest final : public QObject {
  Q_OBJECT

private slots:
  // The body keys come in a fixed order; the list of linked notes only when there is one,
  // in the order the chips were tapped.
  void questionBodyCarriesMentionsInTapOrder_data() {
    QTest::addColumn<QStringList>("taps");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("mentioned");
    // With nothing tapped the mentioned_note_ids key must be missing, not present with an empty
    // array.
    QTest::newRow("no mentions") << QStringList{}
                                 << R"({"workspace_id":"ws_office","message":"Apa keputusannya?"})"
                                 << QStringList{};
    QTest::newRow("two, in tap order")
        << QStringList{"n3", "n1"}
        << R"({"workspace_id":"ws_office","message":"Apa keputusannya?","mentioned_note_ids":["n3","n1"]})"
        << QStringList{"n3", "n1"};
    // The second tap on n2 takes it out again: n2, then n2 and n1, then n1 alone.
    QTest::newRow("untapped again")
        << QStringList{"n2", "n1", "n2"}
        << R"({"workspace_id":"ws_office","message":"Apa keputusannya?","mentioned_note_ids":["n1"]})"
        << QStringList{"n1"};
  }
  void questionBodyCarriesMentionsInTapOrder() {
    QFETCH(QStringList, taps);
    QFETCH(QString, body);
    QFETCH(QStringList, mentioned);
    ChatFixture f;
    f.api.server.enqueue("POST", kChatPath, answer());
    for (const QString& id : taps) f.tap(id);
    // The blanks and line break around the question must be gone from the body, which holds the
    // bare "Apa keputusannya?".
    f.type(QStringLiteral("  Apa keputusannya?\n "));
    QTest::mouseClick(f.sendButton(), Qt::LeftButton);
    QVERIFY(f.answered(2));
    const QList<test::RecordedRequest> sent = f.api.server.requestsTo("POST", kChatPath);
    QCOMPARE(sent.size(), 1);
    // Compares the raw bytes as text, not parsed JSON, because parsing would hide a change in the
    // order of the keys.
    QCOMPARE(QString::fromUtf8(sent.first().body), body);
    QCOMPARE(sent.first().header("Authorization"), std::optional<QByteArray>("Bearer at-1"));
    // Mentions stay after sending.
    QCOMPARE(f.state().mentions(), mentioned);
  }

  void answerShowsBubblesModelAndCitedNotes() {
    ChatFixture f;
    // Markup from the server is shown as written; an unknown cited id shows as itself and
    // elements that are not texts are dropped.
    f.api.server.enqueue(
        "POST", kChatPath,
        answer(Json{"n3", "note_elsewhere", 7}, "<b>Anggaran</b> disetujui").withDelay(300));
    QCOMPARE(f.shown(f.view->findChild<QLabel*>("chat_empty_text")), true);
    QCOMPARE(f.view->findChild<QLabel*>("chat_empty_text")->text(),
             QStringLiteral("Tanyakan sesuatu tentang catatan ini atau @mention catatan lain."));

    // The reply is held back for 300 ms, so the checks from here to answered(2) see the tab while
    // the question is still open.
    f.type(QStringLiteral("Ringkas anggaran"));
    QTest::keyClick(f.input(), Qt::Key_Return);
    // The question is on screen, the field empty and the send button off while it is asked.
    QCOMPARE(f.input()->toPlainText(), QString());
    QVERIFY(f.state().isSending());
    QVERIFY(f.shown(f.view->findChild<QProgressBar*>("chat_sending_progress")));
    QVERIFY(!f.sendButton()->isEnabled());
    QVERIFY(!f.shown(f.view->findChild<QLabel*>("chat_empty_text")));
    // The accessible name joins the speaker and the text, so one comparison covers who spoke, what
    // was said and on which side the bubble sits.
    QCOMPARE(f.bubbles(), (QList<QPair<QString, bool>>{{"Anda: Ringkas anggaran", true}}));

    QVERIFY(f.answered(2));
    QVERIFY(f.sendButton()->isEnabled());
    QVERIFY(!f.shown(f.view->findChild<QProgressBar*>("chat_sending_progress")));
    QCOMPARE(f.bubbles(),
             (QList<QPair<QString, bool>>{{"Anda: Ringkas anggaran", true},
                                          {"Asisten AI: <b>Anggaran</b> disetujui", false}}));
    auto* reply = f.view->findChild<QFrame*>("chat_bubble_1");
    QVERIFY(reply->width() <= NoteChatTabView::kMaxBubbleWidth);
    auto* text = reply->findChild<QLabel*>("chat_bubble_text");
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QCOMPARE(reply->findChild<QLabel*>("chat_model_badge")->text(),
             QStringLiteral("Model: gemini-1.5-flash"));
    QCOMPARE(reply->findChild<QLabel*>("chat_cited_caption")->text(),
             QStringLiteral("Catatan Terkait:"));
    const auto chipTitle = [&](const char* id) {
      auto* chip = reply->findChild<QFrame*>(QStringLiteral("cited_note_chip_") + id);
      return chip ? chip->findChild<QLabel*>("cited_note_title")->text() : QStringLiteral("<none>");
    };
    // n3 is among the local notes and so shows its title. The other id belongs to no local note,
    // which leaves the id as the only thing to show.
    QCOMPARE(chipTitle("n3"), QStringLiteral("Laporan KEUANGAN"));
    QCOMPARE(chipTitle("note_elsewhere"), QStringLiteral("note_elsewhere"));
    QCOMPARE(f.state().messages().at(1).citedNoteIds, (QStringList{"n3", "note_elsewhere"}));
    // The user's bubble carries neither badge nor citations.
    QVERIFY(!f.view->findChild<QFrame*>("chat_bubble_0")->findChild<QLabel*>("chat_model_badge"));
  }

  // Blank input is never sent; Shift+Enter is a new line; a second question waits for the
  // first, and what changes meanwhile does not reach the request already sent.
  void oneQuestionInFlightAndBlankInputIgnored() {
    ChatFixture f;
    f.type(QStringLiteral("   \n  "));
    QTest::keyClick(f.input(), Qt::Key_Return);
    QTest::mouseClick(f.sendButton(), Qt::LeftButton);
    // Gives a request sent by mistake time to reach the server, so that the zero count below means
    // something. That count covers all paths, not just the chat path.
    QTest::qWait(100);
    QCOMPARE(f.state().messages().size(), 0);
    QCOMPARE(f.api.server.requests().size(), 0);

    // The 400 ms delay keeps the first question open while the second one is tried. The second
    // answer is scripted now but stays unused until the first round is over.
    f.api.server.enqueue("POST", kChatPath, answer().withDelay(400));
    f.api.server.enqueue("POST", kChatPath, answer());
    f.tap(QStringLiteral("n1"));
    f.type(QStringLiteral("Baris satu"));
    // type() left the cursor at the start. Without this move the line break and "dua" would land
    // in front of "Baris satu".
    f.input()->moveCursor(QTextCursor::End);
    QTest::keyClick(f.input(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(f.input(), QStringLiteral("dua"));
    QCOMPARE(f.state().messages().size(), 0);
    QTest::keyClick(f.input(), Qt::Key_Return);
    QCOMPARE(f.state().messages().size(), 1);
    QCOMPARE(f.state().messages().first().text, QStringLiteral("Baris satu\ndua"));

    // Linking n2 while the first request is under way must show up in the second request only: the
    // first carries n1, the second n1 and n2.
    f.tap(QStringLiteral("n2"));
    f.type(QStringLiteral("Pertanyaan kedua"));
    QTest::keyClick(f.input(), Qt::Key_Return);
    QCOMPARE(f.state().messages().size(), 1);
    // A refused question stays in the field, so the user loses nothing and can send it later.
    QCOMPARE(f.input()->toPlainText(), QStringLiteral("Pertanyaan kedua"));
    QVERIFY(f.answered(2));
    // Waits once more to show that the refused question was not queued: after the first answer the
    // server must still have seen a single request.
    QTest::qWait(100);
    QCOMPARE(f.api.server.requestsTo("POST", kChatPath).size(), 1);
    QCOMPARE(f.api.server.requestsTo("POST", kChatPath).first().json()["mentioned_note_ids"],
             Json({"n1"}));
    // Once the answer is in, the waiting text can be sent.
    QTest::keyClick(f.input(), Qt::Key_Return);
    QVERIFY(f.answered(4));
    QCOMPARE(f.api.server.requestsTo("POST", kChatPath).last().json()["mentioned_note_ids"],
             Json({"n1", "n2"}));
  }

  void autocompleteFollowsTheTextAfterTheLastAt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("query");
    const QStringList all{"Rapat Anggaran", "Rencana Sprint", "Laporan KEUANGAN"};
    // An empty query matches every title, so a bare @ offers the whole list in note order.
    QTest::newRow("ends with @") << "Bandingkan dengan @" << all << "";
    QTest::newRow("letters after @, any case")
        << "cek @ReN" << QStringList{"Rencana Sprint"} << "ren";
    QTest::newRow("matches several in list order")
        << "@RAN" << QStringList{"Rapat Anggaran", "Laporan KEUANGAN"} << "ran";
    QTest::newRow("only the last @ counts")
        << "@Sprint lalu @keu" << QStringList{"Laporan KEUANGAN"} << "keu";
    QTest::newRow("space after @ closes") << "@ren " << QStringList{} << "";
    QTest::newRow("no @") << "tanpa mention" << QStringList{} << "";
    // The list closes for want of matches, yet the query still holds the letters typed, unlike the
    // rows where no mention is open.
    QTest::newRow("nothing matches") << "@zzz" << QStringList{} << "zzz";
  }
  void autocompleteFollowsTheTextAfterTheLastAt() {
    QFETCH(QString, text);
    QFETCH(QStringList, listed);
    QFETCH(QString, query);
    ChatFixture f;
    // Open first, so that closing is seen as well.
    f.type(QStringLiteral("@"));
    QVERIFY(f.shown(f.autocomplete()));
    f.type(text);
    QCOMPARE(f.suggestions(), listed);
    // Rows with an empty query check the list alone and make no claim about what the state holds
    // then.
    if (!query.isEmpty()) QCOMPARE(f.state().autocompleteQuery(), query);
    QVERIFY(f.autocomplete()->height() <= NoteChatTabView::kMaxAutocompleteHeight);
  }

  void pickingASuggestionCompletesTheMention() {
    ChatFixture f;
    f.input()->setFocus();
    // Real key presses leave the cursor at the end and run the filter after each letter. "@Sprint"
    // is typed but not picked, so it must stay plain text and link no note.
    QTest::keyClicks(f.input(), QStringLiteral("Bandingkan @Sprint dengan @angg"));
    QCOMPARE(f.suggestions(), (QStringList{"Rapat Anggaran"}));
    QListWidget* list = f.autocomplete();
    // The click goes to the viewport because visualItemRect() answers in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    // Picking replaces the text from the last @ on with the full title and a space: "@angg"
    // becomes "@Rapat Anggaran ". That space also closes the autocomplete.
    QCOMPARE(f.input()->toPlainText(),
             QStringLiteral("Bandingkan @Sprint dengan @Rapat Anggaran "));
    QCOMPARE(f.input()->textCursor().position(), f.input()->toPlainText().size());
    QCOMPARE(f.state().mentions(), QStringList{"n1"});
    QVERIFY(!f.shown(f.autocomplete()));
    QVERIFY(f.chip(QStringLiteral("n1"))->isChecked());
    QCOMPARE(f.caption(), QStringLiteral("Tautkan Catatan (1/5):"));
    // Picking a note already mentioned does not list it twice.
    f.type(f.input()->toPlainText() + QStringLiteral("@rap"));
    // Calls the state directly, without a click on the list. The text is completed a second time,
    // but n1 stays in the mentions once.
    f.state()._selectMentionFromAutocomplete(f.state().notes().first());
    QCOMPARE(f.state().mentions(), QStringList{"n1"});
    QCOMPARE(f.input()->toPlainText(),
             QStringLiteral("Bandingkan @Sprint dengan @Rapat Anggaran @Rapat Anggaran "));
  }

  void sixthMentionIsRefusedUntilOneIsRemoved() {
    // Six notes are one more than the limit of five. The & in the titles checks the chip text,
    // where a button would take a single & as a shortcut marker and so needs it doubled.
    QList<LocalNoteEntity> notes;
    for (int i = 1; i <= 6; ++i) {
      notes << note(QStringLiteral("n%1").arg(i), QStringLiteral("Catatan & Rapat %1").arg(i));
    }
    ChatFixture f(notes);
    QCOMPARE(f.caption(), QStringLiteral("Tautkan Catatan (0/5):"));
    QCOMPARE(f.chip(QStringLiteral("n1"))->text(), QStringLiteral("@Catatan && Rapat 1"));
    for (int i = 1; i <= 5; ++i) f.tap(QStringLiteral("n%1").arg(i));
    QCOMPARE(f.caption(), QStringLiteral("Tautkan Catatan (5/5):"));
    // Reaching the limit is not an error. The warning belongs to the attempt to go past it.
    QVERIFY(!f.shown(f.warning()));

    f.tap(QStringLiteral("n6"));
    QVERIFY(f.shown(f.warning()));
    QCOMPARE(f.warning()->findChild<QLabel*>("chat_mention_limit_warning_text")->text(),
             QStringLiteral("Maksimal 5 catatan dapat di-@mention"));
    QCOMPARE(f.state().mentions(), (QStringList{"n1", "n2", "n3", "n4", "n5"}));
    // A click flips a checkable button by itself, so the refused chip has to be set back to match
    // the mentions.
    QVERIFY(!f.chip(QStringLiteral("n6"))->isChecked());

    f.tap(QStringLiteral("n3"));
    QVERIFY(!f.shown(f.warning()));
    QCOMPARE(f.caption(), QStringLiteral("Tautkan Catatan (4/5):"));
    // Removing n3 made room, and n6 joins at the end rather than in the gap: n1, n2, n4, n5, n6.
    f.tap(QStringLiteral("n6"));
    QCOMPARE(f.state().mentions(), (QStringList{"n1", "n2", "n4", "n5", "n6"}));

    // The autocomplete refuses too, even for a note already linked, and leaves the text.
    f.type(QStringLiteral("lihat @cat"));
    // The list still opens when the limit is reached. The refusal comes on picking.
    QVERIFY(f.shown(f.autocomplete()));
    f.state()._selectMentionFromAutocomplete(f.state().notes().first());
    QVERIFY(f.shown(f.warning()));
    QVERIFY(!f.shown(f.autocomplete()));
    QCOMPARE(f.input()->toPlainText(), QStringLiteral("lihat @cat"));
    QCOMPARE(f.state().mentions().size(), 5);
  }

  void withoutLocalNotesThereIsNoPanelButChatWorks() {
    ChatFixture f(QList<LocalNoteEntity>{});
    // findChild also finds hidden widgets, so this proves that the panel was never built.
    QVERIFY(!f.view->findChild<QWidget*>("chat_mention_panel"));
    f.type(QStringLiteral("@"));
    QVERIFY(!f.shown(f.autocomplete()));
    f.api.server.enqueue("POST", kChatPath, answer(Json{"n1"}));
    // A lone @ is ordinary text here and goes to the server as typed, with no mentioned_note_ids
    // key.
    f.type(QStringLiteral("Halo @"));
    QTest::keyClick(f.input(), Qt::Key_Return);
    QVERIFY(f.answered(2));
    QCOMPARE(QString::fromUtf8(f.api.server.requests().first().body),
             QStringLiteral(R"({"workspace_id":"ws_office","message":"Halo @"})"));
    QVERIFY(f.view->findChild<QFrame*>("cited_note_chip_n1"));
  }

  // A failed or unreadable answer is an assistant bubble with the mapped reason; the
  // transport's own words never reach the screen.
  void failureBecomesAnAssistantBubble_data() {
    QTest::addColumn<ScriptedResponse>("reply");
    QTest::addColumn<QString>("reason");
    QTest::newRow("server error with message")
        << ScriptedResponse::apiError(502, QStringLiteral("AI_UPSTREAM_ERROR"),
                                      QStringLiteral("Model sedang sibuk"))
        << "Model sedang sibuk";
    QTest::newRow("server error without message")
        << ScriptedResponse::json(429, Json{{"error", {{"code", "QUOTA_EXCEEDED"}}}})
        << ErrorUxMapper::defaultMessage(ErrorCode::quotaExceeded);
    QTest::newRow("dropped connection")
        << ScriptedResponse::drop()
        << "Tidak dapat terhubung ke server. Periksa koneksi internet Anda lalu coba lagi.";
    // A 200 answer whose model_used is missing counts as unreadable, so the user sees the general
    // message and not the "x" it carries.
    Json noModel = {{"note_id", "note_main"}, {"answer", "x"}, {"ai_key_source_used", "byok"}};
    QTest::newRow("answer without model_used") << ScriptedResponse::json(200, noModel)
                                               << ErrorUxMapper::defaultMessage(ErrorCode::unknown);
  }
  void failureBecomesAnAssistantBubble() {
    QFETCH(ScriptedResponse, reply);
    QFETCH(QString, reason);
    ChatFixture f;
    // The reply is scripted with always(), so the outcome does not depend on how often the client
    // asks before it gives up.
    f.api.server.always("POST", kChatPath, reply);
    f.tap(QStringLiteral("n2"));
    f.type(QStringLiteral("Siapa yang hadir?"));
    QTest::keyClick(f.input(), Qt::Key_Return);
    QVERIFY(f.answered(2));
    const QString expected = QStringLiteral("Gagal mendapatkan jawaban AI: ") + reason;
    // The failure is stored as an assistant message with no cited notes and no model, which is why
    // the badge and the caption are missing below.
    QCOMPARE(f.state().messages().at(1), (ChatMessage{false, expected, {}, std::nullopt}));
    QCOMPARE(f.bubbles(), (QList<QPair<QString, bool>>{{"Anda: Siapa yang hadir?", true},
                                                       {"Asisten AI: " + expected, false}}));
    auto* bubble = f.view->findChild<QFrame*>("chat_bubble_1");
    QVERIFY(!bubble->findChild<QLabel*>("chat_model_badge"));
    QVERIFY(!bubble->findChild<QLabel*>("chat_cited_caption"));
    QCOMPARE(f.input()->toPlainText(), QString());
    // The linked notes outlive a failure, so the question can be asked again with the same
    // mentions.
    QCOMPARE(f.state().mentions(), QStringList{"n2"});
    QVERIFY(f.sendButton()->isEnabled());
  }

  void answerAfterTheTabClosedChangesNothing() {
    ChatFixture f;
    f.api.server.enqueue("POST", kChatPath, answer().withDelay(200));
    f.type(QStringLiteral("Pertanyaan"));
    QTest::keyClick(f.input(), Qt::Key_Return);
    // The request has to be at the server before the tab closes. Otherwise there might be no
    // answer left to arrive late.
    QVERIFY(f.api.server.waitForRequests(1));
    delete f.view;
    // Half a second outlasts the 200 ms delay, so the answer comes in while the view is gone. The
    // point is that the event loop gets through this without touching the deleted tab.
    QTest::qWait(500);
    QVERIFY(f.view.isNull());
  }
};

KIVO_TEST_MAIN_GUI(NoteChatTabTest)
#include "note_chat_tab_test.moc"
