// "Selesai & Proses AI" from the sheet down to the server, and what happens to the recording
// when a step fails: the stages in their order, the request the server gets, the error texts,
// a session that stays reachable for recovery, and blocks lost on a failing disk.
#include "recorder_sheet_fixture.h"
#include "core/ui/theme.h"
#include "screenshot_check.h"

#include "core/errors/failure_ux.h"
#include "core/paths/app_paths.h"
#include "features/recorder/audio_gap_dto.h"
#include "features/recorder/recording_finisher.h"
#include "features/recorder/recording_recovery_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::test;

Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)
Q_DECLARE_METATYPE(std::optional<kivo::RecorderProcessingStep>)

namespace {

// Root ignores directory permissions; this takes that power away from the calling thread
// (where the recorder does its file work) for as long as it lives.
class DirectoryPermissionsEnforced final {
public:
  // Reads the thread's capability sets, then clears two bits in the effective set and leaves the
  // permitted set as it was. The permitted bits are what allow the destructor to raise the
  // effective ones again. If either system call fails, m_changed stays false and the object has no
  // effect, which is why the test probes the folder afterwards.
  DirectoryPermissionsEnforced() {
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    // A pid of 0 addresses the calling thread, so other threads of the process keep their
    // capabilities.
    m_header.pid = 0;
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    // The two capabilities have the numbers 1 and 2. Both are below 32, so their bits lie in the
    // first of the two 32-bit words: the mask clears 0x2 and 0x4 there, and reduced[1] is passed
    // on as it was read.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
  }
  // Puts the saved sets back, but only if the constructor really changed them; after a failed
  // capget m_saved would hold nothing but zeros.
  ~DirectoryPermissionsEnforced() {
    if (m_changed) ::syscall(SYS_capset, &m_header, m_saved);
  }
  // A copy would write the saved sets back a second time, at a moment of its own, so copying is
  // ruled out.
  DirectoryPermissionsEnforced(const DirectoryPermissionsEnforced&) = delete;
  DirectoryPermissionsEnforced& operator=(const DirectoryPermissionsEnforced&) = delete;

private:
  __user_cap_header_struct m_header{};
  // Two entries because version 3 of the capability interface passes 64 bits as two 32-bit blocks.
  // An array of one would be overrun by the kernel.
  __user_cap_data_struct m_saved[2]{};
  bool m_changed = false;
};

// Tries to create a file instead of reading the permission bits, because the bits say nothing
// about a thread that may bypass them. The probe is removed again, so the folder's contents are
// the same after a successful try.
bool canCreateFileIn(const QString& dir) {
  QFile probe(dir + QStringLiteral("/probe"));
  if (!probe.open(QIODevice::WriteOnly)) return false;
  probe.close();
  probe.remove();
  return true;
}

// The complete run of stage changes from the stop click to the end. It is compared as a whole
// list, so a stage that is skipped, repeated or out of order fails the test.
const QList<RecorderPipelineStage> kProcessingRoad{
    RecorderPipelineStage::trimmingVad, RecorderPipelineStage::remuxingM4a,
    RecorderPipelineStage::syncingCloud, RecorderPipelineStage::completed};

// The stage each change settled in, the progress text shown with it, and the processing
// steps in the order they were ticked on screen, with the upload's label as it went.
struct StageLog {
  QList<RecorderPipelineStage> stages;
  QStringList progressTexts;
  QStringList ticked;
  QStringList uploadLabels;
  QList<QMetaObject::Connection> connections;

  StageLog() = default;
  StageLog(const StageLog&) = delete;
  StageLog& operator=(const StageLog&) = delete;
  // A failing check returns early: the sheet must not write into a log already gone.
  ~StageLog() {
    for (const QMetaObject::Connection& c : connections) QObject::disconnect(c);
  }

  void watch(RecorderSheetRig& rig) {
    auto* progress = rig.find<QLabel>(QStringLiteral("recorder_progress_text"));
    auto* processingView = rig.find<QWidget>(QStringLiteral("recorder_processing_view"));
    connections << QObject::connect(rig.controller,
                                    &VoiceRecorderBottomSheetController::stageChanged, rig.view,
                                    [this](RecorderPipelineStage stage) { stages << stage; });
    // Connected after the view's own renderer, so the text is the one on screen.
    connections << QObject::connect(
        rig.controller, &VoiceRecorderBottomSheetController::changed, rig.view,
        [this, progress, processingView] {
          if (processingView->isVisibleTo(processingView->window()) &&
              (progressTexts.isEmpty() || progressTexts.last() != progress->text())) {
            progressTexts << progress->text();
          }
        });
    connections << QObject::connect(rig.controller, &VoiceRecorderBottomSheetController::changed,
                                    rig.view, [this, &rig] { noteSteps(rig); });
  }

