// The recording bar that stands in for a hidden recorder sheet: hiding keeps the recording,
// its clock and its level running; the bar's open brings the sheet back; the bar's stop asks
// first and then takes the "Selesai & Proses AI" road with the sheet shown again.
#include "recorder_sheet_fixture.h"
#include "screenshot_check.h"

#include "core/ui/theme.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_level_meter.h"
#include "features/home/recorder_sheet/voice_recorder_recording_bar.h"

#include <QVBoxLayout>

using namespace kivo;
using namespace kivo::test;

namespace {

// The rig's window laid out as the home lays it out: the bar above the page.
struct BarRig {
  RecorderSheetRig rig;
  VoiceRecorderRecordingBar* bar = nullptr;

  BarRig() {
    auto* column = new QVBoxLayout(&rig.window);
    bar = new VoiceRecorderRecordingBar(&rig.window);
    column->addWidget(bar);
    column->addStretch(1);
  }

  void open() {
    rig.open();
    bar->attach(rig.sheet);
  }

  template <class W = QWidget>
  W* inBar(const QString& name) const {
    W* w = bar->findChild<W*>(name);
    if (!w) qFatal("no widget %s in the bar", qPrintable(name));
    return w;
  }
};

// Visible labels and buttons of the bar narrower than their text needs.
QStringList clippedInBar(const QWidget& bar) {
  QStringList clipped;
  if (bar.width() > bar.window()->width()) clipped << QStringLiteral("the bar itself");
  for (const QLabel* label : bar.findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty() &&
        label->width() < label->sizeHint().width()) {
      clipped << label->text();
    }
  }
  for (const QAbstractButton* button : bar.findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->width() < button->sizeHint().width()) {
      clipped << button->accessibleName();
    }
  }
  return clipped;
}

}  // namespace

class VoiceRecorderRecordingBarTest final : public QObject {
  Q_OBJECT

private slots:
  // Styled as the app is, so the pictures show what a user sees.
  void initTestCase() { ui::applyAppTheme(*qApp); }

  void hiddenSheetKeepsRecording() {
    BarRig b;
    RecorderSheetRig& rig = b.rig;
    b.open();
    // Nothing to hide before a recording runs.
    QVERIFY(!rig.shown(QStringLiteral("recorder_hide_btn")));
    QVERIFY(!b.bar->isVisible());
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.shown(QStringLiteral("recorder_hide_btn")));
    QVERIFY(!rig.find<QWidget>(QStringLiteral("recorder_hide_btn"))->accessibleName().isEmpty());
    // The header holds the hide button beside the title and the close button.
    QTRY_COMPARE(rig.clippedTexts(), QStringList());

    rig.click(QStringLiteral("recorder_hide_btn"));
    QVERIFY(rig.sheet->isHidden());
    QVERIFY(!rig.sheet->isDismissed());
    QVERIFY(b.bar->isVisible());
    QVERIFY(b.bar->isStandingIn());
    for (const char* name : {"recording_bar_stop_btn", "recording_bar_open_btn"}) {
      auto* button = b.inBar<QAbstractButton>(QString::fromLatin1(name));
      QVERIFY(button->isVisible() && button->isEnabled());
      QVERIFY(!button->accessibleName().isEmpty());
    }
    QVERIFY(b.inBar<QWidget>(QStringLiteral("recording_bar_stop_btn"))
                ->toolTip()
                .contains(QStringLiteral("Selesai & Proses AI")));
    QCOMPARE(b.inBar<QLabel>(QStringLiteral("recording_bar_status"))->text(),
             QStringLiteral("Merekam"));
    // Narrow: the clock, the level and both actions fit; the words go to the tooltips.
    QTRY_COMPARE(clippedInBar(*b.bar), QStringList());
    KIVO_VERIFY_SCREENSHOT(rig.window, "recording_bar_narrow",
                           {"recording_bar", "recording_bar_elapsed", "recording_bar_level",
                            "recording_bar_open_btn", "recording_bar_stop_btn"});
    rig.window.resize(1000, 700);
    QTRY_VERIFY(b.inBar<QLabel>(QStringLiteral("recording_bar_status"))->isVisible());
    QCOMPARE(b.inBar<QAbstractButton>(QStringLiteral("recording_bar_open_btn"))->text(),
             QStringLiteral("Buka Perekam"));

