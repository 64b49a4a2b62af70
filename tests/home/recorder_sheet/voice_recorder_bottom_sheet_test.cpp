// The recorder sheet from the start form to a running recording and back out, driven by
// object name: policy and consent rules, the clock, pause/resume, device switches, start
// failures and their retry, and what closing leaves behind.
#include "recorder_sheet_fixture.h"
#include "core/ui/theme.h"
#include "screenshot_check.h"

#include "core/errors/kivo_error.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_level_meter.h"
#include "features/recorder/recording_recovery_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

using namespace kivo;
using namespace kivo::test;

// The title table carries std::optional<QString> through QTest::addColumn and QFETCH, which need a
// type the Qt meta-type system knows. The optional keeps "no title passed" apart from "a blank
// title passed".
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Object names used by more than one test. They have to match the names the sheet gives its
// widgets, so renaming a widget means changing it here too.
const QString kStart = QStringLiteral("recorder_start_btn");
const QString kSwitch = QStringLiteral("switch_desktop_system_audio");
const QString kConsent = QStringLiteral("checkbox_uupdp_consent");
const QString kBadge = QStringLiteral("recorder_gaps_badge");
const QString kIndicator = QStringLiteral("indicator_persistent_system_audio_recording");

}  // namespace

// The host's words for a sound server it cannot reach.
constexpr const char* kHostUnreachable =
    "Layanan suara desktop (PulseAudio/PipeWire) tidak dapat dihubungi. Pastikan layanan suara "
    "berjalan, lalu coba lagi.";

class VoiceRecorderBottomSheetTest final : public QObject {
  Q_OBJECT

private slots:
  // The app's own look, so the pictures show the sheet as a user sees it.
  void initTestCase() { kivo::ui::applyAppTheme(*qApp); }

  void headerNamesWorkspace() {
    RecorderSheetRig rig;
    rig.open();
    QCOMPARE(rig.text(QStringLiteral("recorder_sheet_title")),
             QStringLiteral("Perekam Suara AI (ws_a)"));
    QVERIFY(rig.shown(QStringLiteral("recorder_start_form")));
    QCOMPARE(rig.stage(), RecorderPipelineStage::idle);

    // Nothing is cut off in a 420 px window, with the longest form on screen.
    rig.click(kSwitch);
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
  }

