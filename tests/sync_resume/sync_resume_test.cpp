// Recordings that finish syncing by themselves against a real kivo-devserver: made while the
// server is down, with their packed audio lost before the retry, and synced by the finishing
// road and the scheduler at the same time without any stage sent twice.
#include "sync_resume/sync_resume_fixture.h"

#include "core/crypto/sha256.h"
#include "core/errors/error_text.h"
#include "core/paths/app_paths.h"
#include "core/sync/note_sync_engine.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kSpeech = QStringLiteral(
    "Good morning everyone. Thank you for joining the planning meeting. We will send the "
    "contract to the customer on Friday.");

bool isReady(const std::optional<LocalNoteEntity>& note) {
  return note && note->status == QLatin1String("ready") &&
         note->syncStatus == QLatin1String("synced");
}

// Files ending in `suffix` directly inside `dir`.
QStringList filesEndingIn(const QString& dir, const QString& suffix) {
  return QDir(dir).entryList({QLatin1Char('*') + suffix}, QDir::Files);
}

}  // namespace

class SyncResumeTest final : public QObject {
  Q_OBJECT

  QString dir_;

  // A recording of its own for each test: the same audio twice would be the same note.
  QString speech(int repeats) {
    QString error;
    const QString path = spokenAdts(dir_ + QStringLiteral("/voice_%1.aac").arg(repeats), kSpeech,
                                    repeats, 1500, &error);
    if (path.isEmpty()) qWarning() << error;
    return path;
  }

  // Stops a session's finishing road at the server, which is not there: the error that says
  // the recording is owed.
  std::optional<SyncDeferredError> finishWhileServerIsDown(ResumeRig& rig, const QString& title,
                                                           int repeats) {
    QString error;
    const QString sessionId = recordSessionWithCli(speech(repeats), title, &error);
    if (sessionId.isEmpty()) {
      qWarning() << error;
      return std::nullopt;
    }
    const RecordingSessionSummary summary = sessionSummary(*rig.db, sessionId, kResumeWorkspace);
    try {
      (void)kivo::test::waitFor(finishRecording(rig.services, RecordingFinishRequest::forSession(
                                                                  summary, kResumeWorkspace)),
                                std::chrono::minutes(3));
    } catch (const SyncDeferredError& deferred) {
      return deferred;
    } catch (...) {
      qWarning() << "unexpected failure" << errorText(std::current_exception());
    }
    return std::nullopt;
  }

private slots:
  void initTestCase() {
    dir_ = freshScratchDir(QStringLiteral("sync_resume"));
    QString error;
    if (spokenAdts(dir_ + QStringLiteral("/probe.aac"), kSpeech, 1, 0, &error).isEmpty()) {
      QSKIP(qPrintable(error));
    }
  }

