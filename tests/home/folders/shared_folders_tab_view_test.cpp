// The folders tab against a scripted server: fallback folders, the server's list, the create
// dialog, opening a folder and picking a note from it.
#include "features/home/folders/shared_folders_tab_view.h"
#include "features/home/folders/shared_folders_create_dialog.h"
#include "features/home/folders/shared_folders_tab_view_state.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

using namespace kivo;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

// Qt Test stores data-table cells in a QVariant, so the response type must be registered as a
// metatype before addColumn and QFETCH can carry it. The macro has to stand at global scope,
// outside any namespace.
Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

namespace {

// Listing and creating folders share this path, so the tests tell the two apart by HTTP method
// when they script answers or count requests.
const QString kFolders = QStringLiteral("/v1/folders");
// The create body, keys in the order sent.
const std::string kCreatedBody =
    R"({"workspace_id":"ws_office","name":"Audit Klien Q4","is_shared":false})";

// Builds a stored note that belongs to ws_office whichever workspace the tab is opened on. Passing
// std::nullopt as the folder gives a note that sits in no folder.
LocalNoteEntity note(const QString& id, std::optional<QString> folder,
                     const QString& title = QStringLiteral("Catatan"),
                     const QString& status = QStringLiteral("completed")) {
  LocalNoteEntity n;
  n.id = id;
  n.workspaceId = QStringLiteral("ws_office");
  n.folderId = std::move(folder);
  n.title = title;
  n.status = status;
  return n;
}

// A JSON null for `shared` or `count` means the key is left out altogether, so a test can tell an
// absent field from an explicit 0 or false. `shared` is a Json value rather than a bool because
// the server list is also tested with the numbers 1 and 0.
Json folderJson(const char* id, const char* name, const Json& shared = nullptr,
                const Json& count = nullptr, const char* workspace = "ws_office") {
  Json f = {{"id", id}, {"workspace_id", workspace}, {"name", name}};
  if (!shared.is_null()) f["is_shared"] = shared;
  if (!count.is_null()) f["notes_count"] = count;
  return f;
}

// Wraps the array in the "folders" object that the list endpoint answers with. The entries are
// passed on unchecked, which lets a test slip in one that is not an object.
ScriptedResponse folderList(const Json& folders) {
  return ScriptedResponse::json(200, Json{{"folders", folders}});
}

// Labels' texts under `root`, for "this text is on screen" checks.
QStringList labelTexts(QWidget* root) {
  QStringList out;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    // isVisibleTo(root) asks whether the label would show if `root` were shown, so a hidden label
    // or one inside a hidden parent is left out of the result.
    if (label->isVisibleTo(root)) out << label->text();
  }
  return out;
}

// The folder cards in screen order, by folder id.
QStringList cardIds(QWidget* root) {
  QList<QWidget*> cards;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->objectName().startsWith(QStringLiteral("folder_card_")) && w->isVisibleTo(root)) {
      cards << w;
    }
  }
  // findChildren follows the object tree, which need not match the layout, so the cards are sorted
  // by their vertical position. Positions are mapped to `root` first because y() alone is relative
  // to each card's own parent.
  std::sort(cards.begin(), cards.end(), [root](QWidget* a, QWidget* b) {
    return a->mapTo(root, QPoint()).y() < b->mapTo(root, QPoint()).y();
  });
  QStringList ids;
  // The folder id is what remains of the object name after the prefix: "folder_card_f_one" gives
  // "f_one".
  for (QWidget* card : cards) ids << card->objectName().mid(QStringLiteral("folder_card_").size());
  return ids;
}

// Holds one tab and everything it talks to. The order of the members matters: they are destroyed
// in reverse, so the view goes before `selected`, which its callback writes to, and before `api`,
// which owns the client it uses.
struct TabFixture {
  test::ApiFixture api;
  QStringList selected;
  std::unique_ptr<SharedFoldersTabView> view;

  // Signing in before any view exists means the very first list request already carries the bearer
  // token that the tests look for.
  TabFixture() { api.signIn(); }

