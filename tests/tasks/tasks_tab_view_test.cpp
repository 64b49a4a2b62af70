// The tasks tab driven by object name: filter chips, tick boxes and the add-task dialog.
#include "features/tasks/tasks_tab_view.h"

#include "core/ui/theme.h"
#include "features/tasks/add_task_dialog.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace kivo;

namespace {

// Fills the DTO in its field order. A missing assignee or due text is std::nullopt, which is not
// the same as an empty string; sampleItems() uses both forms because the view treats them
// differently in places.
ActionItemDto task(const char* id, const char* title, std::optional<QString> assignee = {},
                   std::optional<QString> due = {}, bool completed = false) {
  return ActionItemDto{QString::fromUtf8(id), QString::fromUtf8(title), std::move(assignee),
                       std::move(due), completed};
}

// One call of the view's tick callback: the item as it stood before the change, and the completed
// value it was given.
struct Tick {
  ActionItemDto before;
  bool completed;
};

// A view in a shown host window, recording what it reports.
struct TabFixture {
  QWidget host;
  // Only observes the view, which belongs to host. It turns null when a test deletes the view
  // itself.
  QPointer<ActionItemsTabView> view;
  QList<Tick> ticks;
  QList<ActionItemDto> added;

  explicit TabFixture(QList<ActionItemDto> items) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both callbacks capture this. That pointer stays good for the fixture's life because the
    // QWidget member makes the fixture impossible to copy or move.
    view = new ActionItemsTabView(
        std::move(items),
        [this](const ActionItemDto& before, bool completed) {
          ticks.append({before, completed});
        },
        [this](const ActionItemDto& t) { added.append(t); }, &host);
    layout->addWidget(view);
    // The width doubles as the narrow pane that the toolbar test measures against.
    host.resize(420, 640);
    host.show();
    // isVisible() is true only once the window is shown, and the lookups below depend on it.
    // qFatal ends the run, where a failed QVERIFY would merely leave this constructor and let the
    // test go on.
    if (!QTest::qWaitForWindowExposed(&host)) qFatal("host not exposed");
  }

  // Searches the view's descendants at any depth and gives null when none has both this object
  // name and type W. Most helpers below use the result unchecked, so they need a widget that
  // exists.
  template <class W = QWidget>
  W* find(const QString& key) const {
    return view->findChild<W*>(key);
  }
  QPushButton* chip(const char* key) const { return find<QPushButton>(QString::fromUtf8(key)); }
  QPushButton* addButton() const { return find<QPushButton>(QStringLiteral("btn_add_task")); }
  QWidget* row(const QString& id) const { return find(QStringLiteral("task_item_") + id); }

  // Ids of the visible task rows, top to bottom.
  QStringList listed() const {
    QList<QWidget*> rows;
    for (QWidget* w : view->findChildren<QWidget*>()) {
      // Hidden rows are skipped, so the result is the same whether the view hides the filtered
      // rows or removes them.
      if (w->objectName().startsWith(QStringLiteral("task_item_")) && w->isVisible()) rows << w;
    }
    // findChildren() follows the object tree, not the layout, so the order on screen has to come
    // from the positions. y() is relative to the parent, so this holds for rows that share one.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    QStringList ids;
    // Cuts the prefix off again: "task_item_t1" becomes "t1".
    for (QWidget* w : rows) ids << w->objectName().mid(QStringLiteral("task_item_").size());
    return ids;
  }
  // A label that does not exist counts as not shown, the same as a hidden one.
  bool emptyTextShown() const {
    auto* label = find<QLabel>(QStringLiteral("tasks_empty_text"));
    return label && label->isVisible();
  }
  // Looks the row up anew on each call, so the answer is right even if a change made the view
  // build its rows again. The row must exist.
  QLabel* titleOf(const QString& id) const {
    return row(id)->findChild<QLabel*>(QStringLiteral("task_title"));
  }
  // The second line as shown, or empty when the row has none.
  QString secondLine(const QString& id) const {
    QWidget* r = row(id);
    QWidget* line = r->findChild<QWidget*>(QStringLiteral("task_due_row"));
    if (!line->isVisible()) return {};
    QStringList parts;
    // Takes the labels in this fixed order and leaves out hidden ones. For t1 the bell, "Besok"
    // and the assignee text come back joined by bars, so one comparison covers both texts and
    // visibility.
    for (const char* key : {"task_due_bell", "task_due_text", "task_assignee_text"}) {
      auto* label = line->findChild<QLabel*>(QString::fromUtf8(key));
      if (label->isVisible()) parts << label->text();
    }
    return parts.join(QLatin1Char('|'));
  }

