// "Selesai & Proses AI" from the sheet down to the server, and what happens to the recording
// when a step fails: the stages in their order, the request the server gets, the error texts,
// a session that stays reachable for recovery, and blocks lost on a failing disk.
#include "recorder_sheet_fixture.h"

#include "core/paths/app_paths.h"
#include "features/recorder/audio_gap_dto.h"
#include "features/recorder/recording_finisher.h"
#include "features/recorder/recording_recovery_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::test;

// Lets a ScriptedResponse be a column of a data-driven test: addColumn and QFETCH keep each cell
// in a QVariant, which needs the type registered. The macro has to stand outside any namespace, so
// the type is spelled with its full path.
Q_DECLARE_METATYPE(kivo::test::ScriptedResponse)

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

// The stage each change settled in, and the progress text shown with it.
struct StageLog {
  QList<RecorderPipelineStage> stages;
  QStringList progressTexts;

  // Called just before the stop click, so the stages of starting, pausing and resuming stay out of
  // the log. The view is the context object of both connections, which ends them when the view is
  // destroyed.
  void watch(RecorderSheetRig& rig) {
    auto* progress = rig.find<QLabel>(QStringLiteral("recorder_progress_text"));
    auto* processingView = rig.find<QWidget>(QStringLiteral("recorder_processing_view"));
    QObject::connect(rig.controller, &VoiceRecorderBottomSheetController::stageChanged, rig.view,
                     [this](RecorderPipelineStage stage) { stages << stage; });
    // Connected after the view's own renderer, so the text is the one on screen.
    QObject::connect(rig.controller, &VoiceRecorderBottomSheetController::changed, rig.view,
                     [this, progress, processingView] {
                       // A text counts while the processing view is the one showing, and when it
                       // differs from the last entry. The changed signal may fire several times
                       // within a stage; this folds those repeats into one line per text.
                       if (processingView->isVisibleTo(processingView->window()) &&
                           (progressTexts.isEmpty() || progressTexts.last() != progress->text())) {
                         progressTexts << progress->text();
                       }
                     });
  }
};

}  // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Q_OBJECT in a .cpp file is why the generated .moc is included at the very end.
class VoiceRecorderProcessingTest final : public QObject {
  Q_OBJECT

private slots:
  void stopAndProcessReachesCompleted_data() {
    QTest::addColumn<bool>("systemAudio");
    QTest::addColumn<QString>("sourceType");
    QTest::newRow("microphone") << false << "mic";
    QTest::newRow("system audio") << true << "desktop_sys";
  }
  // Records two blocks, pauses, resumes and records three more, so the session has a gap to report
  // and 5 x 500 ms = 2500 ms of audio. The stop click then has to carry it through each stage to
  // one finished note.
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
    // Taken before the stop, while the session is still the recorder's active one. The file names,
    // the stored row and the gap list in the request are checked against these two values later.
    const QString sessionId = rig.recorder()->activeSessionId();
    const QString gapsJson = AudioGapDto::encodeList(rig.recorder()->audioGaps());

    StageLog log;
    log.watch(rig);
    rig.click(QStringLiteral("recorder_stop_btn"));
    // Trimming, packing and the upload all lie between the click and this stage, so the wait is 30
    // s instead of the macro's usual 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::completed, 30000);