  // Creates and shows the tab. Building it starts the first load, so the answers for that load
  // must be scripted before this call. The client is passed in a shared_ptr with an empty deleter,
  // because `api` keeps ownership and a normal deleter would free it twice.
  SharedFoldersTabView& open(const QString& workspace, QList<LocalNoteEntity> notes = {}) {
    view = std::make_unique<SharedFoldersTabView>(
        workspace, std::move(notes),
        std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}),
        [this](const QString& id) { selected << id; });
    view->resize(420, 900);
    view->show();
    return *view;
  }

  // Runs the event loop until the tab stops loading, for at most 5 seconds, and returns false on
  // timeout. It returns at once when nothing is loading, so call it after the action that starts
  // the load.
  bool settled() {
    return QTest::qWaitFor([this] { return !view->state().loading(); }, 5000);
  }

  QWidget* card(const QString& folderId) {
    return view->findChild<QWidget*>(QStringLiteral("folder_card_") + folderId);
  }
  // A missing label gives an empty string, so a test comparing the subtitle fails with a readable
  // message instead of dereferencing null.
  QString subtitle(const QString& folderId) {
    auto* label = view->findChild<QLabel*>(QStringLiteral("folder_subtitle_") + folderId);
    return label ? label->text() : QString();
  }
  // Being shared is read from whether the badge label exists at all, not from its visibility.
  bool badge(const QString& folderId) {
    return view->findChild<QLabel*>(QStringLiteral("folder_shared_badge_") + folderId) != nullptr;
  }

  // Clicks the real button and then asks the view for the dialog. The click returns while the
  // dialog is still open, so the test can go on to fill it in. Returns null if the button is
  // missing.
  CreateFolderDialog* openDialog() {
    auto* button = view->findChild<QPushButton*>(QStringLiteral("btn_create_shared_folder"));
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    return view->createDialog();
  }
};

// Clicks the centre of a widget and records a failure when it is null. QVERIFY returns from this
// helper only, so the calling test carries on to its next line after such a failure.
void tap(QWidget* widget) {
  QVERIFY(widget);
  QTest::mouseClick(widget, Qt::LeftButton);
}

}  // namespace

