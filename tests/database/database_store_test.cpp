// Notes, recording sessions, chunks and the sync queue; the workspace guard; the worker.

#include "core/database/database_executor.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "database_test_support.h"
#include "test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include <functional>
#include <map>

using namespace kivo;
using namespace kivo::test;

namespace {

// Home workspace of the fixtures. Tests that need a foreign tenant pass another id, such as ws_b
// or ws_other, and expect no access to rows stored under this one.
const QString kWs = QStringLiteral("ws_personal");

QString nowIsoText() {
  return LocalKivoDatabase::_nowIso();
}

// A first attempt for note n1 at stage transcribe, with attempts and lastErrorCode left at their
// defaults. The queue test changes copies of it and looks the row up by note, stage and workspace.
LocalSyncQueueItem sampleQueueItem() {
  LocalSyncQueueItem item;
  item.id = QStringLiteral("sq_n1_transcribe");
  item.workspaceId = kWs;
  item.noteId = QStringLiteral("n1");
  item.stage = QStringLiteral("transcribe");
  item.idempotencyKey = QStringLiteral("idem-1");
  item.payloadJson = QStringLiteral("{\"language\":\"id\"}");
  item.status = QStringLiteral("pending");
  item.updatedAt = QStringLiteral("2026-12-17T10:00:00.000Z");
  return item;
}

using Operation = std::function<void(LocalKivoDatabase&, const QString& workspaceId)>;

// One call of every operation, with the given workspace id.
const std::map<QString, Operation>& everyOperation() {
  static const std::map<QString, Operation> operations{
      {"upsertLocalNote",
       [](LocalKivoDatabase& db, const QString& ws) {
         kivo::test::waitFor(db.upsertLocalNote(sampleNote(QStringLiteral("n1"), ws)));
       }},
      {"getLocalNote",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.getLocalNote(QStringLiteral("n1"), ws));
       }},
      {"listLocalNotes",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.listLocalNotes(ws));
       }},
      {"updateLocalNoteFolder",
       [](LocalKivoDatabase& db, const QString& ws) {
         kivo::test::waitFor(db.updateLocalNoteFolder(std::nullopt, QStringLiteral("n1"), ws));
       }},
      {"createRecordingSession",
       [](LocalKivoDatabase& db, const QString& ws) {
         kivo::test::waitFor(db.createRecordingSession(sampleSession(
             QStringLiteral("rec_1"), ws, QStringLiteral("recording"), nowIsoText())));
       }},
      {"updateRecordingSessionStatus",
       [](LocalKivoDatabase& db, const QString& ws) {
         kivo::test::waitFor(db.updateRecordingSessionStatus(QStringLiteral("rec_1"),
                                                             QStringLiteral("completed"), ws));
       }},
      {"getRecordingSession",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.getRecordingSession(QStringLiteral("rec_1"), ws));
       }},
      {"listSessionsByStatuses",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.listSessionsByStatuses({QStringLiteral("recording")}, ws));
       }},
      {"listSessionsByStatuses (no statuses)",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.listSessionsByStatuses({}, ws));
       }},
      {"commitRecordingChunk",
       [](LocalKivoDatabase& db, const QString& ws) {
         kivo::test::waitFor(db.commitRecordingChunk(sampleChunk(QStringLiteral("rec_1"), ws, 0)));
       }},
      {"getCommittedChunks",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.getCommittedChunks(QStringLiteral("rec_1"), ws));
       }},
      {"upsertSyncQueueItem",
       [](LocalKivoDatabase& db, const QString& ws) {
         LocalSyncQueueItem item = sampleQueueItem();
         item.workspaceId = ws;
         kivo::test::waitFor(db.upsertSyncQueueItem(item));
       }},
      {"getSyncQueueItem",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(
             db.getSyncQueueItem(QStringLiteral("n1"), QStringLiteral("embed"), ws));
       }},
      {"indexTranscriptJsonl",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.indexTranscriptJsonl(QString(), QStringLiteral("n1"), ws));
       }},
      {"searchTranscriptOffline (operators only)",
       [](LocalKivoDatabase& db, const QString& ws) {
         (void)kivo::test::waitFor(db.searchTranscriptOffline(QStringLiteral("AND OR"), ws));
       }},
  };
  return operations;
}