  AddTaskDialog* openDialog() {
    // click() runs the button's handler before it returns, so the dialog must open without
    // blocking here. The view's own openDialog() then hands back the open dialog, or null when
    // there is none.
    addButton()->click();
    AddTaskDialog* dialog = view->openDialog();
    if (!dialog) qFatal("no dialog");
    if (!QTest::qWaitForWindowExposed(dialog)) qFatal("dialog not exposed");
    return dialog;
  }
};

QLineEdit* fieldOf(AddTaskDialog* dialog) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("add_task_title_input"));
}
QPushButton* buttonOf(AddTaskDialog* dialog, const char* key) {
  return dialog->findChild<QPushButton*>(QString::fromUtf8(key));
}

// Covers the combinations the view has to tell apart: t1 has assignee and due text, t2 an empty
// assignee with a due text, t3 neither, and t4 an assignee without due text, already completed.
// Each call builds a new list, so tests can also use it as the untouched original to compare with.
QList<ActionItemDto> sampleItems() {
  return {task("t1", "Kirim notulen", QStringLiteral("ani"), QStringLiteral("Besok")),
          task("t2", "Siapkan slide", QStringLiteral(""), QStringLiteral("Jumat")),
          task("t3", "Hubungi vendor"),
          task("t4", "Review kontrak", QStringLiteral("budi"), std::nullopt, true)};
}

}  // namespace

// The tests act through the widgets and then compare three things: the rows on screen, the items
// in the view's state and what the callbacks recorded. No fixture is shared between tests, so they
// can run singly or in any order.
class TasksTabViewTest : public QObject {
  Q_OBJECT
private slots:
  // Styled as in the app, so sizes and fits are the real ones.
  void initTestCase() { ui::applyAppTheme(*qApp); }

  void filterTextForm() {
    QCOMPARE(textForm(TaskFilterMode::allTasks), QStringLiteral("TaskFilterMode.allTasks"));
    QCOMPARE(textForm(TaskFilterMode::myTasks), QStringLiteral("TaskFilterMode.myTasks"));
  }

  void toolbarAndInitialList() {
    TabFixture f(sampleItems());
    QCOMPARE(f.chip("task_filter_all")->text(), QStringLiteral("All Tasks"));
    QCOMPARE(f.chip("task_filter_mine")->text(), QStringLiteral("My Tasks"));
    QVERIFY(f.chip("task_filter_all")->isChecked());
    QVERIFY(!f.chip("task_filter_mine")->isChecked());
    QCOMPARE(f.addButton()->text(), QStringLiteral("+ Tambah Tugas"));
    QVERIFY(!f.addButton()->icon().isNull());
    QVERIFY(f.addButton()->isEnabled());
    // The toolbar fits the narrow pane without squeezing the button's label.
    QVERIFY(f.addButton()->geometry().right() <= f.view->width());
    // The right edge alone would also pass for a button shrunk to fit, so its width is held
    // against the size hint as well.
    QVERIFY(f.addButton()->width() >= f.addButton()->sizeHint().width());
    QCOMPARE(f.listed(), QStringList({"t1", "t2", "t3", "t4"}));
    QVERIFY(!f.emptyTextShown());
  }

  // The filter asks for any assignee at all, not for a certain user: "ani" on t1 and "budi" on t4
  // both pass.
  void myTasksListsItemsWithAnAssignee() {
    TabFixture f(sampleItems());
    f.chip("task_filter_mine")->click();
    QCOMPARE(f.view->state().filter(), TaskFilterMode::myTasks);
    // An empty assignee id and a missing one both count as unassigned.
    QCOMPARE(f.listed(), QStringList({"t1", "t4"}));
    // Tapping the selected chip again changes nothing.
    f.chip("task_filter_mine")->click();
    QVERIFY(f.chip("task_filter_mine")->isChecked());
    QCOMPARE(f.view->state().filter(), TaskFilterMode::myTasks);
    f.chip("task_filter_all")->click();
    QVERIFY(!f.chip("task_filter_mine")->isChecked());
    QCOMPARE(f.listed(), QStringList({"t1", "t2", "t3", "t4"}));
  }

  void emptyListShowsTheEmptyText() {
    // Neither item has a usable assignee, so all tasks gives two rows and my tasks gives none. The
    // text therefore has to appear through the filter change alone.
    TabFixture f({task("t2", "Siapkan slide", QStringLiteral("")), task("t3", "Hubungi vendor")});
    QVERIFY(!f.emptyTextShown());
    f.chip("task_filter_mine")->click();
    QVERIFY(f.listed().isEmpty());
    QVERIFY(f.emptyTextShown());
    QCOMPARE(f.find<QLabel>(QStringLiteral("tasks_empty_text"))->text(),
             QStringLiteral("Tidak ada tugas yang ditemukan."));

    // With no items at all the text is there from the start, without any click.
    TabFixture none({});
    QVERIFY(none.emptyTextShown());
  }