  void noteSteps(RecorderSheetRig& rig) {
    for (RecorderProcessingStep step : VoiceRecorderProcessingChecklist::steps()) {
      const QString key = VoiceRecorderProcessingChecklist::key(step);
      auto* row = rig.find<QWidget>(QStringLiteral("recorder_step_") + key);
      if (row->property("kivo_step_done").toBool() && !ticked.contains(key)) ticked << key;
    }
    const QString upload = rig.text(QStringLiteral("recorder_step_upload_text"));
    if (!upload.isEmpty() && (uploadLabels.isEmpty() || uploadLabels.last() != upload)) {
      uploadLabels << upload;
    }
  }
};

}  // namespace

class VoiceRecorderProcessingTest final : public QObject {
  Q_OBJECT

private slots:
  // The app's own look, so the pictures show the sheet as a user sees it.
  void initTestCase() { kivo::ui::applyAppTheme(*qApp); }

  void stopAndProcessReachesCompleted_data() {
    QTest::addColumn<bool>("systemAudio");
    QTest::addColumn<QString>("sourceType");
    QTest::newRow("microphone") << false << "mic";
    QTest::newRow("system audio") << true << "desktop_sys";
  }
  void stopAndProcessReachesCompleted() {
    QFETCH(bool, systemAudio);
    QFETCH(QString, sourceType);
    RecorderSheetRig rig;
    scriptHappyServer(rig.api.server);
    rig.open();
    if (systemAudio) {
      rig.click(QStringLiteral("switch_desktop_system_audio"));
      rig.click(QStringLiteral("checkbox_uupdp_consent"));
    }
    rig.click(QStringLiteral("recorder_start_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    const QVariantMap block = systemAudio ? frameEvent(500, 0, 9000) : frameEvent(500, 9000);
    QVERIFY(rig.feed(block, 2));
    rig.click(QStringLiteral("recorder_pause_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::pausedByInterrupt);
    rig.click(QStringLiteral("recorder_resume_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.feed(block, 3));
    const QString sessionId = rig.recorder()->activeSessionId();
    const QString gapsJson = AudioGapDto::encodeList(rig.recorder()->audioGaps());
    // As the real host does, stopping the microphone sends its last block ahead of the
    // answer: that block was spoken before the stop and belongs to the recording.
    rig.host.scripted.insert(QStringLiteral("stopMicrophoneCapture"),
                             [&rig, block](const MethodCall&, MethodResult result) {
                               rig.host.send(block);
                               result.success(true);
                             });

    StageLog log;
    log.watch(rig);
    rig.click(QStringLiteral("recorder_stop_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::completed, 30000);
    QVERIFY(rig.host.log.contains(QStringLiteral("stopMicrophoneCapture")));
    QVERIFY2(std::abs(rig.session(sessionId)->totalRecordedMs - 3000) <= 10,
             qPrintable(QString::number(rig.session(sessionId)->totalRecordedMs)));

    QCOMPARE(log.stages, kProcessingRoad);
    QCOMPARE(log.progressTexts, (QStringList{"Memangkas Keheningan (Silero VAD)...",
                                             "Mengonversi Kontainer Audio (Lossless .m4a)...",
                                             "Menyinkronkan ke Cloud & Eksekusi AI Pipeline..."}));
    // Every step ticked on screen, one after the other, the upload counting up to 100 %.
    QCOMPARE(log.ticked,
             (QStringList{"trim", "pack", "upload", "transcribe", "summarize", "embed"}));
    QVERIFY2(log.uploadLabels.contains(QStringLiteral("Mengunggah audio (100%)")),
             qPrintable(log.uploadLabels.join(" | ")));
    QCOMPARE(log.uploadLabels.first(), QStringLiteral("Mengunggah audio"));
    QCOMPARE(rig.completions.size(), qsizetype(1));
    QCOMPARE(rig.completions.first().deduplicated, false);
    QVERIFY(rig.shown(QStringLiteral("recorder_completed_view")));
    QVERIFY(!rig.shown(QStringLiteral("recorder_processing_view")));
    if (systemAudio) {
      // Meeting mode stops both sides before the session is sealed, the microphone first.
      QVERIFY(rig.host.log.contains(QStringLiteral("stopPerProcessLoopback")));
      QVERIFY(rig.host.log.indexOf(QStringLiteral("stopMicrophoneCapture")) >= 0);
      QVERIFY(rig.host.log.indexOf(QStringLiteral("stopMicrophoneCapture")) <
              rig.host.log.indexOf(QStringLiteral("stopPerProcessLoopback")));
    }

    const QList<RecordedRequest> created = rig.api.server.requestsTo("POST", "/v1/notes");
    QCOMPARE(created.size(), qsizetype(1));
    const Json body = created.first().json();
    QCOMPARE(QString::fromStdString(body["title"].get<std::string>()),
             VoiceRecorderBottomSheetController::kDefaultTitle);
    QCOMPARE(QString::fromStdString(body["source_type"].get<std::string>()), sourceType);
    // About 3 s recorded (the last half second sent as the microphone stopped): the original
    // length rounds up to whole seconds.
    QCOMPARE(body["original_duration_sec"].get<qint64>(),
             (rig.session(sessionId)->totalRecordedMs + 999) / 1000);
    QVERIFY(body["duration_sec"].get<qint64>() >= 1);
    QCOMPARE(QString::fromStdString(body["audio_gaps_json"].get<std::string>()), gapsJson);
    const Json offsetMap = Json::parse(body["vad_offset_map_json"].get<std::string>());
    QCOMPARE(offsetMap["version"].get<int>(), 1);
    // Packed into the app data directory, kept there as the note's audio; the trimmed
    // intermediate is removed.
    const QString audioDir = kivo::paths::appDataDir() + QStringLiteral("/audio/");
    QVERIFY(QFileInfo(audioDir + sessionId + ".m4a").size() > 0);
    QVERIFY(!QFileInfo::exists(audioDir + sessionId + "_trimmed.aac"));
    QVERIFY(!QFileInfo::exists(QDir::temp().absoluteFilePath(sessionId + ".m4a")));
    QCOMPARE(rig.api.server.countOf("PUT", kUploadPath), 1);
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));

    rig.click(QStringLiteral("recorder_done_close_btn"));
    QTRY_VERIFY(rig.controller.isNull());
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));
  }

  void syncFailureAfterPackingIsOwedNotRecoverable_data() {
    QTest::addColumn<ScriptedResponse>("createAnswer");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("errorPart");
    // "pending": retried by the scheduler; "failed": refused, shown on the note.
    QTest::addColumn<QString>("owedStatus");
    QTest::addColumn<bool>("retry");
    QTest::newRow("server error, retryable")
        << ScriptedResponse::apiError(500, QStringLiteral("INTERNAL"),
                                      QStringLiteral("server exploded"), QStringLiteral("req_1"),
                                      true)
        << true << "server exploded"
        << "pending" << true;
    QTest::newRow("server refuses")
        << ScriptedResponse::apiError(402, QStringLiteral("QUOTA_EXCEEDED"),
                                      QStringLiteral("kuota habis"))
        << true << "kuota habis"
        << "failed" << false;
    QTest::newRow("no network") << ScriptedResponse::drop() << true
                                << QString::fromUtf8(failure_ux::kConnectionMessage) << "pending"
                                << true;
    QTest::newRow("no session") << ScriptedResponse::json(201, Json::object()) << false << QString()
                                << "pending" << false;
  }
  void syncFailureAfterPackingIsOwedNotRecoverable() {
    QFETCH(ScriptedResponse, createAnswer);
    QFETCH(bool, signedIn);
    QFETCH(QString, errorPart);
    QFETCH(QString, owedStatus);
    QFETCH(bool, retry);
    RecorderSheetRig rig;
    if (!signedIn) kivo::test::waitFor(rig.api.tokens->clear());
    rig.api.server.always("POST", QStringLiteral("/v1/notes"), createAnswer);
    rig.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.feed(frameEvent(500, 9000), 2));
    const QString sessionId = rig.recorder()->activeSessionId();

    StageLog log;
    log.watch(rig);
    rig.click(QStringLiteral("recorder_stop_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::error, 30000);
    QCOMPARE(log.stages.mid(0, 3),
             (QList<RecorderPipelineStage>{RecorderPipelineStage::trimmingVad,
                                           RecorderPipelineStage::remuxingM4a,
                                           RecorderPipelineStage::syncingCloud}));
    QVERIFY(rig.shown(QStringLiteral("recorder_error_view")));
    const QString shown = rig.text(QStringLiteral("recorder_error_text"));
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown, rig.controller->errorText().value());
    // A processing failure shows the error's own text, with no "Gagal" prefix.
    QVERIFY(!shown.startsWith(QStringLiteral("Gagal")));
    if (!errorPart.isEmpty()) QVERIFY2(shown.contains(errorPart), qPrintable(shown));
    QVERIFY(rig.completions.isEmpty());

    // Packed, so owed to the sync scheduler, which finishes it once the server answers: the
    // sheet says so, and the session is not offered for recovery as well.
    const bool syncsByItself = owedStatus == QLatin1String("pending");
    QCOMPARE(shown.startsWith(SyncDeferredError::kWillSyncMessage + QLatin1Char('\n')),
             syncsByItself);
    // Said calmly when the note syncs by itself; with the mapped title when it was refused.
    QCOMPARE(rig.text(QStringLiteral("recorder_error_heading")),
             syncsByItself ? VoiceRecorderFailureNotice::kWaitingForSyncTitle
                           : QStringLiteral("Terjadi Kesalahan"));
    QCOMPARE(rig.shown(QStringLiteral("recorder_error_title")), !syncsByItself);
    QCOMPARE(rig.shown(QStringLiteral("recorder_retry_btn")), retry);
    for (const QString& raw : {QStringLiteral("Exception"), QStringLiteral("NetworkError"),
                               QStringLiteral("INTERNAL"), QStringLiteral("req_1")}) {
      QVERIFY2(!shown.contains(raw), qPrintable(shown));
    }
    // The steps show how far the road got: packed, the upload not.
    QVERIFY(rig.shown(QStringLiteral("recorder_step_pack")));
    QVERIFY(rig.controller->processingChecklist().isDone(RecorderProcessingStep::packing));
    QVERIFY(!rig.controller->processingChecklist().isDone(RecorderProcessingStep::uploading));
    QVERIFY(!rig.shown(QStringLiteral("recorder_progress")));
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));
    RecordingRecoveryService recovery(rig.db);
    QVERIFY(kivo::test::waitFor(recovery.listRecoverableSessions(kRecorderWs)).isEmpty());
    const QList<LocalPendingUpload> owed = kivo::test::waitFor(rig.db->listPendingUploads());
    QCOMPARE(owed.size(), qsizetype(1));
    QCOMPARE(owed.first().sessionId, std::optional<QString>(sessionId));
    QCOMPARE(owed.first().status, owedStatus);
    QVERIFY(QFileInfo(owed.first().audioPath).isFile());
  }

  // "Coba Lagi" after a failure on the server's side takes the road up where it stopped: the
  // recording is not packed again, an upload that went through is not sent again, and a
  // stage runs again under the idempotency key of its first attempt.
  void retryTakesTheRoadUpWhereItStopped_data() {
    QTest::addColumn<QString>("failingPath");
    QTest::addColumn<int>("creates");
    QTest::addColumn<std::optional<RecorderProcessingStep>>("failedStep");
    QTest::newRow("note not created")
        << QStringLiteral("/v1/notes") << 2 << std::optional(RecorderProcessingStep::uploading);
    QTest::newRow("transcription failed") << kNotePath + QStringLiteral("/transcribe") << 1
                                          << std::optional(RecorderProcessingStep::transcribing);
  }
  void retryTakesTheRoadUpWhereItStopped() {
    QFETCH(QString, failingPath);
    QFETCH(int, creates);
    QFETCH(std::optional<RecorderProcessingStep>, failedStep);
    RecorderSheetRig rig;
    scriptHappyServer(rig.api.server);
    rig.api.server.enqueue("POST", failingPath,
                           ScriptedResponse::apiError(503, QStringLiteral("AI_UPSTREAM_ERROR"),
                                                      QStringLiteral("Terjadi kesalahan API."),
                                                      QStringLiteral("req_9"), true));
    rig.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.feed(frameEvent(500, 9000), 2));
    const QString sessionId = rig.recorder()->activeSessionId();
    rig.click(QStringLiteral("recorder_stop_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::error, 30000);
    // The server sent no words of its own: the code's mapped ones are shown.
    QVERIFY(rig.text(QStringLiteral("recorder_error_text"))
                .endsWith(ErrorUxMapper::defaultMessage(ErrorCode::aiUpstreamError)));
    QVERIFY(rig.controller->failureNotice()->syncsByItself);
    QCOMPARE(rig.controller->processingChecklist().failedStep(), failedStep);
    QCOMPARE(rig.find<QPushButton>(QStringLiteral("recorder_retry_btn"))->text(),
             QStringLiteral("Coba Lagi"));
    const QFileInfo packed(kivo::paths::appDataDir() + "/audio/" + sessionId + ".m4a");
    const QDateTime packedAt = packed.lastModified();
    QTRY_COMPARE(rig.clippedTexts(), QStringList());
    rig.settle();
    KIVO_VERIFY_SCREENSHOT(
        rig.window,
        QStringLiteral("recorder_sync_failed_") + QString::fromLatin1(QTest::currentDataTag())
                                                      .replace(QLatin1Char(' '), QLatin1Char('_')),
        {"recorder_error_view", "recorder_error_heading", "recorder_retry_btn",
         "recorder_step_upload"});

    StageLog log;
    log.watch(rig);
    rig.click(QStringLiteral("recorder_retry_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::completed, 30000);
    QCOMPARE(log.stages.first(), RecorderPipelineStage::syncingCloud);
    QCOMPARE(rig.completions.size(), qsizetype(1));
    QVERIFY(rig.controller->processingChecklist().allDone());
    QCOMPARE(QFileInfo(packed.filePath()).lastModified(), packedAt);
    QCOMPARE(rig.api.server.countOf("POST", "/v1/notes"), creates);
    QCOMPARE(rig.api.server.countOf("PUT", kUploadPath), 1);
    const QList<RecordedRequest> transcribes =
        rig.api.server.requestsTo("POST", kNotePath + "/transcribe");
    const bool transcribedTwice = failedStep == RecorderProcessingStep::transcribing;
    QCOMPARE(transcribes.size(), transcribedTwice ? 2 : 1);
    if (transcribedTwice) {
      QCOMPARE(transcribes.first().header("Idempotency-Key"),
               transcribes.last().header("Idempotency-Key"));
    }
    QCOMPARE(rig.api.server.countOf("POST", kNotePath + "/summarize"), 1);
    QVERIFY(kivo::test::waitFor(rig.db->listPendingUploads()).isEmpty());
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));
  }

  // A failure before the recording is packed (its file cannot be written) leaves the session
  // for recovery; "Coba Lagi" once the disk allows it takes it back and finishes the note,
  // so it is not offered for recovery as well.
  void retryAfterAFailureBeforePacking() {
    RecorderSheetRig rig;
    scriptHappyServer(rig.api.server);
    rig.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.feed(frameEvent(500, 9000), 2));
    const QString sessionId = rig.recorder()->activeSessionId();
    // A folder where the trimmed file must go: not even root writes a file there.
    const QString blocker = kivo::paths::ensureAudioDir() + "/" + sessionId + "_trimmed.aac";
    QVERIFY(QDir().mkpath(blocker));

    rig.click(QStringLiteral("recorder_stop_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::error, 30000);
    QCOMPARE(rig.text(QStringLiteral("recorder_error_title")),
             QString::fromUtf8(failure_ux::kDiskTitle));
    QCOMPARE(rig.text(QStringLiteral("recorder_error_text")),
             QString::fromUtf8(failure_ux::kDiskMessage));
    QVERIFY(!rig.text(QStringLiteral("recorder_error_text")).contains(blocker));
    QTRY_COMPARE(rig.session(sessionId)->status, QStringLiteral("recoverable"));
    QVERIFY(rig.shown(QStringLiteral("recorder_retry_btn")));
    QVERIFY(rig.api.server.requests().isEmpty());

    QVERIFY(QDir(blocker).removeRecursively());
    rig.click(QStringLiteral("recorder_retry_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::completed, 30000);
    QCOMPARE(rig.completions.size(), qsizetype(1));
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));
    RecordingRecoveryService recovery(rig.db);
    QVERIFY(kivo::test::waitFor(recovery.listRecoverableSessions(kRecorderWs)).isEmpty());
    QCOMPARE(rig.api.server.countOf("POST", "/v1/notes"), 1);
  }

  void trimmingKeepsNoFramePacksFromChunks() {
    RecorderSheetRig rig;
    rig.host.frameless = true;
    rig.open();
    QVERIFY(rig.startMicRecording());
    QVERIFY(rig.feed(frameEvent(500, 9000)));
    // A pause seals the first chunk; the second one is sealed by the stop.
    rig.click(QStringLiteral("recorder_pause_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::pausedByInterrupt);
    rig.click(QStringLiteral("recorder_resume_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.feed(frameEvent(500, 9000)));
    const QString sessionId = rig.recorder()->activeSessionId();
    const QString sessionDir = rig.session(sessionId)->directoryPath;
    const QStringList chunks{sessionDir + "/chunk_0000.aac", sessionDir + "/chunk_0001.aac"};

    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^Packing ") +
                                            QRegularExpression::escape(chunks.join(", ")) +
                                            QStringLiteral(" into ")));
    rig.click(QStringLiteral("recorder_stop_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::error, 30000);
    QCOMPARE(QFileInfo(kivo::paths::appDataDir() + "/audio/" + sessionId + "_trimmed.aac").size(),
             0);
    // The packer's own words go to the log; the sheet shows the mapped ones.
    QCOMPARE(rig.text(QStringLiteral("recorder_error_text")),
             ErrorUxMapper::defaultMessage(ErrorCode::unknown));
    QCOMPARE(rig.text(QStringLiteral("recorder_error_title")),
             ErrorUxMapper::mapErrorCode(ErrorCode::unknown).title);
    QVERIFY(!rig.shown(QStringLiteral("recorder_retry_btn")));
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("recoverable"));
    QVERIFY(rig.api.server.requests().isEmpty());
  }

  // Makes the folder read-only one second before a chunk is due to be sealed. The lost time must
  // show on the sheet while recording goes on, and the line must vanish once blocks can be written
  // again.
  void ingestFailureShownAndCleared() {
    RecorderSheetRig rig;
    rig.open();
    QVERIFY(rig.startMicRecording());
    // 29 s: the first chunk seals at 30 s of audio.
    QVERIFY(rig.feed(frameEvent(1000, 4000), 29));
    QVERIFY(!rig.shown(QStringLiteral("recorder_ingest_error")));
    const QString sessionDir = rig.session(rig.recorder()->activeSessionId())->directoryPath;

    const QFile::Permissions writable = QFileInfo(sessionDir).permissions();
    // Without the write bit no file can be created or renamed in the folder, while reading what is
    // there still works.
    QVERIFY(QFile::setPermissions(
        sessionDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    {
      DirectoryPermissionsEnforced enforced;
      if (canCreateFileIn(sessionDir)) {
        // QSKIP returns from the test at once, so the folder gets its write bit back beforehand.
        QFile::setPermissions(sessionDir, writable);
        QSKIP("directory permissions are not enforced for this user");
      }
      // The block that completes the chunk cannot be sealed; the ones after it find no
      // open chunk.
      QVERIFY(rig.feed(frameEvent(1000, 4000)));
      // With the block before it this makes 1000 + 2 x 500 = 2000 ms of lost audio, the figure
      // expected on the error line.
      QVERIFY(rig.feed(frameEvent(500, 4000), 2));
    }
    QVERIFY(QFile::setPermissions(sessionDir, writable));

    QVERIFY(rig.shown(QStringLiteral("recorder_ingest_error")));
    const QString line = rig.text(QStringLiteral("recorder_ingest_error"));
    QVERIFY2(line.endsWith(QStringLiteral(" (2000 ms audio hilang)")), qPrintable(line));
    QCOMPARE(rig.controller->lostAudioMs(), qint64(2000));
    // Lost blocks do not end the recording: the status text and the stage are the same as before
    // the failure.
    QCOMPARE(rig.text(QStringLiteral("recorder_status_text")), QStringLiteral("Merekam Audio..."));
    QCOMPARE(rig.stage(), RecorderPipelineStage::recording);

    // A pause and resume opens a fresh chunk in the now writable folder: blocks are written
    // again and the line goes away.
    rig.click(QStringLiteral("recorder_pause_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::pausedByInterrupt);
    rig.click(QStringLiteral("recorder_resume_btn"));
    QTRY_COMPARE(rig.stage(), RecorderPipelineStage::recording);
    QVERIFY(rig.feed(frameEvent(1000, 4000)));
    QVERIFY(!rig.shown(QStringLiteral("recorder_ingest_error")));
  }
};

KIVO_TEST_MAIN_GUI(VoiceRecorderProcessingTest)
#include "voice_recorder_processing_test.moc"
