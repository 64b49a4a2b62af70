// A 15-minute recording reaches "ready" with no command after the first: the dev server,
// with two recognisers, transcribes it for longer than the client's 30-second time-out; the
// stage is retried with its stored key, answered 409 while the server still works on it, and
// finally with the stored answer, all by the scheduler.
#include "sync_resume/sync_resume_fixture.h"

#include "core/sync/note_sync_engine.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace kivo;
using namespace kivo::test;

namespace {

// About 20 s of speech; spoken 45 times with 3 s pauses it lasts about 15 minutes.
const QString kSpeech = QStringLiteral(
    "Good morning everyone. Thank you for joining the planning meeting today. We reviewed the "
    "budget for the next quarter and agreed to send the contract to the customer on Friday. "
    "Please prepare the slides before the review, and remember to book the large room.");
constexpr int kRepeats = 45;
constexpr int kPauseMs = 3000;

}  // namespace

class LongRecordingResumeTest final : public QObject {
  Q_OBJECT

  QString dir_;
  QString adts_;

private slots:
  void initTestCase() {
    dir_ = freshScratchDir(QStringLiteral("long_recording_resume"));
    // Speaking a quarter of an hour takes a while: the fixture is kept in the build tree.
    const QString cacheDir = QStringLiteral(KIVO_FIXTURE_CACHE_DIR);
    QVERIFY(QDir().mkpath(cacheDir));
    const QString cached = cacheDir + QStringLiteral("/speech_%1x%2ms.aac").arg(kRepeats).arg(kPauseMs);
    if (!QFileInfo(cached).isFile() || QFileInfo(cached).size() == 0) {
      QString error;
      const QString made =
          spokenAdts(cached + QStringLiteral(".part"), kSpeech, kRepeats, kPauseMs, &error);
      if (made.isEmpty()) QSKIP(qPrintable(error));
      QVERIFY(QFile::rename(made, cached));
    }
    adts_ = cached;
  }

  void fifteenMinuteRecordingBecomesReadyByItself() {
    const QString data = dir_ + QStringLiteral("/server");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    ResumeDevServer server(data);
    QString error;
    // Two recognisers: transcribing 15 minutes takes a few minutes, well past the client's
    // time-out however fast the machine, without holding the test up for ten.
    QVERIFY2(server.start(0, {}, &error, {QStringLiteral("--transcribe-workers"), QStringLiteral("2")}),
             qPrintable(error));
    ResumeRig rig(server.baseUrl(), access, refresh);
    rig.scheduler->start();

    const QString title = QStringLiteral("Rapat Panjang");
    const QString sessionId = recordSessionWithCli(adts_, title, &error);
    QVERIFY2(!sessionId.isEmpty(), qPrintable(error));
    const RecordingSessionSummary summary = sessionSummary(*rig.db, sessionId, kResumeWorkspace);
    QVERIFY2(summary.totalDurationMs >= 14 * 60 * 1000, qPrintable(QString::number(summary.totalDurationMs)));

    // The one command: the road uploads the note and times out on its transcription.
    std::optional<QString> noteId;
    try {
      const FinishedRecording finished = kivo::test::waitFor(
          finishRecording(rig.services, RecordingFinishRequest::forSession(summary, kResumeWorkspace)),
          std::chrono::minutes(15));
      noteId = finished.noteId;
      QWARN("the first transcription finished within the time-out");
    } catch (const SyncDeferredError& deferred) {
      QVERIFY(deferred.willRetry());
      noteId = deferred.noteId();
    }
    QVERIFY(noteId);

    const auto ready = [&] {
      const std::optional<LocalNoteEntity> note =
          kivo::test::waitFor(rig.db->getLocalNote(*noteId, kResumeWorkspace));
      return note && note->status == QLatin1String("ready") &&
             note->syncStatus == QLatin1String("synced");
    };
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 20 * 60 * 1000);

    const std::optional<LocalSyncQueueItem> transcribe =
        rig.queueItem(*noteId, NoteSyncEngine::kTranscribe);
    QCOMPARE(transcribe->status, QStringLiteral("completed"));
    QVERIFY2(transcribe->attempts > 1, qPrintable(QString::number(transcribe->attempts)));
    const QString transcribePath =
        QStringLiteral("/v1/notes/") + *noteId + QStringLiteral("/transcribe");
    // Asked again while the server still ran it (409), then answered with the stored result.
    const QString log = server.log();
    QVERIFY2(log.contains(QStringLiteral("POST ") + transcribePath + QStringLiteral(" -> 409")),
             qPrintable(log.right(3000)));
    QVERIFY(server.requestCount(QStringLiteral("POST"), transcribePath) > 1);
    QCOMPARE(server.requestCount(QStringLiteral("POST"),
                                 QStringLiteral("/v1/notes/") + *noteId + QStringLiteral("/summarize")),
             1);
  }
};

KIVO_TEST_MAIN_CORE(LongRecordingResumeTest)
#include "long_recording_resume_test.moc"