    QCOMPARE(log.stages, kProcessingRoad);
    QCOMPARE(log.progressTexts, (QStringList{"Memangkas Keheningan (Silero VAD)...",
                                             "Mengonversi Kontainer Audio (Lossless .m4a)...",
                                             "Menyinkronkan ke Cloud & Eksekusi AI Pipeline..."}));
    QCOMPARE(rig.completions.size(), qsizetype(1));
    QCOMPARE(rig.completions.first().deduplicated, false);
    QVERIFY(rig.shown(QStringLiteral("recorder_completed_view")));
    QVERIFY(!rig.shown(QStringLiteral("recorder_processing_view")));
    if (systemAudio) {
      // Meeting mode stops both sides before the session is sealed, the microphone first.
      QVERIFY(rig.host.log.contains(QStringLiteral("stopPerProcessLoopback")));
      // indexOf gives -1 for a missing entry, and -1 would pass the order check that follows. This
      // line rules that out first.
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
    // 2.5 s recorded: the original length rounds up to whole seconds.
    QCOMPARE(body["original_duration_sec"].get<qint64>(), qint64(3));
    // Just a lower bound, unlike the exact 3 s of the original length.
    QVERIFY(body["duration_sec"].get<qint64>() >= 1);
    QCOMPARE(QString::fromStdString(body["audio_gaps_json"].get<std::string>()), gapsJson);
    // The map travels as a JSON text inside a string field, so it has to be parsed a second time
    // before its members can be read.
    const Json offsetMap = Json::parse(body["vad_offset_map_json"].get<std::string>());
    QCOMPARE(offsetMap["version"].get<int>(), 1);
    // Packed into the app data directory, kept there as the note's audio; the trimmed
    // intermediate is removed.
    const QString audioDir = kivo::paths::appDataDir() + QStringLiteral("/audio/");
    // QFileInfo::size() is 0 for a missing file, so this one check covers both that the file
    // exists and that it has content.
    QVERIFY(QFileInfo(audioDir + sessionId + ".m4a").size() > 0);
    QVERIFY(!QFileInfo::exists(audioDir + sessionId + "_trimmed.aac"));
    QVERIFY(!QFileInfo::exists(QDir::temp().absoluteFilePath(sessionId + ".m4a")));
    QCOMPARE(rig.api.server.countOf("PUT", kUploadPath), 1);
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));

    // Closing the finished sheet must leave the stored status alone, so the row is read once more
    // after the controller is gone. Its destruction needs the event loop, hence the wait.
    rig.click(QStringLiteral("recorder_done_close_btn"));
    QTRY_VERIFY(rig.controller.isNull());
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));
  }

  // The rows fail the same step, creating the note, in different ways: two error answers, a
  // dropped connection and a missing sign-in. An empty errorPart means the wording is not
  // compared.
  void syncFailureAfterPackingIsOwedNotRecoverable_data() {
    QTest::addColumn<ScriptedResponse>("createAnswer");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("errorPart");
    // "pending": retried by the scheduler; "failed": refused, shown on the note.
    QTest::addColumn<QString>("owedStatus");
    QTest::newRow("server error, retryable")
        << ScriptedResponse::apiError(500, QStringLiteral("INTERNAL"),
                                      QStringLiteral("server exploded"), QStringLiteral("req_1"),
                                      true)
        << true << "server exploded"
        << "pending";
    QTest::newRow("server refuses")
        << ScriptedResponse::apiError(402, QStringLiteral("QUOTA_EXCEEDED"),
                                      QStringLiteral("kuota habis"))
        << true << "kuota habis"
        << "failed";
    QTest::newRow("no network") << ScriptedResponse::drop() << true << QString() << "pending";
    // The scripted answer is a success, so if this row still ends in the error stage, the cause is
    // the cleared token and not the server.
    QTest::newRow("no session") << ScriptedResponse::json(201, Json::object()) << false
                                << QString() << "pending";
  }
  // Checks the point from which a failure changes hands. Trimming and packing succeed here, so the
  // session row is completed and a pending upload row takes over, even though the sheet ends in
  // the error stage.
  void syncFailureAfterPackingIsOwedNotRecoverable() {
    QFETCH(ScriptedResponse, createAnswer);
    QFETCH(bool, signedIn);
    QFETCH(QString, errorPart);
    QFETCH(QString, owedStatus);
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
    // The first three entries show that the failure came during the sync and not earlier; what
    // follows them is left to the stage check above.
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
    QCOMPARE(shown.startsWith(SyncDeferredError::kWillSyncMessage + QLatin1Char('\n')),
             owedStatus == QLatin1String("pending"));
    // Completed although the sheet shows an error. Were it still recoverable, the same recording
    // could be sent once by recovery and once by the scheduler.
    QCOMPARE(rig.session(sessionId)->status, QStringLiteral("completed"));
    RecordingRecoveryService recovery(rig.db);
    QVERIFY(kivo::test::waitFor(recovery.listRecoverableSessions(kRecorderWs)).isEmpty());
    const QList<LocalPendingUpload> owed = kivo::test::waitFor(rig.db->listPendingUploads());
    QCOMPARE(owed.size(), qsizetype(1));
    QCOMPARE(owed.first().sessionId, std::optional<QString>(sessionId));
    QCOMPARE(owed.first().status, owedStatus);
    // The upload row refers to the packed file by path, so the file has to outlive the failed
    // attempt.
    QVERIFY(QFileInfo(owed.first().audioPath).isFile());
  }

  // With frameless blocks the trimmed file comes out empty, and packing turns to the raw chunks
  // instead. Those hold no ADTS frames either, so packing fails too. The failure lies before the
  // sync, which is why the session stays recoverable and the server sees no request.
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

    // QTest fails the test if this message does not arrive, so the line doubles as the check that
    // both chunks, in order, are what gets packed. It must be set before the click that triggers
    // it. The paths are escaped because a dot would otherwise match any character.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^Packing ") +
                                            QRegularExpression::escape(chunks.join(", ")) +
                                            QStringLiteral(" into ")));
    rig.click(QStringLiteral("recorder_stop_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.stage(), RecorderPipelineStage::error, 30000);
    // Holds for an empty file as well as for one that is not there, since size() is 0 in both
    // cases.
    QCOMPARE(QFileInfo(kivo::paths::appDataDir() + "/audio/" + sessionId + "_trimmed.aac").size(), 0);
    QCOMPARE(rig.text(QStringLiteral("recorder_error_text")),
             QStringLiteral("No valid ADTS frames found in input AAC chunks."));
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
