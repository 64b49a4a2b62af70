// The home screen's Tasks section over a real local store and a scripted server: the action
// items the server holds for the workspace's notes, tasks typed there surviving section
// switches and layout changes, and a failed read explained with a retry.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/ui/theme.h"
#include "features/home/screen/kivo_home_screen.h"
#include "features/tasks/add_task_dialog.h"
#include "features/tasks/tasks_tab_view.h"
#include "home_fixture.h"
#include "screenshot_check.h"

using namespace kivo;
using namespace kivo::test;
using Json = nlohmann::ordered_json;

namespace {

template <class T = QWidget>
T* child(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

bool shown(QWidget* root, const QString& name) {
  QWidget* w = child(root, name);
  return w && w->isVisible();
}

ScriptedResponse detailWith(const char* noteId, const Json& items) {
  return ScriptedResponse::json(
      200, Json{{"note", {{"id", noteId}, {"workspace_id", "ws_personal"}, {"title", "Rapat"}}},
                {"action_items", items}});
}

QCheckBox* tick(QWidget* root, const QString& taskId) {
  QWidget* row = child(root, QStringLiteral("task_item_") + taskId);
  return row ? row->findChild<QCheckBox*>() : nullptr;
}

}  // namespace

class HomeTasksTest final : public QObject {
  Q_OBJECT

  struct TasksFixture : HomeFixture {
    explicit TasksFixture(const QString& name) : HomeFixture(name) {
      signIn();
      LocalNoteEntity summarized = homeNote("n_sum", "ws_personal", 60, "Kontrak", "summarized");
      summarized.updatedAt = QStringLiteral("2026-01-03T10:00:00.000Z");
      LocalNoteEntity ready = homeNote("n_ready", "ws_personal", 60, "Anggaran", "ready");
      ready.updatedAt = QStringLiteral("2026-01-02T10:00:00.000Z");
      LocalNoteEntity transcribed = homeNote("n_raw", "ws_personal", 60, "Mentah", "transcribed");
      LocalNoteEntity unknown = homeNote("n_local", "ws_personal", 60, "Belum ada", "ready");
      unknown.updatedAt = QStringLiteral("2025-12-01T10:00:00.000Z");
      seed({summarized, ready, transcribed, unknown});
      server.always("GET", QStringLiteral("/v1/notes"),
                    ScriptedResponse::json(200, Json{{"notes", Json::array()}}));
      server.always("GET", QStringLiteral("/v1/notes/n_ready"),
                    detailWith("n_ready", Json::array({{{"id", "ai_2"},
                                                        {"title", "Siapkan anggaran"},
                                                        {"is_completed", true}}})));
      server.always("GET", QStringLiteral("/v1/notes/n_local"),
                    ScriptedResponse::apiError(404, "NOT_FOUND", "Catatan tidak ditemukan."));
    }
    void answerSummarized() {
      server.always("GET", QStringLiteral("/v1/notes/n_sum"),
                    detailWith("n_sum", Json::array({{{"id", "ai_1"},
                                                      {"title", "Kirim kontrak ke bank"},
                                                      {"assignee_id", "budi"},
                                                      {"due_at", "Jumat"}}})));
    }
  };

  static void openTasks(KivoHomeScreen& screen) {
    QTRY_VERIFY(child(&screen, "home_tab_action_items"));
    child<QAbstractButton>(&screen, "home_tab_action_items")->click();
    QTRY_VERIFY(shown(&screen, "action_items_tab_view"));
  }

private slots:
  void initTestCase() { ui::applyAppTheme(*qApp); }