    // The recorder, the capture and the clock go on behind the bar.
    auto* level =
        b.inBar<VoiceRecorderBottomSheetLevelMeter>(QStringLiteral("recording_bar_level"));
    double loudest = 0;
    connect(rig.controller.data(), &VoiceRecorderBottomSheetController::levelsReported, level,
            [&] { loudest = std::max(loudest, level->level()); });
    QVERIFY(rig.feed(frameEvent(500, 9000), 4));
    QVERIFY(loudest > 0.4);
    QCOMPARE(rig.recorder()->totalRecordedMs(), qint64(2000));
    auto* elapsed = b.inBar<QLabel>(QStringLiteral("recording_bar_elapsed"));
    QTRY_COMPARE_WITH_TIMEOUT(elapsed->text(), QStringLiteral("00:01"), 3000);
    KIVO_VERIFY_SCREENSHOT(
        rig.window, "recording_bar_wide",
        {"recording_bar", "recording_bar_status", "recording_bar_elapsed", "recording_bar_level",
         "recording_bar_open_btn", "recording_bar_stop_btn"});
    QVERIFY(rig.controller->clockRunning());
    QVERIFY(!rig.host.log.contains(QStringLiteral("stopMicrophoneCapture")));

    // Back to the sheet, where the clock stands where the bar left it.
    b.inBar<QAbstractButton>(QStringLiteral("recording_bar_open_btn"))->click();
    QVERIFY(rig.sheet->isVisible());
    QVERIFY(!b.bar->isVisible());
    QVERIFY(rig.text(QStringLiteral("recorder_elapsed_text")) >= QStringLiteral("00:01"));
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.feed(frameEvent(500, 9000)));
    QCOMPARE(rig.recorder()->totalRecordedMs(), qint64(2500));

    // Hidden again, then the bar's stop: "Lanjutkan Merekam" keeps it all as it was.
    rig.click(QStringLiteral("recorder_hide_btn"));
    QVERIFY(b.bar->isVisible());
    b.inBar<QAbstractButton>(QStringLiteral("recording_bar_stop_btn"))->click();
    QTRY_VERIFY(rig.stopConfirmation() != nullptr);
    KIVO_VERIFY_SCREENSHOT(*rig.stopConfirmation(), "recorder_stop_confirmation",
                           {"recorder_stop_confirm_btn", "recorder_stop_cancel_btn"});
    QVERIFY(rig.answerStopConfirmation(false));
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(b.bar->isVisible());
  }

  // A meeting ends: the bar's stop, confirmed, processes the recording as "Selesai & Proses
  // AI" does, on the sheet shown again so the steps can be followed.
  void barStopFinishesAndProcesses() {
    BarRig b;
    RecorderSheetRig& rig = b.rig;
    scriptHappyServer(rig.api.server);
    // The summary takes a moment, long enough to look at the steps on the way.
    ScriptedResponse slowSummary =
        ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                         {"status", "summarized"},
                                         {"summary_text", "Ringkas."},
                                         {"action_items_count", 0},
                                         {"model_used", "m"},
                                         {"ai_key_source_used", "pool"}});
    rig.api.server.enqueue("POST", kNotePath + "/summarize", slowSummary.withDelay(1500));
    b.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.feed(frameEvent(500, 9000), 3));
    rig.click(QStringLiteral("recorder_hide_btn"));
    QVERIFY(b.bar->isVisible());

    b.inBar<QAbstractButton>(QStringLiteral("recording_bar_stop_btn"))->click();
    QVERIFY(rig.answerStopConfirmation(true));
    QVERIFY(rig.sheet->isVisible());
    QVERIFY(!b.bar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.controller->processingChecklist().isDone(RecorderProcessingStep::transcribing), 20000);
    QCOMPARE(rig.stage(), RecorderPipelineStage::syncingCloud);
    QCOMPARE(rig.text(QStringLiteral("recorder_progress_text")),
             QStringLiteral("Menyinkronkan ke Cloud & Eksekusi AI Pipeline..."));
    QCOMPARE(rig.text(QStringLiteral("recorder_step_upload_text")),
             QStringLiteral("Mengunggah audio (100%)"));
    QCOMPARE(rig.find<QWidget>(QStringLiteral("recorder_step_summarize"))->accessibleName(),
             QStringLiteral("Ringkasan, sedang berjalan"));
    QCOMPARE(rig.find<QWidget>(QStringLiteral("recorder_step_embed"))->accessibleName(),
             QStringLiteral("Embedding, menunggu"));
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
    rig.settle();
    KIVO_VERIFY_SCREENSHOT(rig.window, "recorder_processing_steps",
                           {"recorder_processing_view", "recorder_progress_text",
                            "recorder_step_trim", "recorder_step_upload", "recorder_step_embed"});
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::completed, 30000);
    QCOMPARE(rig.completions.size(), qsizetype(1));
    QCOMPARE(rig.api.server.countOf("PUT", kUploadPath), 1);
    QVERIFY(rig.controller->processingChecklist().allDone());

    // Done: Escape closes as usual, and the bar has nothing left to stand in for.
    QTest::keyClick(rig.find<QWidget>(QStringLiteral("recorder_done_close_btn")), Qt::Key_Escape);
    QTRY_VERIFY(rig.sheet.isNull());
    QTRY_VERIFY(!b.bar->revealSheet());
    QVERIFY(!b.bar->isVisible());
  }
};

KIVO_TEST_MAIN_GUI(VoiceRecorderRecordingBarTest)
#include "voice_recorder_recording_bar_test.moc"