  void systemAudioNotAllowed() {
    RecorderSheetRig rig;
    rig.open(/*allowSystemAudio=*/false);
    auto* toggle = rig.find<QAbstractButton>(kSwitch);
    QVERIFY(!toggle->isEnabled());
    QVERIFY(!toggle->isChecked());
    QVERIFY(rig.shown(QStringLiteral("banner_system_audio_disabled_by_admin")));
    QVERIFY(rig.find<QWidget>(QStringLiteral("banner_system_audio_disabled_by_admin"))
                ->accessibleName()
                .startsWith(QStringLiteral("Dinonaktifkan oleh Admin Workspace")));
    QVERIFY(!rig.shown(QStringLiteral("dropdown_target_process")));
    auto* start = rig.find<QPushButton>(kStart);
    QCOMPARE(start->accessibleName(), QStringLiteral("Mulai Rekam"));
    // A microphone-only recording needs no consent, so the ban on system audio must not lock the
    // start button as well.
    QVERIFY(start->isEnabled());

    // Even a forced toggle keeps the recording microphone-only.
    rig.controller->setSystemAudioSwitch(true);
    QVERIFY(!rig.controller->systemAudioSwitch());
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.host.log.contains(QStringLiteral("startMicrophoneCapture")));
    QVERIFY(!rig.host.log.contains(QStringLiteral("startPerProcessLoopback")));
    // The stored session row is checked besides the host calls, because the source type is saved
    // with the recording and has to agree with what was captured.
    QCOMPARE(rig.session(rig.recorder()->activeSessionId())->sourceType, QStringLiteral("mic"));
  }

  void consentEnablesStart() {
    RecorderSheetRig rig;
    rig.open();
    QVERIFY(!rig.shown(QStringLiteral("banner_system_audio_disabled_by_admin")));
    QVERIFY(!rig.shown(QStringLiteral("banner_uupdp_disclosure")));
    // The same button is used for the whole test: toggling the switch changes its label and
    // enabled state but must not replace the widget, or this pointer would dangle.
    auto* start = rig.find<QPushButton>(kStart);

    rig.click(kSwitch);
    QVERIFY(rig.shown(QStringLiteral("dropdown_target_process")));
    QVERIFY(rig.shown(QStringLiteral("banner_uupdp_disclosure")));
    QCOMPARE(start->accessibleName(), QStringLiteral("Mulai Rekam Rapat (Per-Process)"));
    // Switching system audio on takes away a start that was possible a moment before; from here on
    // it depends on the consent box.
    QVERIFY(!start->isEnabled());

    rig.click(kConsent);
    QVERIFY(start->isEnabled());

    // Clicking the consent's wrapped text ticks the box too.
    QTest::mouseClick(rig.find<QLabel>(QStringLiteral("checkbox_uupdp_consent_text")),
                      Qt::LeftButton);
    // The box was ticked by the previous click, so clicking the text unticks it. The text
    // therefore toggles in both directions and the start button follows it.
    QVERIFY(!rig.find<QCheckBox>(kConsent)->isChecked());
    QVERIFY(!start->isEnabled());
    // Ticked once more so that switching system audio off below has a consent to clear.
    rig.click(kConsent);

    // Turning the switch off clears the consent; on again, it must be given again.
    rig.click(kSwitch);
    QCOMPARE(start->accessibleName(), QStringLiteral("Mulai Rekam"));
    QVERIFY(start->isEnabled());
    // Asked of the controller because the box belongs to the part of the form that goes with the
    // switch; a consent kept there unseen would come back when the switch is turned on again.
    QVERIFY(!rig.controller->consentChecked());
    rig.click(kSwitch);
    QVERIFY(!rig.find<QCheckBox>(kConsent)->isChecked());
    QVERIFY(!start->isEnabled());
  }

  void formatTime_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("under a minute") << qint64(59) << "00:59";
    // Minutes are not folded into hours: 3725 s is 62 * 60 + 5, shown as 62:05.
    QTest::newRow("over an hour") << qint64(3725) << "62:05";
    // Two digits are a minimum width, not a limit: 6001 s is 100 * 60 + 1, shown as 100:01.
    QTest::newRow("three-digit minutes") << qint64(6001) << "100:01";
  }
  void formatTime() {
    QFETCH(qint64, seconds);
    QFETCH(QString, shown);
    QCOMPARE(VoiceRecorderBottomSheetController::_formatTime(seconds), shown);
  }

  // Columns in order: the title passed to the sheet, the text typed over it, what the field shows
  // on opening, and what the session row stores. In the typed column a null QString means that
  // nothing is typed, which differs from typing blanks.
  void title_data() {
    QTest::addColumn<std::optional<QString>>("initial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("recorded");
    QTest::newRow("no initial title")
        << std::optional<QString>() << QString() << kDefaultTitle() << kDefaultTitle();
    QTest::newRow("blank initial title") << std::optional<QString>(QStringLiteral("   "))
                                         << QString() << kDefaultTitle() << kDefaultTitle();
    QTest::newRow("initial title trimmed")
        << std::optional<QString>(QStringLiteral("  Rapat Q3  ")) << QString() << "Rapat Q3"
        << "Rapat Q3";
    // The two blanks replace "Rapat Q3" and trim to nothing, so the default title is stored. The
    // initial title is not brought back.
    QTest::newRow("field cleared by the user")
        << std::optional<QString>(QStringLiteral("Rapat Q3")) << QStringLiteral("  ") << "Rapat Q3"
        << kDefaultTitle();
    QTest::newRow("typed title trimmed")
        << std::optional<QString>() << QStringLiteral(" Sprint review ") << kDefaultTitle()
        << "Sprint review";
  }
  void title() {
    QFETCH(std::optional<QString>, initial);
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(QString, recorded);
    RecorderSheetRig rig;
    rig.open(true, initial);
    auto* edit = rig.find<QLineEdit>(QStringLiteral("recorder_title_field"));
    // Compared before any typing, because this column describes the field as the sheet first shows
    // it.
    QCOMPARE(edit->text(), field);
    // The check is for null and not for empty, since null is the table's mark for leaving the
    // field alone.
    if (!typed.isNull()) {
      // Without selecting first, the typed text would be added to the existing title instead of
      // replacing it.
      edit->selectAll();
      QTest::keyClicks(edit, typed);
    }
    QVERIFY(rig.startMicRecording());
    QCOMPARE(rig.session(rig.recorder()->activeSessionId())->title, recorded);
  }

  void microphoneRecordingPauseResume() {
    RecorderSheetRig rig;
    rig.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.shown(QStringLiteral("recorder_recording_view")));
    QVERIFY(!rig.shown(QStringLiteral("recorder_start_form")));
    QCOMPARE(rig.text(QStringLiteral("recorder_elapsed_text")), QStringLiteral("00:00"));
    QCOMPARE(rig.text(QStringLiteral("recorder_status_text")), QStringLiteral("Merekam Audio..."));
    QVERIFY(!rig.shown(kIndicator));
    QVERIFY(!rig.shown(QStringLiteral("btn_simulate_audio_device_switch")));
    QVERIFY(!rig.shown(kBadge));
    QVERIFY(rig.shown(QStringLiteral("recorder_pause_btn")));
    QVERIFY(!rig.shown(QStringLiteral("recorder_resume_btn")));
    QVERIFY(rig.controller->clockRunning());
    // Subscribed before the host was asked to start, so the host sees a listener.
    QVERIFY(rig.host.log.indexOf(QStringLiteral("listen")) <
            rig.host.log.indexOf(QStringLiteral("startMicrophoneCapture")));

    // A pause right after the start puts the gap at 0 ms.
    rig.click(QStringLiteral("recorder_pause_btn"));
    // The clock has not counted its first second yet, which is why the gap below starts at 0.
    // Anything slow added between the start and this pause could move it to 1000 ms.
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::pausedByInterrupt);
    QVERIFY(!rig.controller->clockRunning());
    QCOMPARE(rig.text(QStringLiteral("recorder_status_text")),
             QStringLiteral("Dijeda (Interupsi OS)"));
    QVERIFY(rig.shown(QStringLiteral("recorder_resume_btn")));
    QVERIFY(!rig.shown(QStringLiteral("recorder_pause_btn")));
    QVERIFY(rig.shown(kBadge));
    QCOMPARE(rig.text(kBadge), QString::fromUtf8("\u26A0\uFE0F 1 Interupsi / Jeda Terdeteksi"));
    QCOMPARE(rig.recorder()->audioGaps(),
             (QList<AudioGapDto>{{0, 0, QStringLiteral("os_interruption_simulated")}}));

    rig.click(QStringLiteral("recorder_resume_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.controller->clockRunning());
    // The gap still runs from 0 to 0 after resuming. Gaps are placed on the recording clock, which
    // stood still during the pause, so the wait adds no length.
    QCOMPARE(rig.recorder()->audioGaps(),
             (QList<AudioGapDto>{{0, 0, QStringLiteral("os_interruption_simulated")}}));

    // Audio arrives: the microphone meter rises and sinks back.
    auto* mic = rig.find<VoiceRecorderBottomSheetLevelMeter>(QStringLiteral("recorder_level_mic"));
    QVERIFY(rig.shown(QStringLiteral("recorder_level_mic")));
    QVERIFY(!rig.shown(QStringLiteral("recorder_level_system")));
    // The level is caught inside the signal handler because the meter sinks back soon after the
    // audio; reading it once feed has returned could already see a lower value.
    double levelOnArrival = 0;
    connect(rig.controller.data(), &VoiceRecorderBottomSheetController::levelsReported, mic,
            [&] { levelOnArrival = mic->level(); });
    QVERIFY(rig.feed(frameEvent(100, 8000)));
    // A sample of 8000 is only about 0.24 of 16-bit full scale (8000 / 32768), so passing 0.4
    // shows that the meter does not display the plain linear fraction.
    QVERIFY(levelOnArrival > 0.4);
    // No further frames are fed, so the meter has to reach exactly zero by itself.
    QTRY_COMPARE(mic->level(), 0.0);

    // The clock counts whole seconds; the next pause lands where it stands.
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->elapsedSeconds() >= 1, 3000);
    QCOMPARE(rig.text(QStringLiteral("recorder_elapsed_text")),
             VoiceRecorderBottomSheetController::_formatTime(rig.controller->elapsedSeconds()));
    rig.click(QStringLiteral("recorder_pause_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::pausedByInterrupt);
    // Elapsed time can be read after the pause without a race, because pausing stops the clock.
    // The gap start is a whole second turned into milliseconds, for example 1 s gives 1000.
    QCOMPARE(rig.recorder()->audioGaps().last().startMs, rig.controller->elapsedSeconds() * 1000);
    QCOMPARE(rig.text(kBadge), QString::fromUtf8("\u26A0\uFE0F 2 Interupsi / Jeda Terdeteksi"));
  }

  void systemAudioWithDeviceSwitches() {
    RecorderSheetRig rig;
    rig.open();
    rig.click(kSwitch);
    rig.find<QComboBox>(QStringLiteral("dropdown_target_process"))->setCurrentIndex(1);
    emit rig.find<QComboBox>(QStringLiteral("dropdown_target_process"))->activated(1);
    rig.click(kConsent);
    rig.click(kStart);
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);

    const QVariantMap start =
        rig.host.argumentsOf(QStringLiteral("startPerProcessLoopback")).value(0);
    QCOMPARE(start.value("pid").toLongLong(), qlonglong(1002));
    QCOMPARE(start.value("bundleOrExe").toString(), QStringLiteral("us.zoom.xos"));
    QCOMPARE(start.value("displayName").toString(), QStringLiteral("Zoom Workplace"));
    // Meeting mode records both sides: the microphone joins system audio's frame listener.
    QVERIFY(rig.host.log.contains(QStringLiteral("startMicrophoneCapture")));
    QCOMPARE(rig.host.log.count(QStringLiteral("listen")), 1);
    QVERIFY(rig.controller->captureService()->isMicrophoneActive());
    QVERIFY(!rig.shown(QStringLiteral("recorder_microphone_problem")));
    QCOMPARE(rig.session(rig.recorder()->activeSessionId())->sourceType,
             QStringLiteral("desktop_sys"));

    QVERIFY(rig.shown(kIndicator));
    QCOMPARE(
        rig.find<QWidget>(kIndicator)->accessibleName(),
        QString::fromUtf8("SEDANG MEREKAM AUDIO SISTEM \u2022 Zoom Workplace (48\u219444.1 kHz)"));
    QVERIFY(rig.shown(QStringLiteral("recorder_level_system")));
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
    auto* system =
        rig.find<VoiceRecorderBottomSheetLevelMeter>(QStringLiteral("recorder_level_system"));
    auto* mic = rig.find<VoiceRecorderBottomSheetLevelMeter>(QStringLiteral("recorder_level_mic"));
    double systemOnArrival = 0;
    double micOnArrival = 0;
    connect(rig.controller.data(), &VoiceRecorderBottomSheetController::levelsReported, system,
            [&] {
              systemOnArrival = std::max(systemOnArrival, system->level());
              micOnArrival = std::max(micOnArrival, mic->level());
            });
    QVERIFY(rig.feed(frameEvent(200, 8000, 12000), 2));
    QVERIFY(systemOnArrival > 0.5);
    QVERIFY(micOnArrival > 0.4);
    // The block handed to the encoder holds both: microphone left, application right.
    const QByteArray pcm = rig.host.argumentsOf(QStringLiteral("encodeStereoPcm16ToAdts"))
                               .last()
                               .value(QStringLiteral("pcm"))
                               .toByteArray();
    QVERIFY(pcm.size() >= 4 * 4800);
    const auto sampleAt = [&pcm](qsizetype index) {
      return qFromLittleEndian<qint16>(pcm.constData() + 2 * index);
    };
    QCOMPARE(sampleAt(2 * 4000), qint16(8000));
    QVERIFY2(std::abs(sampleAt(2 * 4000 + 1) - 12000) <= 2,
             qPrintable(QString::number(sampleAt(2 * 4000 + 1))));

    // The application stops playing: the banner line says so, the recording goes on; when it
    // plays again the line is back to what is being recorded.
    const QString recordingLine =
        QString::fromUtf8("SEDANG MEREKAM AUDIO SISTEM \u2022 Zoom Workplace (48\u219444.1 kHz)");
    rig.host.send({{QStringLiteral("loopbackStreamPlaying"), false}});
    QTRY_COMPARE(rig.find<QWidget>(kIndicator)->accessibleName(),
                 QString::fromUtf8("AUDIO APLIKASI BERHENTI \u2022 Zoom Workplace tidak memutar "
                                   "suara; mikrofon tetap direkam"));
    QVERIFY(rig.shown(kIndicator));
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
    QVERIFY(rig.feed(frameEvent(100, 8000)));
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);
    rig.host.send({{QStringLiteral("loopbackStreamPlaying"), true}});
    QTRY_COMPARE(rig.find<QWidget>(kIndicator)->accessibleName(), recordingLine);

    QVERIFY(rig.shown(QStringLiteral("btn_simulate_audio_device_switch")));
    for (int i = 1; i <= 2; ++i) {
      rig.click(QStringLiteral("btn_simulate_audio_device_switch"));
      QTRY_COMPARE(rig.controller->gapCount(), qsizetype(i));
      QTRY_VERIFY(!rig.controller->isBusy());
    }
    QCOMPARE(rig.text(kBadge), QString::fromUtf8("\u26A0\uFE0F 2 Interupsi / Jeda Terdeteksi"));
    QStringList devices;
    for (const QVariantMap& args : rig.host.argumentsOf(QStringLiteral("rebindAudioDevice"))) {
      devices << args.value("newDevice").toString();
    }
    QCOMPARE(devices, (QStringList{"Headset Rapat #1", "Headset Rapat #2"}));
    for (const AudioGapDto& gap : rig.recorder()->audioGaps())
      QCOMPARE(gap.endMs - gap.startMs, qint64(250));
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);

    // A refused rebind keeps recording and tells the user.
    rig.host.scripted.insert(
        QStringLiteral("rebindAudioDevice"), [](const MethodCall&, MethodResult result) {
          result.error(QStringLiteral("REBIND_FAILED"), QStringLiteral("busy"));
        });
    rig.click(QStringLiteral("btn_simulate_audio_device_switch"));
    QTRY_VERIFY(rig.shown(QStringLiteral("recorder_action_error")));
    QCOMPARE(rig.text(QStringLiteral("recorder_action_error")),
             QStringLiteral("Gagal memulihkan perpindahan perangkat audio: "
                            "busy"));
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);
  }

  // A microphone that cannot start does not cost the meeting's audio: the recording goes on
  // with the application alone and the sheet says so for as long as it records.
  void meetingModeWithoutMicrophone() {
    RecorderSheetRig rig;
    rig.host.scripted.insert(
        QStringLiteral("startMicrophoneCapture"), [](const MethodCall&, MethodResult result) {
          result.error(QStringLiteral("MIC_START_FAILED"), QStringLiteral("no input device"));
        });
    rig.open();
    rig.click(kSwitch);
    rig.click(kConsent);
    rig.click(kStart);
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.controller->isCapturingSystemAudio());
    QVERIFY(!rig.controller->captureService()->isMicrophoneActive());
    QVERIFY(rig.shown(QStringLiteral("recorder_microphone_problem")));
    QCOMPARE(rig.text(QStringLiteral("recorder_microphone_problem")),
             QStringLiteral("Mikrofon tidak ikut direkam, hanya audio aplikasi rapat: "
                            "Penangkap mikrofon native gagal dimulai (MIC_START_FAILED)."));
    QVERIFY(rig.feed(frameEvent(200, 0, 12000)));
    QCOMPARE(rig.controller->captureService()->ingestedBlockCount(), qint64(1));

    rig.host.send({{QStringLiteral("loopbackStreamPlaying"), false}});
    QTRY_COMPARE(rig.find<QWidget>(kIndicator)->accessibleName(),
                 QString::fromUtf8("AUDIO APLIKASI BERHENTI \u2022 Google Meet (Chrome) tidak "
                                   "memutar suara; menunggu suaranya kembali"));
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
  }

  // The frame stream breaking while the microphone starts leaves the application's audio
  // without frames too: that start fails like one without frames at all.
  void meetingModeLosingItsFramesFails() {
    RecorderSheetRig rig;
    rig.host.scripted.insert(
        QStringLiteral("startMicrophoneCapture"), [&rig](const MethodCall&, MethodResult result) {
          rig.host.sink.error(QStringLiteral("STREAM_BROKEN"), QStringLiteral("gone"));
          QTimer::singleShot(50, [result] { result.success(true); });
        });
    rig.open();
    rig.click(kSwitch);
    rig.click(kConsent);
    rig.click(kStart);
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::error);
    QCOMPARE(rig.text(QStringLiteral("recorder_error_text")),
             QStringLiteral("Gagal memulai rekaman: Aliran audio native terputus: gone"));
  }

  // A start that fails says so in the mapped words, never an exception's class or the host's
  // raw error; "Coba Lagi" is there where trying again may pass.
  void startFailures_data() {
    QTest::addColumn<bool>("systemAudio");
    QTest::addColumn<QString>("failingMethod");
    QTest::addColumn<bool>("refuseFrames");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("retry");
    QTest::newRow("host refuses system audio")
        << true << "startPerProcessLoopback" << false << "Perekaman Audio Gagal"
        << "Gagal memulai rekaman: " + QString::fromUtf8(kHostUnreachable) << true;
    QTest::newRow("frame stream refused")
        << true << QString() << true << "Perekaman Audio Gagal"
        << "Gagal memulai rekaman: Aliran audio native gagal dipasang (STREAM_DOWN)." << false;
    QTest::newRow("microphone refused")
        << false << "startMicrophoneCapture" << false << "Perekaman Audio Gagal"
        << "Gagal memulai rekaman: Penangkap mikrofon native gagal dimulai (LOOPBACK_DENIED)."
        << false;
  }
  void startFailures() {
    QFETCH(bool, systemAudio);
    QFETCH(QString, failingMethod);
    QFETCH(bool, refuseFrames);
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QFETCH(bool, retry);
    RecorderSheetRig rig;
    if (!failingMethod.isEmpty()) {
      rig.host.scripted.insert(failingMethod, [](const MethodCall&, MethodResult result) {
        result.error(QStringLiteral("LOOPBACK_DENIED"), QString::fromUtf8(kHostUnreachable));
      });
    }
    if (refuseFrames) {
      rig.host.refuseListen = PlatformException(QStringLiteral("STREAM_DOWN"), QStringLiteral("x"));
    }
    rig.open();
    if (systemAudio) {
      rig.click(kSwitch);
      rig.click(kConsent);
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Gagal memulai rekaman: ")));
    rig.click(kStart);
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::error);
    QVERIFY(rig.shown(QStringLiteral("recorder_error_view")));
    QCOMPARE(rig.text(QStringLiteral("recorder_error_title")), title);
    QCOMPARE(rig.text(QStringLiteral("recorder_error_text")), shown);
    QCOMPARE(rig.shown(QStringLiteral("recorder_retry_btn")), retry);
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
    if (retry) {
      rig.settle();
      KIVO_VERIFY_SCREENSHOT(rig.window, "recorder_start_failed",
                             {"recorder_error_view", "recorder_error_title", "recorder_error_text",
                              "recorder_retry_btn"});
    }

    // The session opened before the failure is stopped on close and offered for recovery.
    const QString sessionId = rig.recorder()->activeSessionId();
    QVERIFY(!sessionId.isEmpty());
    rig.click(QStringLiteral("recorder_error_close_btn"));
    QTRY_VERIFY(rig.sheet.isNull());
    QTRY_VERIFY(rig.controller.isNull());
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("recoverable"));
  }

  // The meeting application went away between the listing and the start (the host answers
  // as it does for a vanished process). "Coba Lagi" closes what the failed start opened,
  // asks the host again and brings the form back; the next start records.
  void startRetryAfterTheApplicationWentAway() {
    RecorderSheetRig rig;
    const QString hostWords = QStringLiteral(
        "Aplikasi rapat target belum berjalan di komputer ini; buka aplikasi rapat terlebih "
        "dahulu.");
    rig.host.scripted.insert(QStringLiteral("startPerProcessLoopback"),
                             [hostWords](const MethodCall&, MethodResult result) {
                               result.error(QStringLiteral("TARGET_PROCESS_NOT_FOUND"), hostWords);
                             });
    rig.open();
    rig.click(kSwitch);
    rig.click(kConsent);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("TARGET_PROCESS_NOT_FOUND")));
    rig.click(kStart);
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::error);
    const QString failedSession = rig.recorder()->activeSessionId();
    QCOMPARE(rig.text(QStringLiteral("recorder_error_text")),
             QStringLiteral("Gagal memulai rekaman: ") + hostWords);
    QVERIFY(!rig.text(QStringLiteral("recorder_error_text")).contains(QStringLiteral("Exception")));

    rig.host.scripted.remove(QStringLiteral("startPerProcessLoopback"));
    rig.host.targets = {playingApp(2002, "us.zoom.xos", "Zoom Workplace")};
    rig.click(QStringLiteral("recorder_retry_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::idle);
    QTRY_COMPARE(dropdownItems(rig).value(0), QStringLiteral("Zoom Workplace"));
    QVERIFY(rig.shown(QStringLiteral("recorder_start_form")));
    QVERIFY(!rig.recorder()->isActive());
    QCOMPARE(rig.session(failedSession)->status, QStringLiteral("recoverable"));
    // The switch and the consent are as the user left them.
    QVERIFY(rig.controller->systemAudioSwitch());
    QVERIFY(rig.controller->consentChecked());

    rig.click(kStart);
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.recorder()->activeSessionId() != failedSession);
    QCOMPARE(rig.host.argumentsOf(QStringLiteral("startPerProcessLoopback")).last().value("pid"),
             QVariant(qint64(2002)));
    QVERIFY(rig.feed(frameEvent(200, 3000, 9000)));
    QCOMPARE(rig.controller->captureService()->ingestedBlockCount(), qint64(1));
  }

  // While it records, neither Escape nor a click on the dimmed window closes the sheet: the
  // recording goes on. The close button asks first and stops only on "Hentikan"; the audio is
  // then kept for recovery.
  void oneKeyPressDoesNotEndARecording() {
    RecorderSheetRig rig;
    rig.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.feed(frameEvent(500, 3000), 2));
    const QString sessionId = rig.recorder()->activeSessionId();
    QSignalSpy released(rig.controller.data(), &VoiceRecorderBottomSheetController::released);

    // Escape pressed on a button bubbles up to the sheet, which keeps it.
    QTest::keyClick(rig.find<QWidget>(QStringLiteral("recorder_pause_btn")), Qt::Key_Escape);
    // A click on the scrim above the panel.
    QTest::mouseClick(rig.sheet.data(), Qt::LeftButton, {}, QPoint(rig.sheet->width() / 2, 2));
    QTest::qWait(100);
    QVERIFY(!rig.sheet.isNull() && rig.sheet->isVisible());
    QVERIFY(!rig.sheet->isDismissed());
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(!rig.host.log.contains(QStringLiteral("stopMicrophoneCapture")));
    QVERIFY(rig.feed(frameEvent(500, 3000), 2));
    QVERIFY(rig.controller->clockRunning());

    // Close, then think better of it.
    rig.click(QStringLiteral("recorder_close_btn"));
    QVERIFY(rig.answerStopConfirmation(false));
    QTest::qWait(100);
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(!rig.sheet.isNull());
    QVERIFY(!rig.host.log.contains(QStringLiteral("stopMicrophoneCapture")));

    // Paused is still recording: the same holds.
    rig.click(QStringLiteral("recorder_pause_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::pausedByInterrupt);
    QTest::keyClick(rig.find<QWidget>(QStringLiteral("recorder_resume_btn")), Qt::Key_Escape);
    QTest::qWait(100);
    QVERIFY(!rig.sheet->isDismissed());

    rig.click(QStringLiteral("recorder_close_btn"));
    QVERIFY(rig.answerStopConfirmation(true));
    QTRY_VERIFY(rig.sheet.isNull());
    QTRY_VERIFY(rig.controller.isNull());
    QCOMPARE(released.count(), 1);
    QVERIFY(rig.host.log.contains(QStringLiteral("stopMicrophoneCapture")));
    QVERIFY(rig.host.log.contains(QStringLiteral("cancel")));

    const auto row = rig.session(sessionId);
    QCOMPARE(row->status, QStringLiteral("recoverable"));
    QCOMPARE(row->totalRecordedMs, qint64(2000));
    // Kept in the app data folder, where a reboot does not clear it.
    QVERIFY(row->directoryPath.startsWith(CrashSafeAacRecorder::defaultBaseDirectory()));
    RecordingRecoveryService recovery(rig.db);
    const auto offered = kivo::test::waitFor(recovery.listRecoverableSessions(kRecorderWs));
    QCOMPARE(offered.size(), qsizetype(1));
    QCOMPARE(offered.first().sessionId, sessionId);
    const RecordingSessionSummary summary =
        kivo::test::waitFor(recovery.finalizeRecoveredSession(sessionId, kRecorderWs));
    QCOMPARE(summary.totalDurationMs, qint64(2000));
  }

  // Before a recording and after it, Escape closes the sheet as usual.
  void escapeClosesWhenNothingRecords() {
    RecorderSheetRig rig;
    rig.open();
    QTest::keyClick(rig.find<QWidget>(kStart), Qt::Key_Escape);
    QTRY_VERIFY(rig.sheet.isNull());
    QTRY_VERIFY(rig.controller.isNull());
    QVERIFY(rig.stopConfirmation() == nullptr);
  }

  void closeButtonOnIdleSheetLeavesNoSession() {
    RecorderSheetRig rig;
    rig.open();
    rig.click(QStringLiteral("recorder_close_btn"));
    QTRY_VERIFY(rig.controller.isNull());
    // Nothing was started, so closing must not send the host a stop for a capture that does not
    // exist.
    QVERIFY(!rig.host.log.contains(QStringLiteral("stopMicrophoneCapture")));
    RecordingRecoveryService recovery(rig.db);
    QVERIFY(kivo::test::waitFor(recovery.listRecoverableSessions(kRecorderWs)).isEmpty());
  }

  // Without a stored session the sheet says pairing is needed before anything records, and
  // its button takes the home's road to the pairing screen; with one, the form is as usual.
  void sessionDecidesWhetherTheSheetMayRecord() {
    RecorderSheetRig rig;
    // The other tests leave the token store unset, and their sheets record without asking for
    // pairing. Giving the sheet a store is what brings the session check into play.
    rig.tokens = rig.api.tokens;
    // Emptied before opening, so the sheet finds no session the first time it looks.
    kivo::test::waitFor(rig.api.tokens->clear());
    rig.open();
    QTRY_VERIFY(rig.controller->needsPairing());
    QTRY_VERIFY(rig.shown(QStringLiteral("banner_pairing_required")));
    QVERIFY(!rig.find<QPushButton>(QStringLiteral("recorder_start_btn"))->isEnabled());
    // Even a start that gets through (a stale click) looks at the session again first.
    kivo::test::waitFor(rig.controller->_startRecording());
    QCOMPARE(rig.stage(), RecorderPipelineStage::idle);
    QVERIFY(!rig.recorder()->isActive());
    QVERIFY(!rig.host.log.contains(QStringLiteral("startMicrophoneCapture")));
    QVERIFY(!rig.host.log.contains(QStringLiteral("startPerProcessCapture")));

    rig.click(QStringLiteral("recorder_pair_device_btn"));
    // Compared without polling, so the request has to go out during the click itself; the sheet
    // then closes in its own time.
    QCOMPARE(rig.pairingRequests, 1);
    QTRY_VERIFY(rig.controller.isNull());
    QVERIFY(!rig.host.log.contains(QStringLiteral("startMicrophoneCapture")));

    // A second rig with its own store, which is not cleared this time, shows that the block comes
    // from the absent session and not from having a store at all.
    RecorderSheetRig signedIn;
    signedIn.tokens = signedIn.api.tokens;
    signedIn.open();
    // Polled because the stored session is looked up asynchronously, and the button may be enabled
    // only once the answer is in.
    QTRY_VERIFY(signedIn.find<QPushButton>(QStringLiteral("recorder_start_btn"))->isEnabled());
    QVERIFY(!signedIn.shown(QStringLiteral("banner_pairing_required")));
    QVERIFY(signedIn.startMicRecording());
    QCOMPARE(signedIn.pairingRequests, 0);
  }

private:
  // Returns a QString because a Qt Test row checks that each streamed value has the type of its
  // column.
  static QString kDefaultTitle() { return VoiceRecorderBottomSheetController::kDefaultTitle; }
};

// The moc file is included below because a class with Q_OBJECT declared in a .cpp file needs its
// generated code compiled in the same file.
KIVO_TEST_MAIN_GUI(VoiceRecorderBottomSheetTest)
#include "voice_recorder_bottom_sheet_test.moc"
