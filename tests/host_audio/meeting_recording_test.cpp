// Meeting mode over the real host: the recorder sheet's controller drives the desktop-audio
// plug-in on a private sound server, with a "meeting application" playing and a voice in the
// virtual microphone. Both sides are recorded; the application stopping and playing again is
// told to the sheet while the microphone keeps recording.
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_controller.h"
#include "features/recorder/crash_safe_aac_recorder.h"
#include "features/recorder/desktop_audio_loopback_service.h"
#include "sound_server_fixture.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace kivo;
using kivo::test::SoundServerFixture;

namespace {

constexpr int kWaitMs = 20000;
// Well above what an idle channel carries; the tones play at half scale.
constexpr int kHeard = 3000;

// Counts the written blocks in which each side was heard.
struct Levels {
  int blocks = 0;
  int micHeard = 0;
  int systemHeard = 0;
  void reset() { *this = Levels(); }
};

}  // namespace

class MeetingRecordingTest final : public QObject {
  Q_OBJECT

private slots:
  void recordsBothSidesAndFollowsTheApplication() {
    SoundServerFixture server;
    QString error;
    if (!server.start(&error)) {
      if (server.missingProgram() && qEnvironmentVariableIsEmpty("CI")) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    const QString dir = server.workDir();
    for (const auto& [name, hz] :
         {std::pair{"meet440", 440.0}, std::pair{"meet660", 660.0}, std::pair{"voice880", 880.0}}) {
      QVERIFY2(SoundServerFixture::writeSineWav(dir + QStringLiteral("/%1.wav").arg(name), hz, 60.0,
                                                &error),
               qPrintable(error));
    }
    const qint64 app = server.startMeetingApp(QStringLiteral("kivo-meet-a"),
                                              dir + QStringLiteral("/meet440.wav"), &error);
    QVERIFY2(app > 0, qPrintable(error));
    QVERIFY(server.sinkInputOf(app) >= 0);
    QVERIFY2(server.playVoice(dir + QStringLiteral("/voice880.wav"), &error) > 0,
             qPrintable(error));

    auto messenger = std::make_shared<BinaryMessenger>();
    host::DesktopAudioFrameStream frames;
    auto plugin = host::DesktopAudioLoopbackPlugin::registerWith(*messenger, frames);
    const QString scratch = kivo::test::freshScratchDir(QStringLiteral("meeting"));
    auto db = LocalKivoDatabase::openAt(scratch + QStringLiteral("/zivera_local.sqlite"));

    VoiceRecorderSheetParams params;
    params.workspaceId = QStringLiteral("ws_a");
    params.database = db;
    params.messenger = messenger;
    params.recorderBaseDirectory = scratch + QStringLiteral("/recordings");
    QPointer<VoiceRecorderBottomSheetController> controller =
        new VoiceRecorderBottomSheetController(std::move(params));
    auto levels = std::make_shared<Levels>();
    connect(controller.data(), &VoiceRecorderBottomSheetController::levelsReported,
            controller.data(), [levels](int micPeak, int systemPeak) {
              ++levels->blocks;
              levels->micHeard += micPeak > kHeard;
              levels->systemHeard += systemPeak > kHeard;
            });

    kivo::test::waitFor(controller->_loadLoopbackTargets());
    const auto& targets = controller->targets();
    const auto found = std::find_if(targets.begin(), targets.end(), [](const auto& target) {
      return target.bundleOrExe == QLatin1String("kivo-meet-a");
    });
    QVERIFY(found != targets.end());
    controller->selectTarget(int(found - targets.begin()));
    controller->setSystemAudioSwitch(true);
    controller->setConsent(true);
    kivo::test::waitFor(controller->_startRecording());
    QCOMPARE(controller->stage(), RecorderPipelineStage::recording);
    QVERIFY(controller->isCapturingSystemAudio());
    QVERIFY(controller->captureService()->isMicrophoneActive());
    QVERIFY(!controller->microphoneProblemLine());
    // Both record streams are asked for at the recording's rate.
    QTRY_COMPARE_WITH_TIMEOUT(server.ownRecordRates(), (QList<int>{48000, 48000}), kWaitMs);

    QTRY_VERIFY_WITH_TIMEOUT(levels->micHeard >= 10 && levels->systemHeard >= 10, kWaitMs);

    // The application closes: the sheet says so and the microphone goes on.
    server.stopProcess(app);
    QTRY_VERIFY_WITH_TIMEOUT(controller->isSystemAudioStreamEnded(), kWaitMs);
    QCOMPARE(controller->systemAudioIndicatorText(),
             QString::fromUtf8("AUDIO APLIKASI BERHENTI \u2022 kivo-meet-a tidak memutar suara; "
                               "mikrofon tetap direkam"));
    // Blocks written before the end was told may still carry the application.
    QTest::qWait(300);
    levels->reset();
    QTRY_VERIFY_WITH_TIMEOUT(levels->micHeard >= 20, kWaitMs);
    QCOMPARE(levels->systemHeard, 0);
    QCOMPARE(controller->stage(), RecorderPipelineStage::recording);

    // It plays again: picked up, and the line is back to what is recorded.
    const qint64 again = server.startMeetingApp(QStringLiteral("kivo-meet-a"),
                                                dir + QStringLiteral("/meet660.wav"), &error);
    QVERIFY2(again > 0, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isSystemAudioStreamEnded(), kWaitMs);
    QVERIFY(controller->systemAudioIndicatorText().startsWith(
        QString::fromUtf8("SEDANG MEREKAM AUDIO SISTEM \u2022 kivo-meet-a")));
    levels->reset();
    QTRY_VERIFY_WITH_TIMEOUT(levels->micHeard >= 10 && levels->systemHeard >= 10, kWaitMs);
    QVERIFY(controller->recorder()->isActive());

    controller->close();
    QTRY_VERIFY_WITH_TIMEOUT(controller.isNull(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.ownRecordRates(), QList<int>{}, kWaitMs);
    plugin.reset();
    db->closeNow();
  }
};

KIVO_TEST_MAIN_CORE(MeetingRecordingTest)
#include "meeting_recording_test.moc"
