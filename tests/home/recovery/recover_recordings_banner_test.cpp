// The recovery card and its selection sheet, driven by object name: the three card states,
// which session each button hands to the recover action, and the sheet's items.
#include "features/home/recovery/recover_recordings_banner.h"

#include "core/ui/bottom_sheet.h"
#include "test_support.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kivo;

namespace {

// Builds a recoverable row from three values that differ between rows. The day in createdAt comes
// from the last character of the id, so "rec_2" gives 2030-01-02T08:00:00.000Z; an id therefore
// has to end in a digit from 1 to 9 to give a valid date.
LocalRecordingSessionEntity sessionRow(const QString& id, const QString& title,
                                       const QString& gaps) {
  LocalRecordingSessionEntity row;
  row.sessionId = id;
  row.workspaceId = QStringLiteral("ws_a");
  row.title = title;
  row.sourceType = QStringLiteral("mic");
  row.status = QStringLiteral("recoverable");
  row.directoryPath = QStringLiteral("/data/recordings/") + id;
  row.audioGapsJson = gaps;
  row.createdAt = QStringLiteral("2030-01-0%1T08:00:00.000Z").arg(id.right(1));
  return row;
}

// The second row alone has a gap, so the sheet's items are checked with both an empty and a filled
// gap list.
const QList<LocalRecordingSessionEntity> kThree{
    sessionRow(QStringLiteral("rec_1"), QStringLiteral("Rapat Senin"), QStringLiteral("[]")),
    sessionRow(QStringLiteral("rec_2"), QStringLiteral("Rapat Selasa"),
               QStringLiteral("[{\"start_ms\":0,\"end_ms\":250,\"reason\":\"x\"}]")),
    sessionRow(QStringLiteral("rec_3"), QStringLiteral("Rapat Rabu"), QStringLiteral("[]")),
};

// The card in a 420 px wide home column, recording which sessions the action received.
struct BannerRig {
  QWidget window;
  // The layout and the banner belong to the window through Qt's parent link, so plain pointers are
  // enough. The sheet goes away by itself after closing, so it is held in a QPointer that turns
  // null at that moment.
  QVBoxLayout* layout = new QVBoxLayout(&window);
  QStringList recovered;
  RecoverRecordingsBanner* banner = nullptr;
  QPointer<ui::BottomSheet> lastSheet;

  // Stands in for the home screen: it passes in the recover action and listens for the sheet being
  // opened, so a test can see what was recovered and reach the sheet's content.
  BannerRig(const QList<LocalRecordingSessionEntity>& sessions, bool recovering) {
    window.resize(420, 800);
    banner = new RecoverRecordingsBanner(
        sessions,
        [this](const LocalRecordingSessionEntity& s) {
          // The sheet is already on its way out when the action runs.
          if (lastSheet) QVERIFY(lastSheet->isDismissed());
          // Reached only if the check above held, because a failed QVERIFY returns from the
          // lambda. A click on the card itself has no sheet, so that check is skipped and the id
          // is noted directly.
          recovered << s.sessionId;
        },
        recovering, &window);
    layout->addWidget(banner);
    // The stretch takes the spare height of the 800 px window; without it the card could be drawn
    // out to fill the column.
    layout->addStretch(1);
    QObject::connect(banner, &RecoverRecordingsBanner::reviewOpened, &window,
                     [this](ui::BottomSheet* sheet) { lastSheet = sheet; });
    window.show();
  }

