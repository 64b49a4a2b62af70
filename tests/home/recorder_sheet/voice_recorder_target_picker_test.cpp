// The meeting application picker of the recorder sheet: what the host lists as playing can be
// chosen, the built-in meeting applications it did not find are hints only, and the refresh
// button asks the host again.
#include "recorder_sheet_fixture.h"
#include "core/ui/theme.h"
#include "screenshot_check.h"

#include <QAbstractItemView>
#include <QComboBox>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kStart = QStringLiteral("recorder_start_btn");
const QString kSwitch = QStringLiteral("switch_desktop_system_audio");
const QString kConsent = QStringLiteral("checkbox_uupdp_consent");

}  // namespace

class VoiceRecorderTargetPickerTest final : public QObject {
  Q_OBJECT

private slots:
  // The app's own look, so the pictures show the sheet as a user sees it.
  void initTestCase() { kivo::ui::applyAppTheme(*qApp); }

  // The picker offers what plays now; the built-in meeting applications the host did not find
  // are hints that cannot be chosen, and without any playing application nothing can start.
  void targetList_data() {
    QTest::addColumn<QVariantList>("hostTargets");
    QTest::addColumn<bool>("hostFails");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<bool>>("choosable");
    QTest::newRow("host lists applications")
        << QVariantList{playingApp(4242, "us.zoom.xos", "Zoom Workplace"), QString("not a map"),
                        QVariantMap{{"pid", "77"}, {"exeName", "teams"}}}
        << false << QStringList{"Zoom Workplace", "teams", "Google Meet (tidak sedang berjalan)"}
        << QList<bool>{true, true, false};
    QTest::newRow("nothing plays")
        << QVariantList{} << false
        << QStringList{"Google Meet (tidak sedang berjalan)", "Zoom (tidak sedang berjalan)",
                       "Microsoft Teams (tidak sedang berjalan)"}
        << QList<bool>{false, false, false};
    QTest::newRow("host cannot list")
        << QVariantList{playingApp(4242, "us.zoom.xos", "Zoom Workplace")} << true
        << QStringList{"Google Meet (tidak sedang berjalan)", "Zoom (tidak sedang berjalan)",
                       "Microsoft Teams (tidak sedang berjalan)"}
        << QList<bool>{false, false, false};
  }
  void targetList() {
    QFETCH(QVariantList, hostTargets);
    QFETCH(bool, hostFails);
    QFETCH(QStringList, shown);
    QFETCH(QList<bool>, choosable);
    RecorderSheetRig rig;
    rig.host.targets = hostTargets;
    if (hostFails) {
      rig.host.scripted.insert(
          QStringLiteral("listTargetProcesses"), [](const MethodCall&, MethodResult result) {
            result.error(QStringLiteral("SCK_ENUM_ERROR"), QStringLiteral("x"));
          });
    }
    rig.open();
    rig.click(kSwitch);
    rig.click(kConsent);
    QTRY_COMPARE(dropdownItems(rig), shown);
    QCOMPARE(dropdownEnabled(rig), choosable);
    const bool anyPlays = choosable.contains(true);
    auto* box = rig.find<QComboBox>(QStringLiteral("dropdown_target_process"));
    QCOMPARE(box->currentIndex(), anyPlays ? 0 : -1);
    QCOMPARE(box->currentText(), anyPlays ? shown.first() : QString());
    QCOMPARE(rig.shown(QStringLiteral("recorder_no_target_note")), !anyPlays);
    QCOMPARE(rig.find<QPushButton>(kStart)->isEnabled(), anyPlays);
    // A hint cannot be chosen even programmatically.
    rig.controller->selectTarget(int(shown.size()) - 1);
    QCOMPARE(rig.controller->hasSelectedTarget(), anyPlays);
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
  }

  // Refresh asks the host again: a meeting that started playing appears and can be chosen,
  // the chosen one stays chosen while it plays, and one that stopped goes back to a hint.
  void refreshFollowsWhatPlays() {
    RecorderSheetRig rig;
    rig.host.targets = {};
    rig.open();
    rig.click(kSwitch);
    rig.click(kConsent);
    auto* start = rig.find<QPushButton>(kStart);
    QTRY_VERIFY(rig.shown(QStringLiteral("recorder_no_target_note")));
    QVERIFY(!start->isEnabled());
    rig.settle();
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
    KIVO_VERIFY_SCREENSHOT(rig.window, "recorder_picker_nothing_plays",
                           {"dropdown_target_process", "btn_refresh_target_processes",
                            "recorder_no_target_note", "recorder_start_btn"});

    rig.host.targets = {playingApp(10, "firefox", "Firefox"),
                        playingApp(11, "us.zoom.xos", "Zoom Workplace")};
    rig.click(QStringLiteral("btn_refresh_target_processes"));
    QTRY_COMPARE(dropdownItems(rig),
                 (QStringList{"Firefox", "Zoom Workplace", "Google Meet (tidak sedang berjalan)",
                              "Microsoft Teams (tidak sedang berjalan)"}));
    QVERIFY(start->isEnabled());
    QVERIFY(!rig.shown(QStringLiteral("recorder_no_target_note")));
    auto* box = rig.find<QComboBox>(QStringLiteral("dropdown_target_process"));
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    KIVO_VERIFY_SCREENSHOT(*box->view()->window(), "recorder_picker_playing_popup", {});
    box->hidePopup();
    box->setCurrentIndex(1);
    emit box->activated(1);
    QCOMPARE(rig.controller->selectedTargetIndex(), 1);

    rig.host.targets = {playingApp(12, "com.microsoft.teams2", "Microsoft Teams"),
                        playingApp(11, "us.zoom.xos", "Zoom Workplace")};
    rig.click(QStringLiteral("btn_refresh_target_processes"));
    QTRY_COMPARE(dropdownItems(rig), (QStringList{"Microsoft Teams", "Zoom Workplace",
                                                  "Google Meet (tidak sedang berjalan)"}));
    QCOMPARE(box->currentText(), QStringLiteral("Zoom Workplace"));

    rig.host.targets = {};
    rig.click(QStringLiteral("btn_refresh_target_processes"));
    QTRY_COMPARE(box->currentIndex(), -1);
    QVERIFY(!start->isEnabled());
    QCOMPARE(rig.host.log.count(QStringLiteral("listTargetProcesses")), 4);
    // A start that gets through anyway (a stale click) records nothing.
    kivo::test::waitFor(rig.controller->_startRecording());
    QVERIFY(!rig.host.log.contains(QStringLiteral("startPerProcessLoopback")));
    QVERIFY(!rig.recorder()->isActive());
  }
};

KIVO_TEST_MAIN_GUI(VoiceRecorderTargetPickerTest)
#include "voice_recorder_target_picker_test.moc"