  // The server is down when the recording stops: the road packs it, records the upload as
  // owed and says the note will sync by itself. The server comes back on the same port with
  // the same data, and the started scheduler takes the note to "ready" with no further call.
  void recordingMadeWhileTheServerIsDownSyncsByItself() {
    const QString data = dir_ + QStringLiteral("/server_down");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    const quint16 port = freeLocalPort();
    QVERIFY(port > 0);
    ResumeRig rig(QStringLiteral("http://127.0.0.1:%1").arg(port), access, refresh);
    rig.scheduler->start();

    const QString title = QStringLiteral("Rapat Saat Server Mati");
    const std::optional<SyncDeferredError> deferred = finishWhileServerIsDown(rig, title, 2);
    QVERIFY(deferred);
    QVERIFY(deferred->willRetry());
    QVERIFY2(deferred->toString().startsWith(SyncDeferredError::kWillSyncMessage),
             qPrintable(deferred->toString()));
    // Owed, with its audio in the app data directory (private), nothing in the temporary one.
    const QString m4a = deferred->audioPath();
    const QString audioDir = kivo::paths::appDataDir() + QStringLiteral("/audio");
    QCOMPARE(QFileInfo(m4a).absolutePath(), QDir(audioDir).absolutePath());
    QVERIFY(QFileInfo(m4a).isFile());
    QCOMPARE(QFileInfo(m4a).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QCOMPARE(QFileInfo(audioDir).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeGroup | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QCOMPARE(filesEndingIn(audioDir, QStringLiteral("_trimmed.aac")), QStringList());
    QCOMPARE(filesEndingIn(QDir::tempPath(), QStringLiteral(".m4a")), QStringList());
    const QList<LocalPendingUpload> owed = rig.pendingUploads();
    QCOMPARE(owed.size(), 1);
    QCOMPARE(owed.first().audioPath, m4a);
    QCOMPARE(owed.first().status, QStringLiteral("pending"));
    QVERIFY(owed.first().sessionId.has_value());
    QVERIFY(!rig.noteTitled(title));

    // A moment later the server is back, where it was.
    QTest::qWait(1500);
    ResumeDevServer server(data);
    QString error;
    QVERIFY2(server.start(port, {}, &error), qPrintable(error));

    QTRY_VERIFY_WITH_TIMEOUT(isReady(rig.noteTitled(title)), 180000);
    const LocalNoteEntity note = *rig.noteTitled(title);
    QVERIFY(rig.pendingUploads().isEmpty());
    // The packed file stays as the note's local copy.
    QCOMPARE(note.localAudioPath, std::optional<QString>(m4a));
    QVERIFY(QFileInfo(m4a).isFile());
    for (const QString& stage : NoteSyncEngine::stages()) {
      QCOMPARE(rig.queueItem(note.id, stage)->status, QStringLiteral("completed"));
    }
  }

  // A reboot before the retry: the packed M4A (and anything in the temporary directory) is
  // gone. The retry packs the session's committed chunks again and the note becomes ready.
  void packedAudioLostBeforeTheRetryIsPackedAgain() {
    const QString data = dir_ + QStringLiteral("/server_reboot");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    const quint16 port = freeLocalPort();
    ResumeRig rig(QStringLiteral("http://127.0.0.1:%1").arg(port), access, refresh);

    const QString title = QStringLiteral("Rapat Sebelum Reboot");
    const std::optional<SyncDeferredError> deferred = finishWhileServerIsDown(rig, title, 3);
    QVERIFY(deferred);
    const QString m4a = deferred->audioPath();
    QVERIFY(QFile::remove(m4a));
    const QString temp = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    QVERIFY(!temp.isEmpty());
    QDir(temp).removeRecursively();
    QVERIFY(QDir().mkpath(temp));

    ResumeDevServer server(data);
    QString error;
    QVERIFY2(server.start(port, {}, &error), qPrintable(error));
    // One scheduler run, as the app's start would do it.
    rig.scheduler->start();

    QTRY_VERIFY_WITH_TIMEOUT(isReady(rig.noteTitled(title)), 180000);
    const LocalNoteEntity note = *rig.noteTitled(title);
    QVERIFY(rig.pendingUploads().isEmpty());
    QCOMPARE(note.localAudioPath, std::optional<QString>(m4a));
    QVERIFY(QFileInfo(m4a).isFile());
    // What the server holds is the audio packed again.
    QCOMPARE(note.sourceChecksum,
             std::optional<QString>(kivo::test::waitFor(computeFileSha256Hex(m4a))));
    QCOMPARE(server.requestCount(QStringLiteral("POST"), QStringLiteral("/v1/notes/") + note.id +
                                                             QStringLiteral("/transcribe")),
             1);
  }

  // Without a session to pack from, lost audio is a refusal: the upload is marked failed
  // with its code, and the scheduler leaves it alone.
  void lostAudioWithoutASessionIsRefused() {
    const QString data = dir_ + QStringLiteral("/server_nosession");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    ResumeDevServer server(data);
    QString error;
    QVERIFY2(server.start(0, {}, &error), qPrintable(error));
    ResumeRig rig(server.baseUrl(), access, refresh);
    const std::shared_ptr<NoteSyncEngine> engine = rig.services.syncEngine;
    LocalPendingUpload owed;
    owed.workspaceId = kResumeWorkspace;
    owed.audioPath = kivo::paths::ensureAudioDir() + QStringLiteral("/gone.m4a");
    owed.title = QStringLiteral("Rekaman Hilang");
    owed.sourceType = QStringLiteral("watch");
    const LocalPendingUpload recorded = kivo::test::waitFor(engine->recordPendingUpload(owed));

    const SyncPassReport report = kivo::test::waitFor(rig.scheduler->runPass());
    QCOMPARE(report.outcomes.size(), 1);
    QCOMPARE(report.outcomes.first().state, NoteSyncOutcome::kFailed);
    QCOMPARE(report.outcomes.first().errorCode,
             std::optional<QString>(NoteSyncEngine::kAudioMissingCode));
    const QList<NoteSyncFailure> failures =
        kivo::test::waitFor(rig.scheduler->failures(kResumeWorkspace));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().uploadId, std::optional<QString>(recorded.id));
    QCOMPARE(failures.first().errorCode, NoteSyncEngine::kAudioMissingCode);
    // Not taken up again.
    QVERIFY(kivo::test::waitFor(rig.scheduler->runPass()).outcomes.isEmpty());
    QCOMPARE(server.requestCount(QStringLiteral("POST"), QStringLiteral("/v1/notes")), 0);
  }

  // The finishing road and a scheduler kicked every 50 ms work on the same recording at the
  // same time: the server sees one note creation and one request per stage.
  void finishingRoadAndSchedulerNeverSendAStageTwice() {
    const QString data = dir_ + QStringLiteral("/server_race");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    ResumeDevServer server(data);
    QString error;
    QVERIFY2(server.start(0, {}, &error), qPrintable(error));
    ResumeRig rig(server.baseUrl(), access, refresh);
    rig.scheduler->start();
    const QString sessionId =
        recordSessionWithCli(speech(4), QStringLiteral("Rapat Bersamaan"), &error);
    QVERIFY2(!sessionId.isEmpty(), qPrintable(error));
    const RecordingSessionSummary summary = sessionSummary(*rig.db, sessionId, kResumeWorkspace);

    int passes = 0;
    QObject::connect(rig.scheduler.get(), &NoteSyncScheduler::passFinished,
                     [&passes] { ++passes; });
    QTimer kicker;
    QObject::connect(&kicker, &QTimer::timeout, rig.scheduler.get(), &NoteSyncScheduler::kick);
    kicker.start(50);
    const FinishedRecording finished = kivo::test::waitFor(
        finishRecording(rig.services,
                        RecordingFinishRequest::forSession(summary, kResumeWorkspace)),
        std::chrono::minutes(3));
    kicker.stop();
    QVERIFY(passes > 3);
    QTest::qWait(1000);

    const QString notePath = QStringLiteral("/v1/notes/") + finished.noteId;
    QCOMPARE(server.requestCount(QStringLiteral("POST"), QStringLiteral("/v1/notes")), 1);
    for (const QString& stage : NoteSyncEngine::stages()) {
      QCOMPARE(server.requestCount(QStringLiteral("POST"), notePath + QLatin1Char('/') + stage), 1);
      const std::optional<LocalSyncQueueItem> item = rig.queueItem(finished.noteId, stage);
      QCOMPARE(item->status, QStringLiteral("completed"));
      QCOMPARE(item->attempts, qint64(1));
    }
    QVERIFY(isReady(rig.noteTitled(QStringLiteral("Rapat Bersamaan"))));
    for (const LocalPendingUpload& owed : rig.pendingUploads()) {
      QVERIFY(owed.sessionId != std::optional<QString>(sessionId));
    }
  }

  // kivo-cli stopped the recording and ended before any finishing road took it (as a kill
  // while trimming leaves it): "completed", never handed off. The next start packs it again
  // and syncs it by itself, and a start after that finds nothing left to do.
  void recordingStoppedButNeverHandedOffIsFinishedAtTheNextStart() {
    const QString data = dir_ + QStringLiteral("/server_stranded");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    ResumeDevServer server(data);
    QString error;
    QVERIFY2(server.start(0, {}, &error), qPrintable(error));
    const QString title = QStringLiteral("Rapat Terputus");
    const QString sessionId = recordSessionWithCli(speech(5), title, &error);
    QVERIFY2(!sessionId.isEmpty(), qPrintable(error));
    {
      ResumeRig rig(server.baseUrl(), access, refresh);
      QCOMPARE(kivo::test::waitFor(rig.db->listStrandedSessions()).size(), 1);
      rig.scheduler->start();
      QTRY_VERIFY_WITH_TIMEOUT(isReady(rig.noteTitled(title)), 180000);
      QVERIFY(kivo::test::waitFor(rig.db->listStrandedSessions()).isEmpty());
      for (const LocalPendingUpload& owed : rig.pendingUploads()) {
        QVERIFY2(owed.sessionId != std::optional<QString>(sessionId), qPrintable(owed.id));
        qInfo() << "left owed by an earlier case:" << owed.id << owed.title << owed.status;
      }
      const std::optional<LocalRecordingSessionEntity> session =
          kivo::test::waitFor(rig.db->getRecordingSession(sessionId, kResumeWorkspace));
      QCOMPARE(session->status, QStringLiteral("completed"));
    }
    {
      ResumeRig again(server.baseUrl(), access, refresh);
      const QStringList resumed = kivo::test::waitFor(again.scheduler->resumeStrandedRecordings());
      QVERIFY(resumed.isEmpty());
      const SyncPassReport pass = kivo::test::waitFor(again.scheduler->runPass());
      QVERIFY(pass.outcomes.isEmpty());
    }
    QCOMPARE(server.requestCount(QStringLiteral("POST"), QStringLiteral("/v1/notes")), 1);
  }

  // A stopped recording whose chunks are gone cannot be packed again: it is offered in the
  // recovery banner instead of being tried at every start.
  void strandedRecordingThatCannotBePackedIsOfferedForRecovery() {
    const QString data = dir_ + QStringLiteral("/server_unpackable");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    QString error;
    const QString sessionId =
        recordSessionWithCli(speech(1), QStringLiteral("Rapat Hilang"), &error);
    QVERIFY2(!sessionId.isEmpty(), qPrintable(error));
    ResumeRig rig(QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()), access, refresh);
    const RecordingSessionSummary summary = sessionSummary(*rig.db, sessionId, kResumeWorkspace);
    for (const QString& chunk : summary.chunkPaths) QVERIFY(QFile::remove(chunk));
    QSignalSpy offered(rig.scheduler.get(), &NoteSyncScheduler::recordingOfferedForRecovery);
    const QStringList resumed = kivo::test::waitFor(rig.scheduler->resumeStrandedRecordings());
    QVERIFY(resumed.isEmpty());
    QCOMPARE(offered.size(), 1);
    const std::optional<LocalRecordingSessionEntity> session =
        kivo::test::waitFor(rig.db->getRecordingSession(sessionId, kResumeWorkspace));
    QCOMPARE(session->status, QStringLiteral("recoverable"));
    QVERIFY(kivo::test::waitFor(rig.db->listStrandedSessions()).isEmpty());
  }