// Each test builds its own TabFixture, so no server script or folder state passes from one to the
// next. A slot ending in _data fills the table for the slot of the same name, which then runs once
// per row.
class SharedFoldersTabViewTest : public QObject {
  Q_OBJECT

private slots:
  void fallbackFoldersStayWhenTheServerFails_data() {
    // The rows cover four different failures: a proper API error, an error status with an HTML
    // body, no answer at all, and a 200 whose body cannot be parsed. The last one shows that a
    // success status alone must not replace the fallback.
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::newRow("server error") << ScriptedResponse::apiError(503, QStringLiteral("UNAVAILABLE"),
                                                                QStringLiteral("down"));
    QTest::newRow("html error page")
        << ScriptedResponse::text(502, "<html>Bad gateway</html>", "text/html");
    QTest::newRow("dropped connection") << ScriptedResponse::drop();
    QTest::newRow("not json") << ScriptedResponse::text(200, "folders?");
  }
  void fallbackFoldersStayWhenTheServerFails() {
    QFETCH(ScriptedResponse, answer);
    TabFixture f;
    f.api.server.always("GET", kFolders, answer);
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    // Shown before any answer.
    QCOMPARE(cardIds(&view), (QStringList{QStringLiteral("fld_default_roadmap_ws_office"),
                                          QStringLiteral("fld_default_standup_ws_office"),
                                          QStringLiteral("fld_default_research_ws_office")}));
    // The failed load must still end the loading state. If it did not, this wait would time out
    // and the test would fail here.
    QVERIFY(f.settled());
    QCOMPARE(
        f.api.server.requestsTo("GET", kFolders).first().queryValue(QStringLiteral("workspace_id")),
        QStringLiteral("ws_office"));

    // The same three ids as before the answer, in the same order: a failure neither clears the
    // fallback list nor adds to it.
    QCOMPARE(cardIds(&view), (QStringList{QStringLiteral("fld_default_roadmap_ws_office"),
                                          QStringLiteral("fld_default_standup_ws_office"),
                                          QStringLiteral("fld_default_research_ws_office")}));
    const QList<FolderDto>& folders = view.state().folders();
    QCOMPARE(folders.at(0).name, QStringLiteral("Proyek & Roadmap"));
    QCOMPARE(folders.at(1).name, QStringLiteral("Rapat & Standup"));
    QCOMPARE(folders.at(2).name, QStringLiteral("Inovasi AI & Riset"));
    QCOMPARE(folders.at(0).icon, QStringLiteral("work"));
    QCOMPARE(folders.at(1).icon, QStringLiteral("groups"));
    QCOMPARE(folders.at(2).icon, QStringLiteral("science"));
    for (const FolderDto& folder : folders) {
      // Fallback folders are made for the workspace the tab is open on, with "system" as creator
      // and no creation time.
      QCOMPARE(folder.workspaceId, QStringLiteral("ws_office"));
      QCOMPARE(folder.createdBy, QStringLiteral("system"));
      QVERIFY(folder.createdAt.isEmpty());
    }
    // The research folder is private: no badge.
    QVERIFY(f.badge(QStringLiteral("fld_default_roadmap_ws_office")));
    QVERIFY(f.badge(QStringLiteral("fld_default_standup_ws_office")));
    QVERIFY(!f.badge(QStringLiteral("fld_default_research_ws_office")));
    // Silent: no message, no progress bar left behind.
    QVERIFY(!view.state().statusMessage());
    // The label is dereferenced without a null check, so it has to exist even when there is no
    // message; being silent means hidden, not absent. The loading bar below follows the same rule.
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("folders_status_message"))->isVisibleTo(&view));
    QVERIFY(
        !view.findChild<QProgressBar*>(QStringLiteral("folders_loading_bar"))->isVisibleTo(&view));
  }

  void progressBarShowsWhileLoading() {
    TabFixture f;
    // The 400 ms delay keeps the request running long enough for the loading state and the bar to
    // be checked before the answer comes in.
    f.api.server.enqueue("GET", kFolders,
                         folderList(Json::array({folderJson("f1", "A")})).withDelay(400));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    auto* bar = view.findChild<QProgressBar*>(QStringLiteral("folders_loading_bar"));
    QVERIFY(view.state().loading());
    QVERIFY(bar->isVisibleTo(&view));
    QVERIFY(f.settled());
    QVERIFY(!bar->isVisibleTo(&view));
    QCOMPARE(cardIds(&view), QStringList{QStringLiteral("f1")});
  }

  void fallbackCountsComeFromLocalNotes() {
    TabFixture f;
    f.api.server.always("GET", kFolders, ScriptedResponse::drop());
    const QString roadmap = QStringLiteral("fld_default_roadmap_ws_office");
    // Folder ids must match exactly. n1 and n2 name the roadmap folder in full, n3 lacks the
    // workspace suffix and n4 has no folder, so the count is 2 and not 3 or 4.
    SharedFoldersTabView& view =
        f.open(QStringLiteral("ws_office"),
               {note(QStringLiteral("n1"), roadmap), note(QStringLiteral("n2"), roadmap),
                note(QStringLiteral("n3"), QStringLiteral("fld_default_roadmap")),
                note(QStringLiteral("n4"), std::nullopt)});
    QVERIFY(f.settled());
    QCOMPARE(view.state().folders().at(0).notesCount, 2);
    QCOMPARE(f.subtitle(roadmap), QStringLiteral("2 catatan pada folder ini"));
    // Zero uses the same sentence as any other count; there is no special wording for an empty
    // folder on its card.
    QCOMPARE(f.subtitle(QStringLiteral("fld_default_standup_ws_office")),
             QStringLiteral("0 catatan pada folder ini"));
  }

  void serverListReplacesTheFallback() {
    TabFixture f;
    // Five entries are sent and four cards are expected: the plain string is skipped without
    // spoiling the rest of the list. The remaining cards keep the server's order, and none of the
    // fallback folders stay.
    f.api.server.enqueue(
        "GET", kFolders,
        folderList(Json::array({folderJson("f_one", "Satu", 1), folderJson("f_zero", "Nol", 0),
                                folderJson("f_true", "Benar", true),
                                folderJson("f_absent", "Tanpa"), "not an object"})));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    QCOMPARE(cardIds(&view), (QStringList{QStringLiteral("f_one"), QStringLiteral("f_zero"),
                                          QStringLiteral("f_true"), QStringLiteral("f_absent")}));
    // is_shared as 1 or true is shared; 0 or absent is not.
    QVERIFY(f.badge(QStringLiteral("f_one")));
    QVERIFY(!f.badge(QStringLiteral("f_zero")));
    QVERIFY(f.badge(QStringLiteral("f_true")));
    QVERIFY(!f.badge(QStringLiteral("f_absent")));
    const test::RecordedRequest request = f.api.server.requestsTo("GET", kFolders).first();
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer at-1"));
    QCOMPARE(request.queryValue(QStringLiteral("workspace_id")), QStringLiteral("ws_office"));
  }

  void emptyServerListShowsTheEmptyCard() {
    TabFixture f;
    // An empty list in a successful answer is a real result and replaces the fallback folders,
    // unlike a failed request, which leaves them on screen.
    f.api.server.enqueue("GET", kFolders, folderList(Json::array()));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    QVERIFY(cardIds(&view).isEmpty());
    QVERIFY(labelTexts(&view).contains(QStringLiteral("Belum ada folder di workspace ini.")));
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("folders_empty_card")));
  }

  // The card shows max(server, local). With 2 and 3 it is 3, with 5 and 1 it is 5; adding the two
  // would give 5 and 6 instead.
  void cardCountIsTheLargerOfServerAndLocal_data() {
    QTest::addColumn<int>("serverCount");
    QTest::addColumn<int>("localNotes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("server 2, local 3") << 2 << 3 << QStringLiteral("3 catatan pada folder ini");
    QTest::newRow("server 5, local 1") << 5 << 1 << QStringLiteral("5 catatan pada folder ini");
    QTest::newRow("both 0") << 0 << 0 << QStringLiteral("0 catatan pada folder ini");
  }
  void cardCountIsTheLargerOfServerAndLocal() {
    QFETCH(int, serverCount);
    QFETCH(int, localNotes);
    QFETCH(QString, shown);
    TabFixture f;
    f.api.server.enqueue("GET", kFolders,
                         folderList(Json::array({folderJson("fx", "X", true, serverCount)})));
    QList<LocalNoteEntity> notes;
    for (int i = 0; i < localNotes; ++i) {
      notes << note(QStringLiteral("n%1").arg(i), QStringLiteral("fx"));
    }
    // A note from another folder that must not be counted. If it were, the first row would show 4
    // instead of 3 and the last row 1 instead of 0.
    notes << note(QStringLiteral("other"), QStringLiteral("fy"));
    f.open(QStringLiteral("ws_office"), notes);
    QVERIFY(f.settled());
    QCOMPARE(f.subtitle(QStringLiteral("fx")), shown);
  }

  void dialogStartsSharedExceptInThePersonalWorkspace_data() {
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<bool>("shared");
    QTest::newRow("team workspace") << QStringLiteral("ws_office") << true;
    QTest::newRow("personal workspace") << QStringLiteral("ws_personal") << false;
  }
  void dialogStartsSharedExceptInThePersonalWorkspace() {
    QFETCH(QString, workspace);
    QFETCH(bool, shared);
    TabFixture f;
    f.api.server.always("GET", kFolders, folderList(Json::array()));
    // There is no wait for the list here, so the dialog also has to open while the first load may
    // still be running.
    f.open(workspace);
    CreateFolderDialog* dialog = f.openDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->width(), 360);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Buat Folder Catatan"));
    auto* toggle = dialog->findChild<QAbstractButton*>(QStringLiteral("switch_folder_is_shared"));
    QVERIFY(toggle);
    // The initial switch position depends on the workspace id: on for ws_office, off for
    // ws_personal.
    QCOMPARE(toggle->isChecked(), shared);
    auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input"));
    QVERIFY(input);
    QCOMPARE(input->placeholderText(), QStringLiteral("Contoh: Audit Klien Q4"));
    const QStringList texts = labelTexts(dialog);
    QVERIFY(texts.contains(QStringLiteral("Nama Folder")));
    QVERIFY(texts.contains(QStringLiteral("Shared Folder Tim")));
    QVERIFY(texts.contains(QStringLiteral("Dapat diakses seluruh anggota workspace aktif.")));
  }

  // All three names are blank once surrounding whitespace is removed, including tabs and a
  // newline, so a check for an empty string alone would let the last two through.
  void blankNameKeepsTheDialogOpenAndCancelSendsNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces only") << QStringLiteral("    ");
    QTest::newRow("tabs and newline") << QStringLiteral("\t \n");
  }
  void blankNameKeepsTheDialogOpenAndCancelSendsNothing() {
    QFETCH(QString, name);
    TabFixture f;
    f.api.server.always("GET", kFolders, folderList(Json::array()));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    // QPointer turns null when the dialog is deleted, which lets the test tell a dialog that is
    // still open from one that is gone without touching freed memory.
    QPointer<CreateFolderDialog> dialog = f.openDialog();
    QVERIFY(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input"))->setText(name);
    tap(dialog->findChild<QPushButton*>(QStringLiteral("btn_save_folder")));
    // Gives a wrongly accepted save time to close the dialog before the test checks that it is
    // still there.
    QTest::qWait(100);
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!dialog->result());

    tap(dialog->findChild<QPushButton*>(QStringLiteral("btn_cancel_folder")));
    // Waits for the dialog object to be destroyed, not merely hidden, so cancelling may not leave
    // it behind under the view.
    QTRY_VERIFY(!dialog);
    // A request sent by mistake would need a moment to reach the server; counting right away could
    // read 0 too early.
    QTest::qWait(200);
    QCOMPARE(f.api.server.countOf("POST", kFolders), 0);
    QVERIFY(!view.state().statusMessage());
    QVERIFY(cardIds(&view).isEmpty());
  }

  void createdFolderComesFirstWithASuccessMessage() {
    TabFixture f;
    f.api.server.enqueue("GET", kFolders, folderList(Json::array({folderJson("f_old", "Lama")})));
    // The server's answer carries the new folder's id, and the card is expected under that id
    // rather than under one made up locally.
    f.api.server.enqueue(
        "POST", kFolders,
        ScriptedResponse::json(200, folderJson("fld_new", "Audit Klien Q4", false, 0)));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    CreateFolderDialog* dialog = f.openDialog();
    dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input"))
        ->setText(QStringLiteral("  Audit Klien Q4  "));
    // In ws_office the switch starts on, so a single tap turns it off. That is where
    // is_shared:false in the expected body comes from.
    tap(dialog->findChild<QAbstractButton*>(QStringLiteral("switch_folder_is_shared")));
    tap(dialog->findChild<QPushButton*>(QStringLiteral("btn_save_folder")));

    // The message appears once the server has answered, so it serves as the signal that the whole
    // creation has finished.
    QTRY_VERIFY(view.state().statusMessage().has_value());
    QCOMPARE(*view.state().statusMessage(),
             QStringLiteral("Folder \"Audit Klien Q4\" berhasil dibuat."));
    QVERIFY(
        labelTexts(&view).contains(QStringLiteral("Folder \"Audit Klien Q4\" berhasil dibuat.")));
    QCOMPARE(cardIds(&view), (QStringList{QStringLiteral("fld_new"), QStringLiteral("f_old")}));
    const test::RecordedRequest post = f.api.server.requestsTo("POST", kFolders).first();
    // The name was typed with two spaces on either side but is sent trimmed. Comparing the dumped
    // text checks the key order as well and rules out extra fields.
    QCOMPARE(post.json().dump(), kCreatedBody);
    QCOMPARE(post.header("Authorization"), QByteArray("Bearer at-1"));
  }

  void failedCreationKeepsALocalFolderUntilTheListReloads() {
    TabFixture f;
    // The list is loaded three times in this test: on opening, for ws_other and again for
    // ws_office. A standing answer serves all of them, while the failure of the POST is queued
    // once.
    f.api.server.always("GET", kFolders, folderList(Json::array({folderJson("f_old", "Lama")})));
    f.api.server.enqueue(
        "POST", kFolders,
        ScriptedResponse::apiError(500, QStringLiteral("INTERNAL"), QStringLiteral("boom")));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    // Local folder ids carry a time in microseconds, so the millisecond clock is multiplied by
    // 1000 to give a lower bound in the same unit.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    CreateFolderDialog* dialog = f.openDialog();
    dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input"))
        ->setText(QStringLiteral("Riset"));
    // Pressing Return in the name field has to submit the dialog just as the save button does.
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input")),
                    Qt::Key_Return);

    QTRY_VERIFY(view.state().statusMessage().has_value());
    QCOMPARE(*view.state().statusMessage(), QStringLiteral("Folder \"Riset\" disimpan lokal."));
    // Taken as a copy, not a reference, since the view's folder list is replaced later in the
    // test.
    const FolderDto local = view.state().folders().first();
    QVERIFY(local.id.startsWith(QStringLiteral("fld_local_")));
    // "fld_local_" is 10 characters long, so the number starts at index 10. If the rest is not a
    // number the result is 0, which fails the lower bound.
    const qint64 micros = local.id.mid(10).toLongLong();
    // The clock is cut to whole milliseconds, so an id stamped at 5.999 ms holds 5999 while the
    // clock gives 5 * 1000 = 5000. The extra 1000 covers that difference.
    QVERIFY2(micros >= before && micros <= QDateTime::currentMSecsSinceEpoch() * 1000 + 1000,
             qPrintable(local.id));
    QCOMPARE(local.workspaceId, QStringLiteral("ws_office"));
    QCOMPARE(local.name, QStringLiteral("Riset"));
    // The switch was not touched, so the local folder keeps the team workspace's default of being
    // shared.
    QVERIFY(local.isShared);
    QCOMPARE(local.createdBy, QStringLiteral("local"));
    QCOMPARE(local.notesCount, 0);
    QVERIFY(local.createdAt.isEmpty());
    QCOMPARE(cardIds(&view), (QStringList{local.id, QStringLiteral("f_old")}));
    // No error is shown for it: the message is the only word.
    QVERIFY(!labelTexts(&view).join(' ').contains(QStringLiteral("boom")));

    // The local folder lives in memory only: a reload drops it.
    view.setWorkspaceId(QStringLiteral("ws_other"));
    // Waiting here lets the load for ws_other finish before switching back, so the next wait
    // concerns the load for ws_office alone.
    QVERIFY(f.settled());
    view.setWorkspaceId(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    QCOMPARE(cardIds(&view), QStringList{QStringLiteral("f_old")});
  }

  void openingAFolderListsItsNotes() {
    TabFixture f;
    f.api.server.enqueue(
        "GET", kFolders,
        folderList(Json::array({folderJson("fa", "Proyek", true, 1), folderJson("fb", "Kosong")})));
    // n2 sits in "fb_not", which merely begins with the id of folder "fb". Opening fb must
    // therefore show no notes, which a prefix match would get wrong.
    SharedFoldersTabView& view =
        f.open(QStringLiteral("ws_office"),
               {note(QStringLiteral("n1"), QStringLiteral("fa"), QStringLiteral("Sync Arsitektur"),
                     QStringLiteral("completed")),
                note(QStringLiteral("n2"), QStringLiteral("fb_not"), QStringLiteral("Lain")),
                note(QStringLiteral("n3"), QStringLiteral("fa"), QStringLiteral("Review Anggaran"),
                     QStringLiteral("processing"))});
    QVERIFY(f.settled());
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("folder_notes_heading")));

    tap(f.card(QStringLiteral("fa")));
    QTRY_VERIFY(view.findChild<QLabel*>(QStringLiteral("folder_notes_heading")));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("folder_notes_heading"))->text(),
             QStringLiteral("Catatan di \"Proyek\""));
    // Both notes of the folder are listed although one is completed and the other still
    // processing: the status is displayed but does not filter.
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("folder_note_card_n1")));
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("folder_note_card_n3")));
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("folder_note_card_n2")));
    const QStringList texts = labelTexts(&view);
    QVERIFY(texts.contains(QStringLiteral("Status: completed")));
    QVERIFY(texts.contains(QStringLiteral("Status: processing")));
    // The open or closed marker is looked up inside each card, so the test can tell which of the
    // two cards carries it.
    QVERIFY(
        f.card(QStringLiteral("fa"))->findChild<QWidget*>(QStringLiteral("folder_open_marker")));
    QVERIFY(
        f.card(QStringLiteral("fb"))->findChild<QWidget*>(QStringLiteral("folder_closed_marker")));

    // Tapping a note hands its id to the callback.
    tap(view.findChild<QWidget*>(QStringLiteral("folder_note_card_n3")));
    QTRY_COMPARE(f.selected, QStringList{QStringLiteral("n3")});

    // Only one folder is open at a time; the empty one says how to fill it.
    tap(f.card(QStringLiteral("fb")));
    // Once the state names fb as open, the notes of fa must already be gone from the widget tree,
    // as the next line checks without waiting.
    QTRY_COMPARE(view.state().openedFolderId(), std::optional<QString>(QStringLiteral("fb")));
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("folder_note_card_n1")));
    QVERIFY(labelTexts(&view).contains(QStringLiteral(
        "Belum ada catatan pada folder ini. Gunakan menu \"Pindah ke Folder\" di Detail "
        "Catatan.")));
    QVERIFY(
        f.card(QStringLiteral("fa"))->findChild<QWidget*>(QStringLiteral("folder_closed_marker")));

    // Tapping the open folder closes it.
    tap(f.card(QStringLiteral("fb")));
    QTRY_VERIFY(!view.state().openedFolderId());
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("folder_notes_heading")));
  }

  void switchingWorkspaceClosesTheFolderAndReloads() {
    TabFixture f;
    f.api.server.enqueue("GET", kFolders, folderList(Json::array({folderJson("fa", "A")})));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_office"));
    QVERIFY(f.settled());
    tap(f.card(QStringLiteral("fa")));
    QTRY_VERIFY(view.state().openedFolderId().has_value());

    // Queued only now, after the first list was used up. The 300 ms delay leaves time to see the
    // new workspace's fallback folders before its own list arrives.
    f.api.server.enqueue(
        "GET", kFolders,
        folderList(Json::array({folderJson("fz", "Z", true, 0, "ws_home")})).withDelay(300));
    view.setWorkspaceId(QStringLiteral("ws_home"));
    // At once: nothing open, that workspace's fallback folders, loading.
    QVERIFY(!view.state().openedFolderId());
    // These checks run without waiting, so the switch itself must reset the opened folder, rebuild
    // the fallback cards and start loading before setWorkspaceId returns.
    QVERIFY(view.state().loading());
    QCOMPARE(cardIds(&view).first(), QStringLiteral("fld_default_roadmap_ws_home"));
    QVERIFY(labelTexts(&view).contains(QStringLiteral("Direktori Folder (ws_home)")));
    QVERIFY(f.settled());
    QCOMPARE(cardIds(&view), QStringList{QStringLiteral("fz")});
    QCOMPARE(
        f.api.server.requestsTo("GET", kFolders).last().queryValue(QStringLiteral("workspace_id")),
        QStringLiteral("ws_home"));
  }

  void aLateAnswerForTheWorkspaceLeftBehindIsIgnored() {
    TabFixture f;
    // The slow answer is queued first and the quick one second, so the request for ws_a is
    // overtaken by the one for ws_b.
    f.api.server.enqueue("GET", kFolders,
                         folderList(Json::array({folderJson("f_old_ws", "Lama")})).withDelay(600));
    f.api.server.enqueue("GET", kFolders,
                         folderList(Json::array({folderJson("f_new_ws", "Baru")})));
    SharedFoldersTabView& view = f.open(QStringLiteral("ws_a"));
    // The first request must have reached the server before the switch; otherwise the request for
    // ws_b could pick up the slow answer and the test would prove nothing.
    QVERIFY(f.api.server.waitForRequests(1));
    view.setWorkspaceId(QStringLiteral("ws_b"));
    QVERIFY(f.settled());
    QCOMPARE(cardIds(&view), QStringList{QStringLiteral("f_new_ws")});
    // The old answer is held back 600 ms, so after another 800 ms it is past due. The cards must
    // still be those of ws_b.
    QTest::qWait(800);
    QCOMPARE(cardIds(&view), QStringList{QStringLiteral("f_new_ws")});
    QVERIFY(!view.state().loading());
  }

  void closingTheTabWhileRequestsRunIsSafe() {
    TabFixture f;
    f.api.server.always("GET", kFolders, folderList(Json::array()).withDelay(200));
    f.api.server.enqueue("POST", kFolders,
                         ScriptedResponse::json(200, folderJson("n", "N")).withDelay(200));
    // There is no wait after opening, so the list request is still running when the creation is
    // started and the view is destroyed.
    f.open(QStringLiteral("ws_office"));
    (void)f.view->state().createFolder({true, QStringLiteral("N")});
    // Destroys the tab while both requests are under way. The client lives on in the fixture, so
    // the answers still come back with no view to receive them.
    f.view.reset();
    QVERIFY(f.api.server.waitForRequests(2));
    // Longer than the 200 ms delay of both answers, so their callbacks run while the fixture still
    // exists. The test passes if nothing touches the destroyed view.
    QTest::qWait(400);
  }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// and it has to come after the class itself.
KIVO_TEST_MAIN_GUI(SharedFoldersTabViewTest)
#include "shared_folders_tab_view_test.moc"