  template <class W = QWidget>
  W* find(const QString& name) const {
    // A missing widget ends the program with its name in the message, so callers can use the
    // result without a null check.
    W* w = window.findChild<W*>(name);
    if (!w) qFatal("no widget %s", qPrintable(name));
    return w;
  }
  QPushButton* review() const {
    return find<QPushButton>(QStringLiteral("open_recover_modal_btn"));
  }
  QPushButton* recoverFirst() const {
    return find<QPushButton>(QStringLiteral("recover_first_session_btn"));
  }
};

// Collects the labels at any depth below the parent, in the order Qt lists the children, and
// leaves out those without text. The item check compares this list exactly, so the order of the
// labels matters there.
QStringList labelTexts(const QWidget* parent) {
  QStringList texts;
  for (const QLabel* label : parent->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

}  // namespace

class RecoverRecordingsBannerTest final : public QObject {
  Q_OBJECT

private slots:
  // Covers both directions: a card built without sessions appears when some arrive, and hides
  // again when the list becomes empty.
  void hiddenWithoutSessions() {
    BannerRig rig({}, false);
    QVERIFY(!rig.banner->isVisible());

    rig.banner->setSessions(kThree);
    QVERIFY(rig.banner->isVisible());
    rig.banner->setSessions({});
    QVERIFY(!rig.banner->isVisible());
  }

  void idleCard() {
    BannerRig rig(kThree, false);
    QCOMPARE(rig.banner->objectName(), QStringLiteral("recover_recordings_banner"));
    QVERIFY(rig.banner->isVisible());
    const QStringList texts = labelTexts(rig.banner);
    QVERIFY(texts.contains(QStringLiteral("Ditemukan 3 Rekaman Belum Selesai")));
    QVERIFY(texts.contains(QStringLiteral(
        "Aplikasi mendeteksi sesi rekaman yang terhenti karena crash atau interupsi sistem. "
        "Anda dapat memulihkan berkas audio tanpa kehilangan data.")));
    QCOMPARE(rig.review()->accessibleName(), QStringLiteral("Tinjau & Pulihkan"));
    QCOMPARE(rig.recoverFirst()->accessibleName(), QStringLiteral("Pulihkan Sekarang"));
    QCOMPARE(rig.recoverFirst()->text(), QStringLiteral("Pulihkan Sekarang"));
    QVERIFY(rig.review()->isEnabled());
    QVERIFY(rig.recoverFirst()->isEnabled());
    // Nothing is squeezed at the narrowest home column.
    QVERIFY(rig.banner->width() <= 420);
    // A button narrower than its size hint would have its text cut, so both are measured against
    // their own hint.
    QVERIFY(rig.recoverFirst()->width() >= rig.recoverFirst()->sizeHint().width());
    QVERIFY(rig.review()->width() >= rig.review()->sizeHint().width());

    // The click is reported twice over, through the action passed in and through the signal. Both
    // have to name the first session, and the signal may fire just once.
    QSignalSpy requested(rig.banner, &RecoverRecordingsBanner::recoverRequested);
    rig.recoverFirst()->click();
    QCOMPARE(rig.recovered, QStringList{"rec_1"});
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toString(), QStringLiteral("rec_1"));
  }

  // Starts in the busy state and then leaves it through setRecovering(false), which must bring
  // back the label and remove the icon.
  void recoveringCard() {
    BannerRig rig(kThree, true);
    QVERIFY(!rig.review()->isEnabled());
    QVERIFY(!rig.recoverFirst()->isEnabled());
    // A spinner in place of the label.
    QVERIFY(rig.recoverFirst()->text().isEmpty());
    QVERIFY(!rig.recoverFirst()->icon().isNull());
    // The button has no text now, yet it must stay wider than its usual label, so the card does
    // not shift when the spinner takes over.
    QVERIFY(rig.recoverFirst()->width() > rig.recoverFirst()->fontMetrics().horizontalAdvance(
                                              QStringLiteral("Pulihkan Sekarang")));
    // click() does nothing on a disabled button, so neither the action nor the sheet may be
    // reached from here.
    rig.recoverFirst()->click();
    rig.review()->click();
    QVERIFY(rig.recovered.isEmpty());
    QVERIFY(rig.lastSheet.isNull());

    rig.banner->setRecovering(false);
    QVERIFY(rig.recoverFirst()->isEnabled());
    QCOMPARE(rig.recoverFirst()->text(), QStringLiteral("Pulihkan Sekarang"));
    QVERIFY(rig.recoverFirst()->icon().isNull());
  }

  void selectionSheetItems() {
    BannerRig rig(kThree, false);
    rig.review()->click();
    // Already set at this point, with no wait: reviewOpened is emitted within the click.
    QVERIFY(rig.lastSheet);
    QWidget* content = rig.lastSheet->content();
    const QStringList texts = labelTexts(content);
    QVERIFY(texts.contains(QStringLiteral("Sesi Rekaman Dapat Dipulihkan")));
    QVERIFY(texts.contains(QStringLiteral(
        "Pilih sesi di bawah untuk merekonstruksi ADTS frame dan menyinkronkan ke cloud.")));
    for (const LocalRecordingSessionEntity& row : kThree) {
      auto* item =
          content->findChild<QWidget*>(QStringLiteral("recover_modal_item_") + row.sessionId);
      QVERIFY2(item, qPrintable(row.sessionId));
      const QStringList lines = labelTexts(item);
      // An exact comparison, so an extra label in an item fails too. The gap list is shown as its
      // raw JSON, for example "[]" for the first session.
      QCOMPARE(lines,
               (QStringList{row.title, "ID: " + row.sessionId,
                            "Jeda/Interupsi: " + row.audioGapsJson, "Dibuat: " + row.createdAt}));
      for (const QLabel* label : item->findChildren<QLabel*>()) {
        if (label->text() == row.title) QCOMPARE(label->font().weight(), QFont::DemiBold);
      }
      auto* action =
          item->findChild<QPushButton*>(QStringLiteral("recover_action_btn_") + row.sessionId);
      QVERIFY(action);
      QCOMPARE(action->accessibleName(), QStringLiteral("Pulihkan & Proses"));
      QVERIFY(action->isEnabled());
    }

    // Not disabled while another recovery runs: the sheet is closed before the action starts.
    rig.banner->setRecovering(true);
    // The middle item is chosen so that a handler tied to the first or last session would show up
    // as a wrong id.
    content->findChild<QPushButton*>(QStringLiteral("recover_action_btn_rec_2"))->click();
    QCOMPARE(rig.recovered, QStringList{"rec_2"});
    // The sheet is dismissed at once but destroyed later by the event loop, so the pointer is
    // polled.
    QTRY_VERIFY(rig.lastSheet.isNull());
  }

  // Opens the sheet without a card around it. Closing it must destroy the sheet and leave the
  // recover action uncalled.
  void selectionSheetCloseButton() {
    QWidget window;
    window.resize(420, 800);
    window.show();
    QStringList recovered;
    QPointer<ui::BottomSheet> sheet = showRecoverRecordingsModal(
        &window, [&](const LocalRecordingSessionEntity& s) { recovered << s.sessionId; }, kThree);
    sheet->content()->findChild<QToolButton*>(QStringLiteral("recover_modal_close_btn"))->click();
    QTRY_VERIFY(sheet.isNull());
    QVERIFY(recovered.isEmpty());
  }
};

KIVO_TEST_MAIN_GUI(RecoverRecordingsBannerTest)
#include "recover_recordings_banner_test.moc"