// Reads the stored columns through the raw connection, so the result doesn't depend on the entity
// mapping. A new session gives "recording|0|[]", and an unknown id gives an empty string because
// value(0) falls back to an empty list.
QString sessionColumns(RawSqlite& raw, const QString& sessionId) {
  return raw
      .rows(QStringLiteral("SELECT status, total_recorded_ms, audio_gaps_json "
                           "FROM local_recording_sessions WHERE session_id = '%1'")
                .arg(sessionId))
      .value(0)
      .join(QLatin1Char('|'));
}

}  // namespace

class DatabaseStoreTest final : public QObject {
  Q_OBJECT

  std::shared_ptr<LocalKivoDatabase> m_db;

private slots:
  // The name includes the data tag, which gives each row of a data-driven test a directory of its
  // own.
  void init() { m_db = freshDatabase(currentTestName()); }
  void cleanup() { m_db.reset(); }

  // Makes two rows per entry of everyOperation, so an operation added to that map is tested with
  // both ids without further changes here. The spaces row shows that a check for an empty string
  // alone is not enough.
  void blankWorkspaceIsRejectedBeforeAnySql_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("workspaceId");
    for (const auto& [name, call] : everyOperation()) {
      QTest::addRow("%s, empty", qPrintable(name)) << name << QString();
      QTest::addRow("%s, spaces", qPrintable(name)) << name << QStringLiteral("   ");
    }
  }

  // The guard has to come before any shortcut in an operation. An empty status list, for example,
  // returns an empty result without a statement for a valid workspace, yet must still be refused
  // for a blank one.
  void blankWorkspaceIsRejectedBeforeAnySql() {
    QFETCH(QString, operation);
    QFETCH(QString, workspaceId);
    // The coroutine's exception comes out of waitFor and is caught here. If nothing is thrown,
    // error is empty and the next check fails before it is dereferenced.
    const auto error =
        captureError<KivoApiException>([&] { everyOperation().at(operation)(*m_db, workspaceId); });
    QVERIFY(error);
    QCOMPARE(error->code(), ErrorCode::tenantMismatch);
    QCOMPARE(error->status(), 403);
    QCOMPARE(error->message(),
             QStringLiteral("Parameter workspace_id wajib disertakan untuk isolasi tenant."));
    QCOMPARE(error->requestId(), QStringLiteral("local_db"));
    // A blank workspace id is a caller's mistake, so repeating the same call can't succeed.
    QVERIFY(!error->retryable());
    // Not even the open ran: the file would exist after any statement.
    QVERIFY(!QFile::exists(m_db->path()));
  }

  // Only the first row collides. SQLite treats NULLs as distinct in a unique index, so any number
  // of notes without a checksum can share a workspace, and the same checksum in ws_a and ws_b is
  // no conflict.
  void checksumIsUniqueWithinAWorkspace_data() {
    QTest::addColumn<QString>("secondWorkspace");
    QTest::addColumn<bool>("withChecksums");
    QTest::addColumn<bool>("secondFails");
    QTest::newRow("same checksum, same workspace") << "ws_a" << true << true;
    QTest::newRow("NULL checksums, same workspace") << "ws_a" << false << false;
    QTest::newRow("same checksum, other workspace") << "ws_b" << true << false;
  }

  void checksumIsUniqueWithinAWorkspace() {
    QFETCH(QString, secondWorkspace);
    QFETCH(bool, withChecksums);
    QFETCH(bool, secondFails);
    auto first = sampleNote(QStringLiteral("n1"), QStringLiteral("ws_a"));
    auto second = sampleNote(QStringLiteral("n2"), secondWorkspace);
    first.sourceChecksum = second.sourceChecksum =
        withChecksums ? std::optional<QString>(QStringLiteral("ab12")) : std::nullopt;
    kivo::test::waitFor(m_db->upsertLocalNote(first));
    const auto error = captureError<DatabaseException>(
        [&] { kivo::test::waitFor(m_db->upsertLocalNote(second)); });
    QCOMPARE(bool(error), secondFails);
    if (error) QCOMPARE(error->sqliteCode(), SQLITE_CONSTRAINT_UNIQUE);
    QCOMPARE(
        kivo::test::waitFor(m_db->getLocalNote(QStringLiteral("n2"), secondWorkspace)).has_value(),
        !secondFails);
  }

  // An upsert treats NULL as "not supplied" and keeps what is stored. The consequence for callers
  // is that it can't clear a nullable column; moving a note to the root folder goes through
  // updateLocalNoteFolder instead.
  void upsertKeepsStoredValuesForNullColumns() {
    const LocalNoteEntity stored = sampleNote(QStringLiteral("n1"), kWs);
    kivo::test::waitFor(m_db->upsertLocalNote(stored));

    LocalNoteEntity partial;  // every nullable column NULL
    partial.id = QStringLiteral("n1");
    partial.workspaceId = kWs;
    // Each value from here on differs from the one in sampleNote, 10 against 540 seconds for
    // instance, so a column the upsert failed to write would show in the comparison.
    partial.title = QStringLiteral("Judul baru");
    partial.sourceType = QStringLiteral("upload");
    partial.status = QStringLiteral("processing");
    partial.durationSec = 10;
    partial.originalDurationSec = 12;
    partial.syncStatus = QStringLiteral("queued");
    partial.updatedAt = QStringLiteral("2026-12-18T08:00:00.000Z");
    kivo::test::waitFor(m_db->upsertLocalNote(partial));

    LocalNoteEntity expected = stored;  // the nine nullable columns stay
    expected.title = partial.title;
    expected.sourceType = partial.sourceType;
    expected.status = partial.status;
    expected.durationSec = partial.durationSec;
    expected.originalDurationSec = partial.originalDurationSec;
    expected.syncStatus = partial.syncStatus;
    expected.updatedAt = partial.updatedAt;
    QCOMPARE(kivo::test::waitFor(m_db->getLocalNote(QStringLiteral("n1"), kWs)), expected);

    // Sets a single nullable column. The summary is replaced and the other eight still keep their
    // first values, so the choice is made per column and not per row.
    LocalNoteEntity replacing = partial;
    replacing.summaryText = QStringLiteral("Ringkasan baru");
    kivo::test::waitFor(m_db->upsertLocalNote(replacing));
    expected.summaryText = replacing.summaryText;
    QCOMPARE(kivo::test::waitFor(m_db->getLocalNote(QStringLiteral("n1"), kWs)), expected);
  }

  // The 105 notes get strictly rising timestamps, so with the newest first and a limit of 100 the
  // list runs from n104 down to n5, and n0 to n4 drop out.
  void notesAreListedPerWorkspaceNewestFirstUpToHundred() {
    for (int i = 0; i < 105; ++i) {
      auto note = sampleNote(QStringLiteral("n%1").arg(i), kWs);
      note.updatedAt =
          QStringLiteral("2026-12-17T10:%1:00.000Z").arg(i % 60, 2, 10, QLatin1Char('0'));
      // Characters 11 and 12 hold the hour. Note n59 gets 10:59, n60 gets 11:00 and n104 gets
      // 11:44; without the carry into the hour, n60 would share its time with n0 and the order
      // would be ambiguous.
      note.updatedAt.replace(11, 2, QStringLiteral("%1").arg(10 + i / 60));
      kivo::test::waitFor(m_db->upsertLocalNote(note));
    }
    kivo::test::waitFor(
        m_db->upsertLocalNote(sampleNote(QStringLiteral("other"), QStringLiteral("ws_b"))));

    const auto notes = kivo::test::waitFor(m_db->listLocalNotes(kWs));
    QCOMPARE(notes.size(), 100);
    QCOMPARE(notes.first().id, QStringLiteral("n104"));
    QCOMPARE(notes.last().id, QStringLiteral("n5"));
    // The timestamps are fixed-width ISO text in UTC, so comparing them as strings gives the same
    // order as comparing the times. The comparison can be strict because no two of them are equal.
    for (qsizetype i = 1; i < notes.size(); ++i)
      QVERIFY(notes[i - 1].updatedAt > notes[i].updatedAt);
    QVERIFY(!kivo::test::waitFor(m_db->getLocalNote(QStringLiteral("other"), kWs)).has_value());
  }

  // Here a null folder is written as NULL, the opposite of upsertLocalNote, where null keeps the
  // stored folder. The update matches on both workspace and note id, and matching no row is not an
  // error.
  void folderMoveWritesNullForTheRootAndStaysInItsWorkspace() {
    auto note = sampleNote(QStringLiteral("n1"), kWs);
    note.folderId = QStringLiteral("fd_a");
    kivo::test::waitFor(m_db->upsertLocalNote(note));
    auto twin = sampleNote(QStringLiteral("n1b"), QStringLiteral("ws_b"));
    twin.folderId = QStringLiteral("fd_a");
    kivo::test::waitFor(m_db->upsertLocalNote(twin));
    // value() throws when the note is missing, so a lost row can't pass for a note in the root
    // folder.
    const auto folderOf = [this](const QString& id, const QString& ws) {
      return kivo::test::waitFor(m_db->getLocalNote(id, ws)).value().folderId;
    };

    kivo::test::waitFor(
        m_db->updateLocalNoteFolder(QStringLiteral("fd_b"), QStringLiteral("n1"), kWs));
    QCOMPARE(folderOf(QStringLiteral("n1"), kWs), std::optional<QString>(QStringLiteral("fd_b")));
    kivo::test::waitFor(m_db->updateLocalNoteFolder(std::nullopt, QStringLiteral("n1"), kWs));
    QCOMPARE(folderOf(QStringLiteral("n1"), kWs), std::nullopt);
    // Another workspace's note with the same id, and a note the store lacks, stay untouched.
    kivo::test::waitFor(
        m_db->updateLocalNoteFolder(std::nullopt, QStringLiteral("n1b"), QStringLiteral("ws_c")));
    kivo::test::waitFor(m_db->updateLocalNoteFolder(std::nullopt, QStringLiteral("nx"), kWs));
    QCOMPARE(folderOf(QStringLiteral("n1b"), QStringLiteral("ws_b")),
             std::optional<QString>(QStringLiteral("fd_a")));
    // The move is a plain update: it must not create the note it failed to find.
    QVERIFY(!kivo::test::waitFor(m_db->getLocalNote(QStringLiteral("nx"), kWs)).has_value());
  }

  // Creating a session is a strict insert, unlike notes, chunks and queue items, which are
  // upserted. A reused session id throws and the first row stays readable.
  void duplicateSessionIdFails() {
    const auto session = sampleSession(QStringLiteral("rec_1"), kWs, QStringLiteral("recording"),
                                       QStringLiteral("2026-12-17T09:00:00.000Z"));
    kivo::test::waitFor(m_db->createRecordingSession(session));
    const auto error = captureError<DatabaseException>(
        [&] { kivo::test::waitFor(m_db->createRecordingSession(session)); });
    QVERIFY(error);
    QCOMPARE(error->sqliteCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
    QCOMPARE(kivo::test::waitFor(m_db->getRecordingSession(QStringLiteral("rec_1"), kWs)), session);
  }

  // The two optional columns give four statement shapes. Status is ?1 in all of them, the optional
  // values follow, and updated_at, workspace and session id close the list, so each optional value
  // pushes those three up by one: updated_at is ?2 with neither, ?3 with one and ?4 with both.
  void statusUpdateNumbersItsParameters_data() {
    QTest::addColumn<std::optional<qint64>>("total");
    QTest::addColumn<std::optional<QString>>("gaps");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("valueCount");
    const QString prefix = QStringLiteral("UPDATE local_recording_sessions SET status = ?1");
    QTest::newRow("neither") << std::optional<qint64>() << std::optional<QString>()
                             << prefix +
                                    ", updated_at = ?2 WHERE workspace_id = ?3 AND session_id = ?4"
                             << 4;
    QTest::newRow("total only") << std::optional<qint64>(90000) << std::optional<QString>()
                                << prefix +
                                       ", total_recorded_ms = ?2, updated_at = ?3 WHERE "
                                       "workspace_id = ?4 AND session_id = ?5"
                                << 5;
    QTest::newRow("gaps only")
        << std::optional<qint64>() << std::optional<QString>("[{}]")
        << prefix +
               ", audio_gaps_json = ?2, updated_at = ?3 WHERE workspace_id = ?4 AND session_id = ?5"
        << 5;
    QTest::newRow("both") << std::optional<qint64>(90000) << std::optional<QString>("[{}]")
                          << prefix +
                                 ", total_recorded_ms = ?2, audio_gaps_json = ?3, updated_at = ?4 "
                                 "WHERE workspace_id = ?5 AND session_id = ?6"
                          << 6;
  }

  void statusUpdateNumbersItsParameters() {
    QFETCH(std::optional<qint64>, total);
    QFETCH(std::optional<QString>, gaps);
    QFETCH(QString, sql);
    QFETCH(int, valueCount);
    const QString now = QStringLiteral("2026-12-17T18:50:55.123Z");
    const SqlStatement statement = LocalKivoDatabase::sessionStatusUpdateStatement(
        QStringLiteral("rec_1"), QStringLiteral("completed"), kWs, total, gaps, now);
    QCOMPARE(QString::fromStdString(statement.sql), sql);

    QList<SqlValue> expected{QStringLiteral("completed")};
    if (total) expected.append(*total);
    if (gaps) expected.append(*gaps);
    expected << now << kWs << QStringLiteral("rec_1");
    QCOMPARE(expected.size(), valueCount);
    QVERIFY(statement.values == expected);

    // And against the file: each value lands in its column, nothing else moves.
    kivo::test::waitFor(m_db->createRecordingSession(
        sampleSession(QStringLiteral("rec_1"), kWs, QStringLiteral("recording"),
                      QStringLiteral("2000-01-01T00:00:00.000Z"))));
    kivo::test::waitFor(m_db->updateRecordingSessionStatus(
        QStringLiteral("rec_1"), QStringLiteral("completed"), kWs, total, gaps));
    const auto session =
        kivo::test::waitFor(m_db->getRecordingSession(QStringLiteral("rec_1"), kWs));
    QVERIFY(session);
    QCOMPARE(session->status, QStringLiteral("completed"));
    QCOMPARE(session->totalRecordedMs, total.value_or(0));
    QCOMPARE(session->audioGapsJson, gaps.value_or(QStringLiteral("[]")));
    QVERIFY(session->updatedAt > QStringLiteral("2000-01-01T00:00:00.000Z"));
    QVERIFY2(
        QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"))
            .match(session->updatedAt)
            .hasMatch(),
        qPrintable(session->updatedAt));
  }

  void statusUpdateTouchesOnlyItsWorkspaceAndMissingSessionsQuietly() {
    kivo::test::waitFor(m_db->createRecordingSession(
        sampleSession(QStringLiteral("rec_1"), kWs, QStringLiteral("recording"),
                      QStringLiteral("2026-12-17T09:00:00.000Z"))));
    kivo::test::waitFor(m_db->updateRecordingSessionStatus(
        QStringLiteral("rec_1"), QStringLiteral("failed"), QStringLiteral("ws_other"), 5));
    kivo::test::waitFor(m_db->updateRecordingSessionStatus(QStringLiteral("rec_missing"),
                                                           QStringLiteral("failed"), kWs));
    RawSqlite raw(m_db->path());
    QCOMPARE(sessionColumns(raw, QStringLiteral("rec_1")), QStringLiteral("recording|0|[]"));
    QCOMPARE(raw.integer(QStringLiteral("SELECT count(*) FROM local_recording_sessions")),
             qint64(1));
  }

  // Covers the empty list, the status filter, the workspace filter and the order by updatedAt.
  void sessionsByStatusesFilterAndSortNewestFirst() {
    // Has to run before any session is created, because the next check relies on the database file
    // not existing yet.
    QVERIFY(kivo::test::waitFor(m_db->listSessionsByStatuses({}, kWs)).isEmpty());
    QVERIFY(!QFile::exists(m_db->path()));  // no statement ran for the empty list

    // Listed out of time order on purpose. rec_d is the newest and has a wanted status, so it
    // would come first if the workspace filter were missing.
    const QList<LocalRecordingSessionEntity> sessions{
        sampleSession("rec_a", kWs, "recording", "2026-12-17T10:00:00.000Z"),
        sampleSession("rec_b", kWs, "interrupted", "2026-12-17T11:00:00.000Z"),
        sampleSession("rec_c", kWs, "completed", "2026-12-17T12:00:00.000Z"),
        sampleSession("rec_d", "ws_other", "recording", "2026-12-17T13:00:00.000Z"),
        sampleSession("rec_e", kWs, "recording", "2026-12-17T09:00:00.000Z"),
    };
    for (const auto& session : sessions) kivo::test::waitFor(m_db->createRecordingSession(session));

    const auto found = kivo::test::waitFor(m_db->listSessionsByStatuses(
        {QStringLiteral("recording"), QStringLiteral("interrupted")}, kWs));
    // rec_b at 11:00, rec_a at 10:00 and rec_e at 09:00. rec_c falls out by status and rec_d by
    // workspace.
    QCOMPARE(found, (QList{sessions[1], sessions[0], sessions[4]}));
    QCOMPARE(kivo::test::waitFor(m_db->listSessionsByStatuses({QStringLiteral("completed")}, kWs)),
             QList{sessions[2]});
  }

  // A stopped session is stranded until its audio is handed off: by an owed upload of the
  // session (in the same write) or by an explicit mark; the first mark's time stays.
  void stoppedSessionIsStrandedUntilHandedOff() {
    const QList<LocalRecordingSessionEntity> sessions{
        sampleSession("rec_a", kWs, "completed", "2026-12-17T10:00:00.000Z"),
        sampleSession("rec_b", kWs, "completed", "2026-12-17T11:00:00.000Z"),
        sampleSession("rec_c", "ws_other", "completed", "2026-12-17T09:00:00.000Z"),
        sampleSession("rec_d", kWs, "recording", "2026-12-17T08:00:00.000Z"),
    };
    for (const auto& session : sessions) kivo::test::waitFor(m_db->createRecordingSession(session));
    QCOMPARE(kivo::test::waitFor(m_db->listStrandedSessions()),
             (QList{sessions[2], sessions[0], sessions[1]}));
    QCOMPARE(kivo::test::waitFor(m_db->listStrandedSessions(kWs)),
             (QList{sessions[0], sessions[1]}));

    LocalPendingUpload owed;
    owed.id = QStringLiteral("up_1");
    owed.workspaceId = kWs;
    owed.sessionId = QStringLiteral("rec_a");
    owed.audioPath = QStringLiteral("/audio/rec_a.m4a");
    owed.title = QStringLiteral("A");
    owed.sourceType = QStringLiteral("mic");
    owed.status = QStringLiteral("pending");
    owed.createdAt = QStringLiteral("2026-12-17T12:00:00.000Z");
    owed.updatedAt = owed.createdAt;
    kivo::test::waitFor(m_db->upsertPendingUpload(owed));
    // Deleting the owed row once the server holds the audio keeps the session handed off.
    kivo::test::waitFor(m_db->deletePendingUpload(owed.id, kWs));
    kivo::test::waitFor(
        m_db->markRecordingSessionHandedOff(QStringLiteral("rec_c"), QStringLiteral("ws_other")));
    QCOMPARE(kivo::test::waitFor(m_db->listStrandedSessions()), QList{sessions[1]});

    // An upload in another workspace does not hand off a session of this one.
    owed.id = QStringLiteral("up_2");
    owed.workspaceId = QStringLiteral("ws_other");
    owed.sessionId = QStringLiteral("rec_b");
    kivo::test::waitFor(m_db->upsertPendingUpload(owed));
    QCOMPARE(kivo::test::waitFor(m_db->listStrandedSessions()), QList{sessions[1]});
  }

  void recommittedChunkKeepsIdentityAndOnlyCommittedAreListed() {
    const QString session = QStringLiteral("rec_1");
    auto chunk0 = sampleChunk(session, kWs, 0);
    auto chunk1 = sampleChunk(session, kWs, 1);
    auto chunk2 = sampleChunk(session, kWs, 2);
    chunk2.isCommitted = false;
    for (const auto& chunk : {chunk2, chunk1, chunk0})
      kivo::test::waitFor(m_db->commitRecordingChunk(chunk));
    QCOMPARE(kivo::test::waitFor(m_db->getCommittedChunks(session, kWs)), (QList{chunk0, chunk1}));

    auto rewritten = chunk1;
    rewritten.id = QStringLiteral("other_id");
    rewritten.workspaceId = kWs;
    rewritten.createdAt = QStringLiteral("2026-12-18T00:00:00.000Z");
    rewritten.aacPath = QStringLiteral("/elsewhere/chunk_0001.aac");
    rewritten.durationMs = 1234;
    rewritten.byteLength = 99;
    rewritten.frameCount = 57;
    kivo::test::waitFor(m_db->commitRecordingChunk(rewritten));
    auto expected1 = rewritten;
    expected1.id = chunk1.id;
    expected1.createdAt = chunk1.createdAt;
    QCOMPARE(kivo::test::waitFor(m_db->getCommittedChunks(session, kWs)),
             (QList{chunk0, expected1}));

    chunk2.isCommitted = true;
    kivo::test::waitFor(m_db->commitRecordingChunk(chunk2));
    QCOMPARE(kivo::test::waitFor(m_db->getCommittedChunks(session, kWs)).size(), 3);
    QVERIFY(kivo::test::waitFor(m_db->getCommittedChunks(session, QStringLiteral("ws_other")))
                .isEmpty());
    RawSqlite raw(m_db->path());
    QCOMPARE(raw.column(QStringLiteral("SELECT DISTINCT is_committed FROM local_recording_chunks")),
             QStringList{"1"});
  }

  // Calls fromRow directly, so the result depends on the mapping alone and not on how
  // getCommittedChunks filters the flag.
  void anyNonZeroCommitFlagReadsAsCommitted() {
    kivo::test::waitFor(m_db->commitRecordingChunk(sampleChunk(QStringLiteral("rec_1"), kWs, 0)));
    // The temporary closes its connection at the end of the statement, before the store's worker
    // reads the row.
    RawSqlite(m_db->path())
        .exec(QStringLiteral("UPDATE local_recording_chunks SET is_committed = 5"));
    // The lambda runs on the worker with the store's own connection. Dereferencing queryOne needs
    // a row to exist, which the commit above provides.
    const auto chunk = kivo::test::waitFor(m_db->executor()->submit([](SqliteConnection& db) {
      return LocalRecordingChunkEntity::fromRow(
          *db.queryOne("SELECT * FROM local_recording_chunks"));
    }));
    QVERIFY(chunk.isCommitted);
  }

  // There is one row per workspace, note and stage. A retry updates its state but keeps the first
  // idempotency key, so repeated attempts at one stage go on sharing a key.
  void syncQueueUpsertKeepsIdAndIdempotencyKey() {
    const LocalSyncQueueItem first = sampleQueueItem();
    kivo::test::waitFor(m_db->upsertSyncQueueItem(first));

    LocalSyncQueueItem retry = first;
    retry.id = QStringLiteral("sq_other");
    retry.idempotencyKey = QStringLiteral("idem-2");
    retry.payloadJson = QStringLiteral("{\"language\":\"en\"}");
    retry.status = QStringLiteral("retryable_error");
    retry.attempts = 1;
    retry.lastErrorCode = QStringLiteral("NETWORK_ERROR");
    retry.updatedAt = QStringLiteral("2026-12-17T10:05:00.000Z");
    kivo::test::waitFor(m_db->upsertSyncQueueItem(retry));

    LocalSyncQueueItem expected = retry;
    expected.id = first.id;
    expected.idempotencyKey = first.idempotencyKey;
    const auto read = [&] {
      return kivo::test::waitFor(
          m_db->getSyncQueueItem(QStringLiteral("n1"), QStringLiteral("transcribe"), kWs));
    };
    QCOMPARE(read(), expected);

    // retry still carries sq_other and idem-2, so this second upsert must discard them again.
    retry.status = QStringLiteral("completed");
    retry.lastErrorCode.reset();  // the error code, unlike the key, can be cleared
    kivo::test::waitFor(m_db->upsertSyncQueueItem(retry));
    expected.status = retry.status;
    expected.lastErrorCode.reset();
    QCOMPARE(read(), expected);
    QVERIFY(!kivo::test::waitFor(m_db->getSyncQueueItem(
        QStringLiteral("n1"), QStringLiteral("transcribe"), QStringLiteral("ws_other"))));
  }

  // A statement run row after row: a failed run leaves it reset and usable, an empty text
  // stays text (not NULL), and an empty optional real binds NULL.
  void repeatedStatementSurvivesAFailedRun() {
    const auto rows = kivo::test::waitFor(m_db->executor()->submit([](SqliteConnection& db) {
      db.exec("CREATE TABLE repeated (k TEXT PRIMARY KEY, n INTEGER, r REAL)");
      auto insert = db.repeated("INSERT INTO repeated (k, n, r) VALUES (?1, ?2, ?3)");
      const QByteArray first("a");
      insert.bindText(1, first);
      insert.bindInteger(2, 1);
      insert.bindReal(3, 0.5);
      insert.run();
      const auto error = captureError<DatabaseException>([&] { insert.run(); });
      const int code = error ? error->sqliteCode() : 0;
      insert.bindText(1, QByteArray());
      insert.bindInteger(2, 2);
      insert.bindReal(3, std::nullopt);
      insert.run();
      QStringList seen{QString::number(code)};
      for (const SqlRow& row : db.query("SELECT k IS NULL AS no_key, k, n, r IS NULL AS no_real "
                                        "FROM repeated ORDER BY n")) {
        seen << QString::number(row.requireInteger(u"no_key")) + QLatin1Char('/') +
                    row.requireText(u"k") + QLatin1Char('/') +
                    QString::number(row.requireInteger(u"n")) + QLatin1Char('/') +
                    QString::number(row.requireInteger(u"no_real"));
      }
      return seen;
    }));
    QCOMPARE(rows,
             (QStringList{QString::number(SQLITE_CONSTRAINT_PRIMARYKEY), "0/a/1/0", "0//2/1"}));
  }

  // Statements run on a single worker thread, while code after a co_await continues on the thread
  // that made the call. Callers can therefore touch their own objects after awaiting without
  // locks.
  void workRunsOnOneWorkerAndResumesOnTheCaller() {
    QThread* const mainThread = QThread::currentThread();
    QThread* resumedOn = nullptr;
    // The coroutine reaches its captures through the closure object, so the lambda needs a name
    // and must outlive the task. Calling a temporary lambda would leave dangling references after
    // the first suspension.
    auto probe = [&]() -> QCoro::Task<void> {
      LocalNoteEntity note = sampleNote(QStringLiteral("n1"), kWs);
      co_await m_db->upsertLocalNote(std::move(note));
      (void)co_await m_db->listLocalNotes(kWs);
      // Recorded after two awaits, so both switches to the worker and back have already happened.
      resumedOn = QThread::currentThread();
    };
    kivo::test::waitFor(probe());
    QCOMPARE(resumedOn, mainThread);

    auto workerThread = [&] {
      return kivo::test::waitFor(
          m_db->executor()->submit([](SqliteConnection&) { return QThread::currentThread(); }));
    };
    // The pointer is only compared, never dereferenced. A second submit has to report the same
    // thread.
    QThread* const worker = workerThread();
    QVERIFY(worker != mainThread);
    QCOMPARE(workerThread(), worker);
  }

  // Closing drains the queue: work submitted earlier completes, and later calls throw StateError.
  void closeFinishesQueuedWorkThenRefuses() {
    // The task starts as soon as it is called, not when it is awaited, so the write is already
    // queued when closeNow runs.
    auto pending = m_db->upsertLocalNote(sampleNote(QStringLiteral("n1"), kWs));
    m_db->closeNow();
    kivo::test::waitFor(std::move(pending));  // queued before the close, so it still ran

    const auto error =
        captureError<StateError>([&] { (void)kivo::test::waitFor(m_db->listLocalNotes(kWs)); });
    QVERIFY(error);
    QCOMPARE(error->message(), QStringLiteral("The local database is closed"));
    kivo::test::waitFor(m_db->close());  // closing again is harmless
    // Read through a separate connection, since the store no longer accepts calls. The count of 1
    // proves that the queued note reached the file.
    QCOMPARE(RawSqlite(m_db->path()).integer(QStringLiteral("SELECT count(*) FROM local_notes")),
             qint64(1));
  }

  void asyncCloseReleasesTheFile() {
    (void)kivo::test::waitFor(m_db->listLocalNotes(kWs));
    kivo::test::waitFor(m_db->close());
    QVERIFY(m_db->executor()->isClosed());
    QVERIFY(
        captureError<StateError>([&] { (void)kivo::test::waitFor(m_db->listLocalNotes(kWs)); }));
    // With the connection gone, the file can be replaced without leftovers.
    QVERIFY(QFile::remove(m_db->path()));
    QVERIFY(!QFile::exists(m_db->path() + QStringLiteral("-journal")));
  }
};

KIVO_TEST_MAIN_CORE(DatabaseStoreTest)
#include "database_store_test.moc"