  void secondLineNeedsADueText_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("line");
    QTest::newRow("due and assignee")
        << "t1" << QStringLiteral("\U0001F514|Besok|\u2022 Ditugaskan: ani");
    // t2's assignee is present but empty, so the assignee label is still shown, with nothing after
    // the colon. The filter, in contrast, counts the same item as unassigned.
    QTest::newRow("due only") << "t2" << QStringLiteral("\U0001F514|Jumat|\u2022 Ditugaskan: ");
    QTest::newRow("neither") << "t3" << QString();
    // t4 has the assignee "budi", yet no line: the due text alone decides whether the row gets
    // one.
    QTest::newRow("assigned without due") << "t4" << QString();
  }
  void secondLineNeedsADueText() {
    QFETCH(QString, id);
    QFETCH(QString, line);
    TabFixture f(sampleItems());
    QCOMPARE(f.secondLine(id), line);
  }

  void tickStrikesThroughAndReportsTheTaskAsItWas() {
    TabFixture f(sampleItems());
    QLabel* title = f.titleOf(QStringLiteral("t1"));
    QVERIFY(!title->font().strikeOut());
    auto* box = f.row(QStringLiteral("t1"))->findChild<QCheckBox*>(QStringLiteral("task_checkbox"));
    QVERIFY(!box->isChecked());
    box->click();
    // The title is looked up again instead of using the pointer from before the click, which need
    // not be the label now on screen.
    QVERIFY(f.titleOf(QStringLiteral("t1"))->font().strikeOut());
    QVERIFY(f.view->state().items()[0].isCompleted);
    QCOMPARE(f.ticks.size(), 1);
    // The reported item still has completed false, although the view's state already holds true.
    // The new value travels only in the second argument.
    QCOMPARE(f.ticks[0].before, sampleItems()[0]);
    QCOMPARE(f.ticks[0].completed, true);

    // Unticking a completed task reports it as completed and false.
    auto* done =
        f.row(QStringLiteral("t4"))->findChild<QCheckBox*>(QStringLiteral("task_checkbox"));
    QVERIFY(done->isChecked());
    QVERIFY(f.titleOf(QStringLiteral("t4"))->font().strikeOut());
    done->click();
    QVERIFY(!f.titleOf(QStringLiteral("t4"))->font().strikeOut());
    QCOMPARE(f.ticks.size(), 2);
    QVERIFY(f.ticks[1].before.isCompleted);
    QCOMPARE(f.ticks[1].completed, false);
    // Ticking neither moves a row nor drops it from the list.
    QCOMPARE(f.listed(), QStringList({"t1", "t2", "t3", "t4"}));
  }

  // The item to replace is found by id, from the front, whatever position the passed item came
  // from. Toggling B at index 1 therefore overwrites A at index 0, and index 1 stays as it was.
  void tickReplacesOnlyTheFirstItemWithThatId() {
    ActionItemsTabViewState state({task("dup", "A"), task("dup", "B")}, {}, {});
    // With no value given, the written copy of B is not completed. Both entries are now equal, so
    // the next call passes true to show again which of them changes.
    state._toggle(state.items()[1], std::nullopt);
    QCOMPARE(state.items()[0], task("dup", "B"));
    QCOMPARE(state.items()[1], task("dup", "B"));
    state._toggle(state.items()[1], true);
    QVERIFY(state.items()[0].isCompleted);
    QCOMPARE(state.items()[0].title, QStringLiteral("B"));
    QVERIFY(!state.items()[1].isCompleted);
  }

  void addedTaskIsMineAndDueToday() {
    TabFixture f(sampleItems());
    // The filter is set before adding, so the new row only appears if the added task passes it.
    f.chip("task_filter_mine")->click();
    AddTaskDialog* dialog = f.openDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Tambah Tugas Baru"));
    QLineEdit* field = fieldOf(dialog);
    QCOMPARE(field->placeholderText(), QStringLiteral("Judul tindak lanjut / tugas..."));
    // Focus may arrive only once events have been processed, hence the retrying check.
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(buttonOf(dialog, "btn_save_task")->text(), QStringLiteral("Simpan"));
    QCOMPARE(buttonOf(dialog, "btn_cancel_add_task")->text(), QStringLiteral("Batal"));

    // The spaces around the text must be gone from the stored title, while those between the words
    // stay.
    QTest::keyClicks(field, QStringLiteral("  Kirim ringkasan ke klien  "));
    buttonOf(dialog, "btn_save_task")->click();
    QTRY_VERIFY(!f.view->openDialog());

    QCOMPARE(f.added.size(), 1);
    const ActionItemDto& t = f.added[0];
    // The id is "task_" followed by at least 16 digits. It differs from run to run, so later
    // checks use t.id.
    QVERIFY2(QRegularExpression(QStringLiteral("^task_\\d{16,}$")).match(t.id).hasMatch(),
             qPrintable(t.id));
    QCOMPARE(t.title, QStringLiteral("Kirim ringkasan ke klien"));
    QCOMPARE(t.assigneeId, std::optional(QStringLiteral("me")));
    QCOMPARE(t.dueAt, std::optional(QStringLiteral("Hari ini")));
    QVERIFY(!t.isCompleted);
    // The callback and the view's state must hold the same item, id included.
    QCOMPARE(f.view->state().items().last(), t);
    // Listed under "My Tasks", last, with its bell line.
    QCOMPARE(f.listed(), QStringList({"t1", "t4", t.id}));
    QCOMPARE(f.titleOf(t.id)->text(), t.title);
    QCOMPARE(f.secondLine(t.id), QStringLiteral("\U0001F514|Hari ini|\u2022 Ditugaskan: me"));
    // Adding reports through its own callback and never through the tick callback.
    QVERIFY(f.ticks.isEmpty());
  }

  void enterInTheFieldSavesToo() {
    TabFixture f({});
    AddTaskDialog* dialog = f.openDialog();
    QTest::keyClicks(fieldOf(dialog), QStringLiteral("Tugas baru"));
    QTest::keyClick(fieldOf(dialog), Qt::Key_Return);
    QTRY_VERIFY(!f.view->openDialog());
    QCOMPARE(f.added.size(), 1);
    QCOMPARE(f.added[0].title, QStringLiteral("Tugas baru"));
    // The first added task also has to take the empty text away.
    QVERIFY(!f.emptyTextShown());
    QCOMPARE(f.listed(), QStringList({f.added[0].id}));
  }

  // The blank rows hold nothing but whitespace. The cancel and escape rows carry a real title, so
  // only the way of closing can be the reason that nothing is added.
  void nothingIsAdded_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("how");
    QTest::newRow("save empty") << QString() << "save";
    QTest::newRow("save blank") << QStringLiteral("   \t ") << "save";
    QTest::newRow("enter blank") << QStringLiteral("  ") << "enter";
    QTest::newRow("cancel") << QStringLiteral("Tidak jadi") << "cancel";
    QTest::newRow("escape") << QStringLiteral("Tidak jadi") << "escape";
  }
  void nothingIsAdded() {
    QFETCH(QString, text);
    QFETCH(QString, how);
    TabFixture f(sampleItems());
    AddTaskDialog* dialog = f.openDialog();
    fieldOf(dialog)->setText(text);
    if (how == "save") buttonOf(dialog, "btn_save_task")->click();
    if (how == "enter") QTest::keyClick(fieldOf(dialog), Qt::Key_Return);
    if (how == "cancel") buttonOf(dialog, "btn_cancel_add_task")->click();
    if (how == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
    // Each of these ways closes the dialog, even saving a blank title; it does not stay open to
    // ask for one.
    QTRY_VERIFY(!f.view->openDialog());
    QVERIFY(f.added.isEmpty());
    QCOMPARE(f.view->state().items(), sampleItems());
    QCOMPARE(f.listed(), QStringList({"t1", "t2", "t3", "t4"}));
  }

  void viewGoneWhileTheDialogIsOpen() {
    TabFixture f(sampleItems());
    QPointer<AddTaskDialog> dialog = f.openDialog();
    fieldOf(dialog)->setText(QStringLiteral("Terlambat"));
    // Deleting the view also takes it out of host's children, so host does not delete it again.
    // The dialog must go in the same call, since the next check runs without any event processing,
    // and its typed text must not be reported.
    delete f.view.data();
    QVERIFY(!dialog);
    QVERIFY(f.added.isEmpty());
  }

  void workingCopyIsTakenOnce() {
    QList<ActionItemDto> owner = sampleItems();
    TabFixture f(owner);
    // QList shares its data until one side writes. Clearing and refilling the caller's list must
    // leave the view's four items as they were.
    owner.clear();
    owner.append(task("x", "Lain"));
    QCOMPARE(f.view->state().items(), sampleItems());
  }
};

// Widgets need a QApplication, so this is the GUI form of the test main.
KIVO_TEST_MAIN_GUI(TasksTabViewTest)
#include "tasks_tab_view_test.moc"
