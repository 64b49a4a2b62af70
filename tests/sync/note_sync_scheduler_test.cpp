// The sync scheduler's rules against the scripted server and a real store: a refused stage
// stops and is reported, a transport failure backs off and runs again at once when the
// server answers again, and a stage still running on the server is asked again soon with the
// same key.
#include "core/sync/note_sync_scheduler.h"

#include "core/database/local_kivo_database.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QSignalSpy>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kWs = QStringLiteral("ws_a");
const QString kNote = QStringLiteral("n_1");
const QString kNotePath = QStringLiteral("/v1/notes/n_1");

struct SchedulerFixture {
  ApiFixture api;
  QString dir = freshScratchDir(QString::fromLatin1(QTest::currentTestFunction()));
  std::shared_ptr<LocalKivoDatabase> db =
      LocalKivoDatabase::openAt(dir + QStringLiteral("/zivera_local.sqlite"));
  std::shared_ptr<NoteSyncEngine> engine = std::make_shared<NoteSyncEngine>(
      db, std::shared_ptr<KivoApiClient>(api.client.get(), [](KivoApiClient*) {}));
  std::unique_ptr<NoteSyncScheduler> scheduler =
      std::make_unique<NoteSyncScheduler>(engine, PendingAudioRepacker());

  SchedulerFixture() {
    api.signIn();
    ScriptedHttpServer& s = api.server;
    s.always("POST", kNotePath + "/transcribe",
             ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                              {"status", "transcribed"},
                                              {"r2_transcript_key", "tr/n_1.jsonl"},
                                              {"ai_key_source_used", "pool"}}));
    s.always("GET", kNotePath + "/playback-url",
             ScriptedResponse::json(200, Json{{"url", s.url("/files/n_1.jsonl").toStdString()},
                                              {"expires_in_sec", 60},
                                              {"key", "tr/n_1.jsonl"}}));
    s.always("GET", QStringLiteral("/files/n_1.jsonl"), ScriptedResponse::text(200, ""));
    s.always("POST", kNotePath + "/summarize",
             ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                              {"status", "summarized"},
                                              {"summary_text", "Ringkas."},
                                              {"action_items_count", 0},
                                              {"model_used", "m"},
                                              {"ai_key_source_used", "pool"}}));
    s.always("POST", kNotePath + "/embed",
             ScriptedResponse::json(200, Json{{"note_id", "n_1"},
                                              {"status", "ready"},
                                              {"chunks_saved", 1},
                                              {"embedding_dimensions", 8},
                                              {"ai_key_source_used", "pool"}}));
    s.always("GET", kNotePath,
             ScriptedResponse::json(200, Json{{"note",
                                               {{"id", "n_1"},
                                                {"workspace_id", "ws_a"},
                                                {"title", "Rapat"},
                                                {"source_type", "mic"},
                                                {"status", "ready"},
                                                {"duration_sec", 4},
                                                {"original_duration_sec", 4}}}}));
    LocalNoteEntity note;
    note.id = kNote;
    note.workspaceId = kWs;
    note.title = QStringLiteral("Rapat");
    note.sourceType = QStringLiteral("mic");
    note.status = QStringLiteral("uploaded");
    note.syncStatus = NoteSyncEngine::kQueued;
    note.updatedAt = LocalKivoDatabase::_nowIso();
    kivo::test::waitFor(db->upsertLocalNote(note));
    kivo::test::waitFor(engine->_ensureStageQueueItems(kNote, kWs));
  }
  ~SchedulerFixture() {
    scheduler.reset();
    db->closeNow();
  }

  LocalSyncQueueItem item(const QString& stage) {
    return *kivo::test::waitFor(db->getSyncQueueItem(kNote, stage, kWs));
  }
  SyncPassReport pass() { return kivo::test::waitFor(scheduler->runPass()); }
};

}  // namespace

class NoteSyncSchedulerTest final : public QObject {
  Q_OBJECT

private slots:
  // The server refuses summarize: the note is marked failed with the code, the failure is
  // listed for the home, and later passes leave the note alone (the refused stage is not
  // sent again, and embed never runs).
  void refusedStageStopsAndIsReported() {
    SchedulerFixture f;
    f.api.server.always("POST", kNotePath + "/summarize",
                        ScriptedResponse::apiError(402, QStringLiteral("QUOTA_EXCEEDED"),
                                                   QStringLiteral("Kuota habis.")));
    QSignalSpy updated(f.scheduler.get(), &NoteSyncScheduler::noteUpdated);

    const SyncPassReport report = f.pass();
    QCOMPARE(report.outcomes.size(), 1);
    QCOMPARE(report.outcomes.first().state, NoteSyncOutcome::kFailed);
    QCOMPARE(report.outcomes.first().errorCode, std::optional<QString>("QUOTA_EXCEEDED"));
    QVERIFY(updated.count() >= 1);
    QCOMPARE(kivo::test::waitFor(f.db->getLocalNote(kNote, kWs))->syncStatus,
             NoteSyncEngine::kSyncFailed);
    const QList<NoteSyncFailure> failures = kivo::test::waitFor(f.scheduler->failures(kWs));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().noteId, std::optional<QString>(kNote));
    QCOMPARE(failures.first().stage, NoteSyncEngine::kSummarize);
    QCOMPARE(failures.first().errorCode, QStringLiteral("QUOTA_EXCEEDED"));
    QCOMPARE(failures.first().title, QStringLiteral("Rapat"));

