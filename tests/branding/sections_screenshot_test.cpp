// Saves pictures of the brand lockup and the home screen's sections at phone width, so a
// person can check spacing, colours and clipping. Skipped unless KIVO_SCREENSHOT_DIR is set.
#include "core/branding/kivo_brand_mark.h"
#include "core/ui/theme.h"
#include "features/calendar/reminders_tab_view.h"
#include "features/home/folders/shared_folders_create_dialog.h"
#include "features/home/folders/shared_folders_tab_view.h"
#include "features/home/folders/shared_folders_tab_view_state.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace kivo;
using kivo::test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kPhoneWidth = 420;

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

private:
  QDir m_dir;

  void save(QWidget& widget, const char* name) {
    widget.grab().save(m_dir.filePath(QString::fromUtf8(name) + QStringLiteral(".png")));
  }

private slots:
  void initTestCase() {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("KIVO_SCREENSHOT_DIR is not set");
    QVERIFY(QDir().mkpath(dir));
    m_dir = QDir(dir);
    ui::applyAppTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
  }

  void brandLockups() {
    QWidget page;
    page.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(new KivoBrandMark(80), 0, Qt::AlignLeft);
    column->addWidget(new KivoBrandLockup(KivoBrandLockup::desktopSidebar()), 0, Qt::AlignLeft);
    column->addWidget(new KivoBrandLockup(KivoBrandLockup::mobileAppBar(kPhoneWidth)), 0,
                      Qt::AlignLeft);
    column->addWidget(new KivoBrandLockup(KivoBrandLockup::mobileAppBar(480)), 0, Qt::AlignLeft);
    auto* big = new KivoBrandLockup({48, 40, true});
    column->addWidget(big, 0, Qt::AlignLeft);
    column->addStretch(1);
    page.resize(kPhoneWidth, 320);
    page.show();
    QTest::qWait(50);
    save(page, "brand_lockup");
  }

  void remindersTab() {
    RemindersTabView view(QStringLiteral("ws_office"));
    view.setAutoFillBackground(true);
    view.resize(kPhoneWidth, 640);
    view.show();
    QTest::qWait(50);
    save(view, "reminders_tab");
  }

  void foldersTab() {
    test::ApiFixture api;
    api.signIn();
    Json folders = Json::array();
    folders.push_back({{"id", "fld_1"},
                       {"workspace_id", "ws_office"},
                       {"name", "Proyek & Roadmap"},
                       {"is_shared", true},
                       {"notes_count", 2}});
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
    api.server.enqueue(
        "POST", QStringLiteral("/v1/folders"),
        ScriptedResponse::apiError(503, QStringLiteral("UNAVAILABLE"), QStringLiteral("down")));
    const QList<LocalNoteEntity> notes{
        note("n1", "fld_1", "Sync Arsitektur Microservices", "completed"),
        note("n2", "fld_1", "Review Anggaran Infrastruktur Q4", "processing")};
    SharedFoldersTabView view(QStringLiteral("ws_office"), notes,
                              std::shared_ptr<KivoApiClient>(api.client.get(), [](auto*) {}),
                              [](const QString&) {});
    view.setAutoFillBackground(true);
    view.resize(kPhoneWidth, 900);
    view.show();
    QTRY_VERIFY(!view.state().loading());
    save(view, "folders_tab_loaded");

    view.state().toggleFolder(QStringLiteral("fld_1"));
    QTest::qWait(50);
    save(view, "folders_tab_open");

    CreateFolderDialog* dialog = view._openCreateFolderDialog();
    QTest::qWait(50);
    save(*dialog, "folders_create_dialog");
    dialog->findChild<QLineEdit*>(QStringLiteral("folder_name_input"))
        ->setText(QStringLiteral("Audit Klien Q4"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btn_save_folder")),
                      Qt::LeftButton);
    QTRY_VERIFY(view.state().statusMessage().has_value());
    QTest::qWait(50);
    save(view, "folders_tab_local_folder");

    api.server.enqueue("GET", QStringLiteral("/v1/folders"),
                       ScriptedResponse::json(200, Json{{"folders", Json::array()}}));
    view.setWorkspaceId(QStringLiteral("ws_empty"));
    QTRY_VERIFY(!view.state().loading());
    QTest::qWait(50);
    save(view, "folders_tab_empty");
  }
};

KIVO_TEST_MAIN_GUI(SectionsScreenshotTest)
#include "sections_screenshot_test.moc"
