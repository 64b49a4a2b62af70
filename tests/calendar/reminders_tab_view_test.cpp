// The reminders section: its three sample reminders and the switches that flip them.
#include "features/calendar/reminders_tab_view.h"
#include "core/branding/kivo_switch.h"
#include "core/ui/theme.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>

using namespace kivo;

namespace {

// Looks the switch up by object name, prefix plus id, so "rem_3" finds "reminder_switch_rem_3" at
// whatever depth it sits. The result is null when no child carries that name, so check it before
// the first use.
QAbstractButton* switchOf(QWidget& view, const QString& id) {
  return view.findChild<QAbstractButton*>(QStringLiteral("reminder_switch_") + id);
}
QLabel* titleOf(QWidget& view, const QString& id) {
  return view.findChild<QLabel*>(QStringLiteral("reminder_title_") + id);
}
// Reads the palette role a label paints its text with, so a colour can be checked without
// rendering the widget.
QColor inkOf(QWidget* w) {
  return w->palette().color(QPalette::WindowText);
}
// Gathers the text of every label under the view, for text whose label has no known object name.
// Callers test for membership, so the order of the labels doesn't matter.
QStringList labelTexts(QWidget& view) {
  QStringList out;
  for (QLabel* label : view.findChildren<QLabel*>()) out << label->text();
  return out;
}

}  // namespace

class RemindersTabViewTest : public QObject {
  Q_OBJECT

private slots:
  void startsWithTheThreeSampleReminders_data() {
    // Position in reminders(), which pins the order of the samples as well as their content.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("meeting");
    QTest::addColumn<QString>("due");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("rem_1") << 0 << QStringLiteral("rem_1")
                           << QStringLiteral("Kirim rangkuman rapat arsitektur")
                           << QStringLiteral("Sync Arsitektur Microservices")
                           << QStringLiteral("Hari ini, 17:00 WIB") << true;
    QTest::newRow("rem_2") << 1 << QStringLiteral("rem_2")
                           << QStringLiteral("Konfirmasi anggaran cloud D1 & R2")
                           << QStringLiteral("Review Anggaran Infrastruktur Q4")
                           << QStringLiteral("Besok, 10:00 WIB") << true;
    // The one sample that starts switched off. The flipping test depends on this, as it takes its
    // reference grey from this title.
    QTest::newRow("rem_3") << 2 << QStringLiteral("rem_3")
                           << QStringLiteral("Follow-up integrasi Silero VAD")
                           << QStringLiteral("Tech Sprint 1D") << QStringLiteral("Jumat, 15:00 WIB")
                           << false;
  }
  void startsWithTheThreeSampleReminders() {
    QFETCH(int, index);
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(QString, meeting);
    QFETCH(QString, due);
    QFETCH(bool, enabled);
    RemindersTabView view(QStringLiteral("ws_office"));
    view.show();
    QCOMPARE(view.reminders().size(), 3);
    QCOMPARE(view.reminders().at(index), (ReminderItemData{id, title, meeting, due, enabled}));

    QAbstractButton* toggle = switchOf(view, id);
    // Stops the row here when the switch is missing, before the pointer is used below.
    QVERIFY(toggle);
    QVERIFY(toggle->isCheckable());
    QCOMPARE(toggle->isChecked(), enabled);
    QCOMPARE(titleOf(view, id)->text(), title);
    const QStringList texts = labelTexts(view);
    QVERIFY(texts.contains(QStringLiteral("Rapat: ") + meeting));
    QVERIFY(texts.contains(QStringLiteral("Tenggat: ") + due));
    // Switched-off titles are grey; switched-on ones use the normal text colour.
    QCOMPARE(inkOf(titleOf(view, id)) == ui::appScheme().onSurface, enabled);
  }

  void showsTheHeadingForItsWorkspace() {
    RemindersTabView view(QStringLiteral("ws_office"));
    const QStringList texts = labelTexts(view);
    QVERIFY(texts.contains(QStringLiteral("Pengingat Tindak Lanjut Rapat (ws_office)")));
    QVERIFY(texts.contains(QStringLiteral(
        "Atur notifikasi pengingat otomatis berdasarkan poin tindak lanjut rapat Anda.")));
    QCOMPARE(view.workspaceId(), QStringLiteral("ws_office"));
  }