    QVERIFY(f.pass().outcomes.isEmpty());
    QCOMPARE(f.api.server.countOf("POST", kNotePath + "/summarize"), 1);
    QCOMPARE(f.api.server.countOf("POST", kNotePath + "/embed"), 0);
    QVERIFY(!f.scheduler->msUntilNextDue());
  }

  // Every stage completed but the detail was never stored (the app closed right after the
  // last stage): the next pass, as after a restart, only fetches and stores the detail.
  void noteWhoseDetailWasNeverStoredIsFinished() {
    SchedulerFixture f;
    kivo::test::waitFor(f.engine->_markAllStagesCompleted(kNote, kWs));
    LocalNoteEntity note = *kivo::test::waitFor(f.db->getLocalNote(kNote, kWs));
    note.syncStatus = NoteSyncEngine::kSyncing;
    kivo::test::waitFor(f.db->upsertLocalNote(note));
    // A synced note with completed stages is not taken up again.
    LocalNoteEntity done = note;
    done.id = QStringLiteral("n_done");
    done.syncStatus = NoteSyncEngine::kSynced;
    kivo::test::waitFor(f.db->upsertLocalNote(done));
    kivo::test::waitFor(f.engine->_ensureStageQueueItems(done.id, kWs));
    kivo::test::waitFor(f.engine->_markAllStagesCompleted(done.id, kWs));

    const SyncPassReport report = f.pass();
    QCOMPARE(report.outcomes.size(), 1);
    QCOMPARE(report.outcomes.first().noteId, std::optional<QString>(kNote));
    QCOMPARE(report.outcomes.first().state, NoteSyncOutcome::kReady);
    const auto stored = kivo::test::waitFor(f.db->getLocalNote(kNote, kWs));
    QCOMPARE(stored->syncStatus, NoteSyncEngine::kSynced);
    QCOMPARE(stored->status, QStringLiteral("ready"));
    for (const char* stage : {"/transcribe", "/summarize", "/embed"}) {
      QCOMPARE(f.api.server.countOf("POST", kNotePath + QString::fromLatin1(stage)), 0);
    }
    QCOMPARE(f.api.server.countOf("GET", kNotePath), 1);
    QVERIFY(f.pass().outcomes.isEmpty());
  }

  // A request that gets no answer in time backs off 2 s (± jitter); nothing runs before then.
  // When another request finds the server again, the note runs at once and completes.
  void transportFailureBacksOffAndResumesWhenTheServerAnswers() {
    SchedulerFixture f;
    f.api.server.enqueue("POST", kNotePath + "/transcribe",
                         ScriptedResponse::json(200, Json::object()).withDelay(3000));
    f.api.client->setRequestTimeoutForTesting(std::chrono::milliseconds(300));
    f.scheduler->start();
    QTRY_COMPARE(f.item(NoteSyncEngine::kTranscribe).status, NoteSyncEngine::kRetryableError);
    f.api.client->setRequestTimeoutForTesting(KivoApiClient::kRequestTimeout);
    QCOMPARE(f.item(NoteSyncEngine::kTranscribe).lastErrorCode,
             std::optional<QString>(NoteSyncEngine::kNetworkErrorCode));
    const std::optional<qint64> wait = f.scheduler->msUntilNextDue();
    QVERIFY(wait && *wait <= 2400);
    QVERIFY(f.api.client->serverUnreachable());
    QVERIFY(f.pass().outcomes.isEmpty());  // not due yet
    QCOMPARE(f.api.server.countOf("POST", kNotePath + "/transcribe"), 1);

    // Any answer means the server is back: everything waiting runs now.
    QSignalSpy passes(f.scheduler.get(), &NoteSyncScheduler::passFinished);
    (void)kivo::test::waitFor(f.api.client->getNoteDetail(kNote, kWs));
    QTRY_COMPARE(kivo::test::waitFor(f.db->getLocalNote(kNote, kWs))->syncStatus,
                 NoteSyncEngine::kSynced);
    const LocalSyncQueueItem transcribe = f.item(NoteSyncEngine::kTranscribe);
    QCOMPARE(transcribe.status, NoteSyncEngine::kCompleted);
    QCOMPARE(transcribe.attempts, qint64(2));
    const QList<RecordedRequest> asked = f.api.server.requestsTo("POST", kNotePath + "/transcribe");
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1].header("Idempotency-Key"), asked[0].header("Idempotency-Key"));
  }

  // 409 IDEMPOTENCY_CONFLICT: the server is still at it. The note is asked again with the same
  // key after the short delay, which does not grow the long back-off.
  void stageStillRunningIsAskedAgainWithTheSameKey() {
    SchedulerFixture f;
    for (int i = 0; i < 2; ++i) {
      f.api.server.enqueue("POST", kNotePath + "/transcribe",
                           ScriptedResponse::apiError(409, QStringLiteral("IDEMPOTENCY_CONFLICT"),
                                                      QStringLiteral("Masih diproses."),
                                                      QStringLiteral("req_c"), true));
    }
    const NoteSyncOutcome outcome =
        kivo::test::waitFor(f.scheduler->syncNoteUntilSettled(kNote, kWs), std::chrono::seconds(30));
    QCOMPARE(outcome.state, NoteSyncOutcome::kReady);
    const QList<RecordedRequest> asked = f.api.server.requestsTo("POST", kNotePath + "/transcribe");
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[2].header("Idempotency-Key"), asked[0].header("Idempotency-Key"));
    QCOMPARE(f.item(NoteSyncEngine::kTranscribe).attempts, qint64(3));
  }
};

KIVO_TEST_MAIN_CORE(NoteSyncSchedulerTest)
#include "note_sync_scheduler_test.moc"
