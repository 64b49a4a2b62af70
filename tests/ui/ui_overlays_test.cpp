// The shared window overlays: the modal bottom sheet and the snackbar.
#include "core/ui/bottom_sheet.h"
#include "core/ui/snackbar.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace kivo;
using namespace kivo::ui;

namespace {

// A content widget of a given natural height holding one text field.
QWidget* contentOfHeight(int height) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(new QLineEdit(content));
  layout->addStretch(1);
  // The minimum height is what makes the content ask for this size. The widget has no parent,
  // because the sheet it is handed to takes ownership.
  content->setMinimumHeight(height);
  return content;
}

}  // namespace

// Each test opens an overlay on a plain window of its own, then checks geometry, focus or
// lifetime. Overlays may delete themselves, so tests that outlast one hold it in a QPointer.
class UiOverlaysTest : public QObject {
  Q_OBJECT
private slots:
  void sheetHeightIsCapped_data() {
    QTest::addColumn<bool>("fullHeight");
    QTest::addColumn<int>("contentHeight");
    QTest::addColumn<int>("panelHeight");
    // Window 400 × 800; the panel adds half the corner radius above its content.
    QTest::newRow("short content") << false << 200 << 210;
    // 800 × 9 / 16 = 450, well below the 2000 the content asks for. The short row stays under that
    // cap and gets 200 + 10 = 210.
    QTest::newRow("tall content, default cap 9/16") << false << 2000 << 450;
    // Without the cap the window's own height is the limit.
    QTest::newRow("tall content, full height") << true << 2000 << 800;
  }
  void sheetHeightIsCapped() {
    QFETCH(bool, fullHeight);
    QFETCH(int, contentHeight);
    QFETCH(int, panelHeight);
    QWidget window;
    window.resize(400, 800);
    window.show();
    BottomSheetOptions options;
    options.fullHeight = fullHeight;
    BottomSheet* sheet = BottomSheet::open(contentOfHeight(contentHeight), &window, options);
    // The height may settle only after events have run, so this check retries; the ones after it
    // rely on the settled layout.
    QTRY_COMPARE(sheet->panel()->height(), panelHeight);
    QCOMPARE(sheet->panel()->geometry().bottom(), window.rect().bottom());
    QCOMPARE(sheet->geometry(), window.rect());
    // enclosing() finds the sheet from a widget nested inside the content, not just from the
    // content itself.
    QCOMPARE(BottomSheet::enclosing(sheet->content()->findChild<QLineEdit*>()), sheet);

    // Wider windows keep the sheet at its maximum width, centred.
    window.resize(1000, 800);
    // The open sheet has to follow its window's resize. The panel stops at 640, which leaves (1000
    // - 640) / 2 = 180 on either side.
    QTRY_COMPARE(sheet->panel()->width(), 640);
    QCOMPARE(sheet->panel()->x(), 180);
  }

  void sheetIsModal() {
    QWidget window;
    auto* below = new QLineEdit(&window);
    window.resize(400, 800);
    window.show();
    window.activateWindow();
    // hasFocus() can only be true in an active window, so without this wait the check on the lower
    // field would pass for the wrong reason.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    BottomSheet* sheet = BottomSheet::open(contentOfHeight(100), &window);
    // Asks for focus from code while the sheet is open; it must end up inside the sheet all the
    // same.
    below->setFocus();
    QVERIFY(!below->hasFocus());
    QVERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
  }

  // The dismissible option governs the scrim and Escape only. A call to dismiss() closes the sheet
  // even when the option is off.
  void sheetDismissal_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("dismissible");
    QTest::addColumn<bool>("closes");
    QTest::newRow("tap on scrim") << "scrim" << true << true;
    QTest::newRow("escape") << "escape" << true << true;
    QTest::newRow("tap on panel") << "panel" << true << false;
    QTest::newRow("scrim, not dismissible") << "scrim" << false << false;
    QTest::newRow("escape, not dismissible") << "escape" << false << false;
    QTest::newRow("dismiss()") << "call" << false << true;
  }
  void sheetDismissal() {
    QFETCH(QString, how);
    QFETCH(bool, dismissible);
    QFETCH(bool, closes);
    QWidget window;
    window.resize(400, 800);
    window.show();
    BottomSheetOptions options;
    options.dismissible = dismissible;
    QPointer<BottomSheet> sheet = BottomSheet::open(contentOfHeight(100), &window, options);
    QPointer<QWidget> content = sheet->content();
    QSignalSpy dismissed(sheet.data(), &BottomSheet::dismissed);
    // The content of 100 gives a low panel at the bottom of the 800 high window, so y = 50 is on
    // the scrim.
    if (how == "scrim") QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(200, 50));
    if (how == "panel") {
      // The event is sent to the sheet in the sheet's coordinates, so the sheet must tell panel
      // from scrim by position.
      const QPoint inside = sheet->panel()->geometry().topLeft() + QPoint(5, 2);
      QTest::mouseClick(sheet, Qt::LeftButton, {}, inside);
    }
    if (how == "escape") QTest::keyClick(sheet, Qt::Key_Escape);
    if (how == "call") sheet->dismiss();
    if (closes) {
      // The signal has to be out as soon as the action returns, while the deletion may follow
      // later through the event loop.
      QCOMPARE(dismissed.count(), 1);
      QTRY_VERIFY(!sheet);
      QVERIFY(!content);  // the sheet owned its content
    } else {
      // Leaves time for a late dismissal to show itself before the sheet is declared still open.
      QTest::qWait(50);
      QVERIFY(sheet && sheet->isVisible());
      QCOMPARE(dismissed.count(), 0);
    }
  }

  void snackbarReplacesAndHides() {
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto* child = new QWidget(&window);

    // Asked for through a child, yet found through the window: there is one current snackbar per
    // window, whichever of its widgets is passed.
    QPointer<Snackbar> first = Snackbar::show(child, QStringLiteral("Gagal: satu"));
    QCOMPARE(Snackbar::current(&window), first.data());
    QCOMPARE(first->text(), QStringLiteral("Gagal: satu"));
    QCOMPARE(first->durationMs(), 4000);
    QVERIFY(first->isVisible());
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: with a margin of 16
    // it is 400 - 16 - 1 = 383.
    QCOMPARE(first->geometry().bottom(), window.height() - 16 - 1);

    QPointer<Snackbar> second = Snackbar::show(&window, QStringLiteral("Gagal: dua"));
    // The replaced snackbar may be gone already or still on its way out; both are fine as long as
    // it no longer counts as current.
    QVERIFY(!first || first->isDismissed());
    QCOMPARE(Snackbar::current(child), second.data());
    QTRY_VERIFY(!first);

    Snackbar::hideCurrent(child);
    // The window has no current snackbar right after the call, even if the widget itself is
    // deleted a little later.
    QCOMPARE(Snackbar::current(&window), nullptr);
    QTRY_VERIFY(!second);
  }

  void snackbarGoesAwayAfterFourSeconds() {
    QWidget window;
    window.resize(600, 400);
    window.show();
    QPointer<Snackbar> snackbar = Snackbar::show(&window, QStringLiteral("Tersimpan"));
    // After 3 of the 4 seconds it must still be there. The second wait allows another 3, so a slow
    // machine has some room.
    QTest::qWait(3000);
    QVERIFY(snackbar && snackbar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!snackbar, 3000);
  }
};

KIVO_TEST_MAIN_GUI(UiOverlaysTest)
#include "ui_overlays_test.moc"