  // Three earlier starts began packing the stopped recording and never finished (each was
  // killed, or crashed on its audio): the next start offers it for recovery instead of
  // packing it yet again, and leaves its chunks as they are.
  void recordingWhosePackingNeverFinishesIsOfferedAfterThreeStarts() {
    const QString data = dir_ + QStringLiteral("/server_poison");
    QString access;
    QString refresh;
    QVERIFY(mintSession(data, kResumeWorkspace, &access, &refresh));
    QString error;
    const QString sessionId =
        recordSessionWithCli(speech(1), QStringLiteral("Rapat Macet"), &error);
    QVERIFY2(!sessionId.isEmpty(), qPrintable(error));
    ResumeRig rig(QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()), access, refresh);
    QCOMPARE(kivo::test::waitFor(
                 rig.db->countRecordingResumeAttempt(QStringLiteral("no-such"), kResumeWorkspace)),
             qint64(0));
    for (qint64 start = 1; start <= NoteSyncScheduler::kMaxRecordingResumeAttempts; ++start) {
      QCOMPARE(
          kivo::test::waitFor(rig.db->countRecordingResumeAttempt(sessionId, kResumeWorkspace)),
          start);
    }
    const RecordingSessionSummary summary = sessionSummary(*rig.db, sessionId, kResumeWorkspace);
    QSignalSpy offered(rig.scheduler.get(), &NoteSyncScheduler::recordingOfferedForRecovery);
    QVERIFY(kivo::test::waitFor(rig.scheduler->resumeStrandedRecordings()).isEmpty());
    QCOMPARE(offered.size(), 1);
    const std::optional<LocalRecordingSessionEntity> session =
        kivo::test::waitFor(rig.db->getRecordingSession(sessionId, kResumeWorkspace));
    QCOMPARE(session->status, QStringLiteral("recoverable"));
    QVERIFY(!summary.chunkPaths.isEmpty());
    for (const QString& chunk : summary.chunkPaths)
      QVERIFY2(QFile::exists(chunk), qPrintable(chunk));
    for (const LocalPendingUpload& owed : rig.pendingUploads()) {
      QVERIFY(owed.sessionId != std::optional<QString>(sessionId));
    }
  }
};

KIVO_TEST_MAIN_CORE(SyncResumeTest)
#include "sync_resume_test.moc"