  // Flips switches by mouse and by keyboard and checks after each mouse click that the data and
  // the title colour moved together. The steps build on one another: rem_3 goes off, on, off,
  // while rem_1 goes from on to off.
  void flippingASwitchReplacesOnlyThatReminder() {
    RemindersTabView view(QStringLiteral("ws_office"));
    // A simulated click lands on the centre of its widget, so the view gets a size and is shown
    // first to lay the switches out.
    view.resize(420, 600);
    view.show();
    QSignalSpy changed(&view, &RemindersTabView::remindersChanged);
    // A copy of the list as it was, so the comparisons below still see the old items after the
    // view has changed its own.
    const QList<ReminderItemData> before = view.reminders();
    // The grey is sampled from a title that is off instead of being written down here, so the test
    // survives a change of theme. It has to be read before the click turns rem_3 on.
    const QColor greyTitle = inkOf(titleOf(view, QStringLiteral("rem_3")));
    QVERIFY(greyTitle != ui::appScheme().onSurface);

    QTest::mouseClick(switchOf(view, QStringLiteral("rem_3")), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QVERIFY(view.reminders().at(2).enabled);
    // Equality with the old item carrying a new flag shows that id, title, meeting and due were
    // left alone.
    QCOMPARE(view.reminders().at(2), before.at(2).copyWith(true));
    QCOMPARE(view.reminders().at(0), before.at(0));
    QCOMPARE(view.reminders().at(1), before.at(1));
    QCOMPARE(inkOf(titleOf(view, QStringLiteral("rem_3"))), ui::appScheme().onSurface);
    QCOMPARE(inkOf(titleOf(view, QStringLiteral("rem_1"))), ui::appScheme().onSurface);

    // Switching rem_1 off greys its title; rem_3 stays on.
    QTest::mouseClick(switchOf(view, QStringLiteral("rem_1")), Qt::LeftButton);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!view.reminders().at(0).enabled);
    QVERIFY(!switchOf(view, QStringLiteral("rem_1"))->isChecked());
    QCOMPARE(inkOf(titleOf(view, QStringLiteral("rem_1"))), greyTitle);
    QVERIFY(view.reminders().at(2).enabled);

    // The keyboard flips it as well.
    QAbstractButton* third = switchOf(view, QStringLiteral("rem_3"));
    third->setFocus();
    QTest::keyClick(third, Qt::Key_Space);
    // The first click had turned rem_3 on, so one press of the space bar must bring it back to
    // off.
    QVERIFY(!view.reminders().at(2).enabled);
  }

  // Changes one view, destroys it at the end of the inner scope, then builds another for the same
  // workspace id. State kept per workspace would show up in the second view.
  void aNewSectionStartsFromTheSamplesAgain() {
    {
      RemindersTabView first(QStringLiteral("ws_a"));
      // The argument is the index in the list, so 2 means rem_3. Setting the flag from code must
      // move the visible switch too, not just the data.
      first.setReminderEnabled(2, true);
      QVERIFY(first.reminders().at(2).enabled);
      QVERIFY(switchOf(first, QStringLiteral("rem_3"))->isChecked());
    }
    RemindersTabView second(QStringLiteral("ws_a"));
    QCOMPARE(second.reminders(), RemindersTabView::initialReminders());
  }

  void copyWithReplacesOnlyTheFlag() {
    // The flag starts as false so that copyWith(true) makes a visible difference, and the last
    // check can show the source item was not modified.
    const ReminderItemData item{QStringLiteral("r"), QStringLiteral("t"), QStringLiteral("m"),
                                QStringLiteral("d"), false};
    const ReminderItemData on = item.copyWith(true);
    QCOMPARE(on.id, item.id);
    QCOMPARE(on.title, item.title);
    QCOMPARE(on.meeting, item.meeting);
    QCOMPARE(on.due, item.due);
    QVERIFY(on.enabled);
    QVERIFY(!item.enabled);
  }
};

KIVO_TEST_MAIN_GUI(RemindersTabViewTest)
#include "reminders_tab_view_test.moc"