  void showsTheServersItemsAndKeepsTypedTasks() {
    TasksFixture f(QStringLiteral("tasks"));
    f.answerSummarized();
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    openTasks(screen);
    QTRY_VERIFY(shown(&screen, "task_item_ai_1") && shown(&screen, "task_item_ai_2"));
    // Newest note first, each note's items in the server's order; ticks as the server has them.
    QCOMPARE(screen.findChild<ActionItemsTabView*>()->state().items().size(), 2);
    QCOMPARE(screen.findChild<ActionItemsTabView*>()->state().items().first().id,
             QStringLiteral("ai_1"));
    QVERIFY(!tick(&screen, "ai_1")->isChecked());
    QVERIFY(tick(&screen, "ai_2")->isChecked());
    // Only summarised notes carry items; a note the server does not know is skipped.
    QCOMPARE(f.server.countOf("GET", QStringLiteral("/v1/notes/n_raw")), 0);
    QVERIFY(!shown(&screen, "tasks_error_banner"));

    child<QAbstractButton>(&screen, "btn_add_task")->click();
    QTRY_VERIFY(child(screen.window(), "add_task_title_input"));
    child<QLineEdit>(screen.window(), "add_task_title_input")->setText("Telepon vendor");
    child<QAbstractButton>(screen.window(), "btn_save_task")->click();
    QList<ActionItemDto> items;
    QTRY_VERIFY((items = screen.findChild<ActionItemsTabView*>()->state().items()).size() == 3);
    const QString typedId = items.last().id;
    QCOMPARE(items.last().title, QStringLiteral("Telepon vendor"));
    tick(&screen, "ai_1")->click();
    QVERIFY(tick(&screen, "ai_1")->isChecked());
    KIVO_VERIFY_SCREENSHOT(screen, QStringLiteral("home_tasks_section"),
                           {"task_item_ai_1", QStringLiteral("task_item_") + typedId});

    // Another section, the mobile layout and back: the view is rebuilt, the tasks are not.
    child<QAbstractButton>(&screen, "home_tab_reminders")->click();
    QTRY_VERIFY(!shown(&screen, "action_items_tab_view"));
    screen.resize(600, 800);
    QTRY_COMPARE(screen.layoutWidget()->objectName(), QStringLiteral("mobile_home_layout"));
    screen.resize(1280, 800);
    QTRY_COMPARE(screen.layoutWidget()->objectName(), QStringLiteral("desktop_3pane_split_shell"));
    openTasks(screen);
    QTRY_VERIFY(shown(&screen, QStringLiteral("task_item_") + typedId));
    QTRY_VERIFY(tick(&screen, "ai_1") && tick(&screen, "ai_1")->isChecked());
    QVERIFY(shown(&screen, "task_item_ai_2"));
  }

  // The server's items could not be read: the banner says why and "Coba Lagi" reads again.
  void aFailedReadIsExplainedWithARetry() {
    TasksFixture f(QStringLiteral("tasks_failed"));
    f.server.always("GET", QStringLiteral("/v1/notes/n_sum"),
                    ScriptedResponse::apiError(503, "UNKNOWN", "Terjadi kesalahan API."));
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    openTasks(screen);
    QTRY_VERIFY(shown(&screen, "tasks_error_banner"));
    QWidget* banner = child(&screen, "tasks_error_banner");
    QCOMPARE(child<QLabel>(banner, "error_ux_title")->text(),
             QStringLiteral("Terjadi Kesalahan Sistem"));
    QCOMPARE(child<QLabel>(banner, "error_ux_message")->text(),
             QStringLiteral("Terjadi kesalahan yang tidak terduga pada sistem."));
    auto* retry = child<QPushButton>(banner, "error_ux_action");
    QCOMPARE(retry->text(), QStringLiteral("Coba Lagi"));
    QVERIFY(retry->isEnabled());

    f.answerSummarized();
    retry->click();
    QTRY_VERIFY(shown(&screen, "task_item_ai_1") && shown(&screen, "task_item_ai_2"));
    QTRY_VERIFY(!shown(&screen, "tasks_error_banner"));
  }
};

KIVO_TEST_MAIN_GUI(HomeTasksTest)
#include "home_tasks_test.moc"
