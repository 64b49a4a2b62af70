// Pictures of the brand lockup and the home screen's sections at phone width: each must show
// its named parts and not be blank. With KIVO_SCREENSHOT_DIR set they are also saved there,
// so a person can check spacing, colours and clipping (scripts/screenshots).
#include "core/branding/kivo_brand_mark.h"
#include "core/ui/theme.h"
#include "features/calendar/reminders_tab_view.h"
#include "features/home/folders/shared_folders_create_dialog.h"
#include "features/home/folders/shared_folders_tab_view.h"
#include "features/home/folders/shared_folders_tab_view_state.h"
#include "network_test_support.h"
#include "screenshot_check.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace kivo;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

// Below the 460 at which the app bar lockup gains its word mark, so that lockup is pictured as the
// mark alone.
constexpr int kPhoneWidth = 420;

// The workspace is fixed to the one the folders view is opened with, and `folder` must match a
// folder id served by the test for the note to appear under it. Fields not set here keep their
// defaults.
LocalNoteEntity note(const char* id, const char* folder, const char* title, const char* status) {
  LocalNoteEntity n;
  n.id = QString::fromUtf8(id);
  n.workspaceId = QStringLiteral("ws_office");
  n.folderId = QString::fromUtf8(folder);
  n.title = QString::fromUtf8(title);
  n.status = QString::fromUtf8(status);
  return n;
}

}  // namespace

class SectionsScreenshotTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // Done once, before any widget exists, so that the pictures are all taken in the app's theme.
    // instance() returns a QCoreApplication, hence the cast.
    ui::applyAppTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
  }

  // The check itself: a picture of one colour, or with a named part missing, hidden or
  // scrolled out of sight, is refused with the reason.
  void blankOrIncompletePicturesAreRefused() {
    // These pictures are not for keeping.
    const QByteArray keepDir = qgetenv("KIVO_SCREENSHOT_DIR");
    qunsetenv("KIVO_SCREENSHOT_DIR");
    // Runs on every way out, including the early return of a failed QVERIFY, so the later tests
    // still save their pictures. A variable that was unset or empty stays unset.
    const auto restore = qScopeGuard([&] {
      if (!keepDir.isEmpty()) qputenv("KIVO_SCREENSHOT_DIR", keepDir);
    });
    QWidget page;
    page.setAutoFillBackground(true);
    page.resize(200, 120);
    auto* hidden = new QLabel(QStringLiteral("Tersembunyi"), &page);
    hidden->setObjectName(QStringLiteral("hidden_label"));
    hidden->hide();
    auto* outside = new QLabel(QStringLiteral("Di luar"), &page);
    outside->setObjectName(QStringLiteral("outside_label"));
    // Beyond the 200 x 120 page: the label counts as shown but no part of it can be in the
    // picture.
    outside->move(400, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // With no names asked for, only the blank check can complain. Neither label leaves a trace in
    // the picture, so the background is its single colour.
    QCOMPARE(test::screenshotProblem(page, QStringLiteral("blank"), {}),
             QStringLiteral("blank: the picture is blank: 1 colours, 0.000% of it off the "
                            "background"));
    // All three faults come back in one text, so each is looked for separately.
    const QString parts = test::screenshotProblem(
        page, QStringLiteral("parts"), {"hidden_label", "outside_label", "no_such_widget"});
    QVERIFY2(parts.contains(QStringLiteral("hidden_label is hidden")), qPrintable(parts));
    QVERIFY2(parts.contains(QStringLiteral("outside_label is outside the picture")),
             qPrintable(parts));
    QVERIFY2(parts.contains(QStringLiteral("no_such_widget is missing")), qPrintable(parts));

    auto* text = new QLabel(QStringLiteral("Rapat Mingguan Tim Produk"), &page);
    text->setObjectName(QStringLiteral("shown_label"));
    // Large wrapped text over nearly the whole page puts enough of the picture off the background
    // to count as not blank.
    text->setGeometry(8, 8, 184, 104);
    text->setStyleSheet(QStringLiteral("font-size: 24px;"));
    text->setWordWrap(true);
    // A child added after its parent was shown stays hidden until it is shown itself.
    text->show();
    // An empty string means that nothing is wrong with the picture.
    QCOMPARE(test::screenshotProblem(page, QStringLiteral("shown"), {"shown_label"}), QString());
  }

  void brandLockups() {
    QWidget page;
    page.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    // The alignment keeps each item at its own size; without it the layout would stretch it over
    // the full column width.
    column->addWidget(new KivoBrandMark(80), 0, Qt::AlignLeft);
    column->addWidget(new KivoBrandLockup(KivoBrandLockup::desktopSidebar()), 0, Qt::AlignLeft);
    column->addWidget(new KivoBrandLockup(KivoBrandLockup::mobileAppBar(kPhoneWidth)), 0,
                      Qt::AlignLeft);
    column->addWidget(new KivoBrandLockup(KivoBrandLockup::mobileAppBar(480)), 0, Qt::AlignLeft);
    // A config written by hand instead of taken from a factory, to show the lockup at a large
    // size.
    auto* big = new KivoBrandLockup({48, 40, true});
    column->addWidget(big, 0, Qt::AlignLeft);
    // Takes up the height left over, so the rows stay together at the top.
    column->addStretch(1);
    page.resize(kPhoneWidth, 320);
    page.show();
    // Lets the event loop run so that pending layout and paint events are handled before the
    // picture is taken.
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(page, "brand_lockup",
                           {"kivo_brand_mark", "kivo_brand_lockup", "kivo_brand_word_mark"});
  }

  void remindersTab() {
    // The test passes in a workspace and no reminders; the ids named below have to match those the
    // view shows for it.
    RemindersTabView view(QStringLiteral("ws_office"));
    view.setAutoFillBackground(true);
    view.resize(kPhoneWidth, 640);
    view.show();
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(view, "reminders_tab",
                           {"reminders_heading", "reminders_card", "reminder_title_rem_1",
                            "reminder_switch_rem_1", "reminder_due_rem_3"});
  }

  // One view is taken through its states in order: loaded, folder open, create dialog, failed
  // creation, empty workspace. Each step builds on the one before, and each server reply is queued
  // before the action that requests it.
  void foldersTab() {
    test::ApiFixture api;
    api.signIn();
    Json folders = Json::array();
    // The three folders send is_shared as true, 0 and 1, so the view is fed both booleans and
    // numbers.
    folders.push_back({{"id", "fld_1"},
                       {"workspace_id", "ws_office"},
                       {"name", "Proyek & Roadmap"},
                       {"is_shared", true},
                       {"notes_count", 2}});
    // The long name shows how a title too wide for the phone is cut, and the count of 0 gives a
    // folder without notes.
    folders.push_back({{"id", "fld_2"},
                       {"workspace_id", "ws_office"},
                       {"name", "Riset pribadi dengan nama yang cukup panjang untuk dipotong"},
                       {"is_shared", 0},
                       {"notes_count", 0}});
    folders.push_back({{"id", "fld_3"},
                       {"workspace_id", "ws_office"},
                       {"name", "Rapat & Standup"},
                       {"is_shared", 1},
                       {"notes_count", 7}});
    api.server.enqueue("GET", QStringLiteral("/v1/folders"),
                       ScriptedResponse::json(200, Json{{"folders", folders}}));
    // Answers the save further down with an error, which leads to the status message and the
    // folders_tab_local_folder picture.
    api.server.enqueue(
        "POST", QStringLiteral("/v1/folders"),
        ScriptedResponse::apiError(503, QStringLiteral("UNAVAILABLE"), QStringLiteral("down")));
    // Both notes belong to fld_1, the folder that is opened below, so its two note cards can be
    // checked by id.
    const QList<LocalNoteEntity> notes{
        note("n1", "fld_1", "Sync Arsitektur Microservices", "completed"),
        note("n2", "fld_1", "Review Anggaran Infrastruktur Q4", "processing")};
    // The fixture keeps ownership of the client, so the shared pointer gets a deleter that does
    // nothing; a normal one would delete the client twice. The view is declared after `api` and is
    // therefore destroyed before it.
    SharedFoldersTabView view(QStringLiteral("ws_office"), notes,
                              std::shared_ptr<KivoApiClient>(api.client.get(), [](auto*) {}),
                              [](const QString&) {});
    view.setAutoFillBackground(true);
    view.resize(kPhoneWidth, 900);
    view.show();
    // The reply arrives through the event loop, so this polls until loading has ended.
    QTRY_VERIFY(!view.state().loading());
    KIVO_VERIFY_SCREENSHOT(
        view, "folders_tab_loaded",
        {"folders_heading", "btn_create_shared_folder", "folder_name_fld_1",
         "folder_shared_badge_fld_1", "folder_name_fld_2", "folder_subtitle_fld_3"});

    view.state().toggleFolder(QStringLiteral("fld_1"));
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(view, "folders_tab_open",
                           {"folder_open_marker", "folder_notes_heading", "folder_note_card_n1",
                            "folder_note_card_n2"});

    // The call returns while the dialog is still open, which lets the test picture it, fill it in
    // and press save.
    CreateFolderDialog* dialog = view._openCreateFolderDialog();
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(*dialog, "folders_create_dialog",
                           {"create_folder_title", "folder_name_input", "switch_folder_is_shared",
                            "btn_cancel_folder", "btn_save_folder"});
    dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input"))
        ->setText(QStringLiteral("Audit Klien Q4"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btn_save_folder")),
                      Qt::LeftButton);
    // The message depends on the server's reply to the save, so it cannot be checked right after
    // the click.
    QTRY_VERIFY(view.state().statusMessage().has_value());
    QTest::qWait(50);
    // fld_1 is asked for as well: the folders already loaded must remain after the failed request.
    KIVO_VERIFY_SCREENSHOT(view, "folders_tab_local_folder",
                           {"folders_status_message", "folder_card_fld_1"});

    // Queued before the workspace changes, because the change makes the view load its folders
    // again.
    api.server.enqueue("GET", QStringLiteral("/v1/folders"),
                       ScriptedResponse::json(200, Json{{"folders", Json::array()}}));
    view.setWorkspaceId(QStringLiteral("ws_empty"));
    QTRY_VERIFY(!view.state().loading());
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(view, "folders_tab_empty", {"folders_heading", "folders_empty_card"});
  }
};

KIVO_TEST_MAIN_GUI(SectionsScreenshotTest)
#include "sections_screenshot_test.moc"
