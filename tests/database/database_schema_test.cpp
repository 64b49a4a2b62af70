// The file, the schema and what happens at open: creation, migration, broken files.

#include "core/database/database_executor.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "core/paths/app_paths.h"
#include "database_test_support.h"
#include "test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>

#include <sqlite3.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// "name|type|notnull|default|pk" for each column of a table, from PRAGMA table_info.
QStringList describeColumns(RawSqlite& raw, const QString& table) {
  // notnull is quoted because it is also an SQL keyword. The table name is pasted into the SQL
  // text, so it must not contain a quote. Ordering by cid gives the order of declaration, which
  // makes the comparison sensitive to column order.
  QStringList columns;
  for (const QStringList& row :
       raw.rows(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                               "FROM pragma_table_info('%1') ORDER BY cid")
                    .arg(table))) {
    columns.append(row.join(QLatin1Char('|')));
  }
  return columns;
}

// The columns of the table's UNIQUE constraints, e.g. "workspace_id,source_checksum".
QStringList uniqueKeys(RawSqlite& raw, const QString& table) {
  // SQLite backs each UNIQUE constraint with an index of origin 'u'. Indexes from CREATE INDEX
  // ('c') and from primary keys ('pk') are filtered out, and seqno keeps the columns in the order
  // of the constraint.
  QStringList keys;
  for (const QString& index :
       raw.column(QStringLiteral(
                      "SELECT name FROM pragma_index_list('%1') WHERE origin = 'u' ORDER BY name")
                      .arg(table))) {
    keys.append(
        raw.column(
               QStringLiteral("SELECT name FROM pragma_index_info('%1') ORDER BY seqno").arg(index))
            .join(QLatin1Char(',')));
  }
  return keys;
}

// Everything that defines the file: schema objects, version, and the rows of every table.
QString dumpFile(const QString& path) {
  RawSqlite raw(path);
  QStringList dump;
  // Ordering by rowid makes the dump change when an object is dropped and created again, even if
  // its SQL stays the same.
  for (const QStringList& row :
       raw.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"))) {
    dump.append(row.join(QLatin1Char('|')));
  }
  dump.append(QStringLiteral("version=%1").arg(raw.integer(QStringLiteral("PRAGMA user_version"))));
  // Rows are read from these three tables; a further table has to be added here before changes to
  // its rows are noticed.
  for (const char* table : {"local_notes", "local_recording_sessions", "local_transcript_fts"}) {
    for (const QStringList& row :
         raw.rows(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)))) {
      dump.append(row.join(QLatin1Char('|')));
    }
  }
  return dump.join(QLatin1Char('\n'));
}

// Forces the database open with a harmless query, because the file is opened only by the first
// statement. Whether notes exist does not matter. waitFor passes on an error from opening, which
// the failure tests catch around this call.
void touch(LocalKivoDatabase& db) {
  kivo::test::waitFor(db.listLocalNotes(QStringLiteral("ws_personal")));
}

}  // namespace

class DatabaseSchemaTest final : public QObject {
  Q_OBJECT

private slots:
  void tablesHaveTheirColumnsAndKeys_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("unique");

    QTest::newRow("local_notes") << "local_notes"
                                 << QStringList{"id|TEXT|0|NULL|1",
                                                "workspace_id|TEXT|1|NULL|0",
                                                "folder_id|TEXT|0|NULL|0",
                                                "title|TEXT|1|NULL|0",
                                                "source_type|TEXT|1|NULL|0",
                                                "status|TEXT|1|NULL|0",
                                                "duration_sec|INTEGER|1|0|0",
                                                "original_duration_sec|INTEGER|1|0|0",
                                                "source_checksum|TEXT|0|NULL|0",
                                                "local_audio_path|TEXT|0|NULL|0",
                                                "r2_audio_key|TEXT|0|NULL|0",
                                                "r2_transcript_key|TEXT|0|NULL|0",
                                                "vad_offset_map_json|TEXT|0|NULL|0",
                                                "audio_gaps_json|TEXT|0|NULL|0",
                                                "summary_text|TEXT|0|NULL|0",
                                                "mindmap_json|TEXT|0|NULL|0",
                                                "sync_status|TEXT|1|'pending'|0",
                                                "updated_at|TEXT|1|NULL|0"}
                                 << QStringList{"workspace_id,source_checksum"};
    QTest::newRow("local_transcript_segments")
        << "local_transcript_segments"
        << QStringList{"id|TEXT|0|NULL|1",           "note_id|TEXT|1|NULL|0",
                       "workspace_id|TEXT|1|NULL|0", "segment_index|INTEGER|1|NULL|0",
                       "speaker|TEXT|1|NULL|0",      "start_ms|INTEGER|1|NULL|0",
                       "end_ms|INTEGER|1|NULL|0",    "text|TEXT|1|NULL|0",
                       "confidence|REAL|0|NULL|0"}
        << QStringList{"workspace_id,note_id,segment_index"};
    QTest::newRow("local_recording_sessions")
        << "local_recording_sessions" << QStringList{"session_id|TEXT|0|NULL|1",
                                                     "workspace_id|TEXT|1|NULL|0",
                                                     "title|TEXT|1|NULL|0",
                                                     "source_type|TEXT|1|NULL|0",
                                                     "status|TEXT|1|NULL|0",
                                                     "directory_path|TEXT|1|NULL|0",
                                                     "sample_rate|INTEGER|1|24000|0",
                                                     "bitrate_kbps|INTEGER|1|64|0",
                                                     "total_recorded_ms|INTEGER|1|0|0",
                                                     "audio_gaps_json|TEXT|1|'[]'|0",
                                                     "created_at|TEXT|1|NULL|0",
                                                     "updated_at|TEXT|1|NULL|0",
                                                     "handed_off_at|TEXT|0|NULL|0",
                                                     "resume_attempts|INTEGER|1|0|0"}
        << QStringList{};
    QTest::newRow("local_recording_chunks") << "local_recording_chunks"
                                            << QStringList{"id|TEXT|0|NULL|1",
                                                           "session_id|TEXT|1|NULL|0",
                                                           "workspace_id|TEXT|1|NULL|0",
                                                           "chunk_index|INTEGER|1|NULL|0",
                                                           "aac_path|TEXT|1|NULL|0",
                                                           "duration_ms|INTEGER|1|NULL|0",
                                                           "byte_length|INTEGER|1|NULL|0",
                                                           "frame_count|INTEGER|1|NULL|0",
                                                           "is_committed|INTEGER|1|1|0",
                                                           "created_at|TEXT|1|NULL|0"}
                                            << QStringList{"session_id,chunk_index"};
    QTest::newRow("local_sync_queue")
        << "local_sync_queue" << QStringList{"id|TEXT|0|NULL|1",
                                             "workspace_id|TEXT|1|NULL|0",
                                             "note_id|TEXT|1|NULL|0",
                                             "stage|TEXT|1|NULL|0",
                                             "idempotency_key|TEXT|1|NULL|0",
                                             "payload_json|TEXT|1|NULL|0",
                                             "status|TEXT|1|NULL|0",
                                             "attempts|INTEGER|1|0|0",
                                             "last_error_code|TEXT|0|NULL|0",
                                             "updated_at|TEXT|1|NULL|0"}
        << QStringList{"workspace_id,note_id,stage"};
  }

  void tablesHaveTheirColumnsAndKeys() {
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, unique);
    auto db = freshDatabase(currentTestName());
    // Must come before RawSqlite opens the path: until then the tables do not exist.
    touch(*db);
    RawSqlite raw(db->path());
    QCOMPARE(describeColumns(raw, table), columns);
    QCOMPARE(uniqueKeys(raw, table), unique);
  }

  void ftsTableIsUnicode61WithThreeUnindexedColumns() {
    auto db = freshDatabase(currentTestName());
    touch(*db);
    RawSqlite raw(db->path());
    QCOMPARE(
        raw.column(QStringLiteral("SELECT name FROM pragma_table_info('local_transcript_fts')")),
        (QStringList{"segment_id", "note_id", "workspace_id", "speaker", "text"}));
    // Which columns are UNINDEXED and which tokenizer is used do not show up in table_info, so the
    // stored CREATE statement is searched. If the table is missing, value(0) gives an empty string
    // and the checks below fail cleanly.
    const QString sql =
        raw.column(
               QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'local_transcript_fts'"))
            .value(0);
    QVERIFY2(sql.contains(QStringLiteral("USING fts5(")), qPrintable(sql));
    QVERIFY2(sql.contains(QStringLiteral("tokenize = 'unicode61'")), qPrintable(sql));
    // UNINDEXED columns are stored and can be returned or filtered on, but a full-text match does
    // not search them. Without it, a search word could hit an id.
    for (const char* column : {"segment_id", "note_id", "workspace_id"}) {
      QVERIFY2(sql.contains(QLatin1String(column) + QStringLiteral(" UNINDEXED")), column);
    }
    // Speaker names are meant to be searchable, just like the text.
    QVERIFY(!sql.contains(QStringLiteral("speaker UNINDEXED")));
    // Without a content= option FTS5 keeps its own copy of the text, so the table does not rely on
    // another one staying in step.
    QVERIFY(!sql.contains(QStringLiteral("content=")));
  }

  void indexesAreCreatedInOrder() {
    auto db = freshDatabase(currentTestName());
    touch(*db);
    RawSqlite raw(db->path());
    QStringList described;
    // The name pattern leaves out the sqlite_autoindex_ entries that SQLite adds for primary and
    // unique keys. Rowid order is the order of creation.
    for (const QStringList& index : raw.rows(QStringLiteral(
             "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' "
             "ORDER BY rowid"))) {
      QStringList keyColumns;
      // index_xinfo is used because index_info does not report the sort direction. The condition
      // key = 1 drops the extra row that SQLite lists for the table's rowid.
      for (const QStringList& key : raw.rows(
               QStringLiteral("SELECT name, \"desc\" FROM pragma_index_xinfo('%1') WHERE key = 1 "
                              "ORDER BY seqno")
                   .arg(index[0]))) {
        keyColumns.append(key[0] +
                          (key[1] == QLatin1String("1") ? QStringLiteral(" DESC") : QString()));
      }
      // Gives for example idx_local_notes_ws:local_notes(workspace_id,updated_at DESC), so one
      // string pins name, table, column order and direction.
      described.append(index[0] + QLatin1Char(':') + index[1] + QLatin1Char('(') +
                       keyColumns.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    QCOMPARE(
        described,
        (QStringList{
            "idx_local_notes_ws:local_notes(workspace_id,updated_at DESC)",
            "idx_local_seg_ws_note:local_transcript_segments(workspace_id,note_id,segment_index)",
            "idx_local_rec_ws_status:local_recording_sessions(workspace_id,status,updated_at DESC)",
            "idx_local_chunks_sess:local_recording_chunks(workspace_id,session_id,chunk_index)",
            "idx_local_sync_ws_status:local_sync_queue(workspace_id,status,updated_at)"}));
  }

  void connectionHasForeignKeysOnAndVersionOne() {
    auto db = freshDatabase(currentTestName());
    const auto pragmas =
        kivo::test::waitFor(db->executor()->submit([](SqliteConnection& connection) {
          return QList<qint64>{
              connection.queryOne("PRAGMA foreign_keys")->requireInteger(u"foreign_keys"),
              connection.queryOne("PRAGMA user_version")->requireInteger(u"user_version")};
        }));
    QCOMPARE(pragmas, (QList<qint64>{1, LocalKivoDatabase::schemaVersion}));
    QCOMPARE(LocalKivoDatabase::schemaVersion, 1);
  }

  void nothingIsOpenedBeforeTheFirstStatement() {
    auto db = freshDatabase(currentTestName());
    // Creating the object must leave the disk untouched; the file appears with the first
    // statement.
    QVERIFY(!QFile::exists(db->path()));
    touch(*db);
    QVERIFY(QFile::exists(db->path()));
  }

  void persistentFileLivesInTheAppDataDirectory() {
    const QString expected = paths::appDataDir() + QStringLiteral("/zivera_local.sqlite");
    // A file left by an earlier run would fail the check that openPersistent alone creates
    // nothing.
    QFile::remove(expected);
    auto db = LocalKivoDatabase::openPersistent();
    QCOMPARE(db->path(), expected);
    QVERIFY(!QFile::exists(expected));
    touch(*db);
    QVERIFY(QFile::exists(expected));
    db->closeNow();
  }

  void olderSessionTableGainsTotalRecordedMs() {
    const QString path =
        freshScratchDir(currentTestName()) + QStringLiteral("/zivera_local.sqlite");
    {
      RawSqlite raw(path);
      raw.exec(QStringLiteral(
          "CREATE TABLE local_recording_sessions (session_id TEXT PRIMARY KEY, "
          "workspace_id TEXT NOT NULL, title TEXT NOT NULL, source_type TEXT NOT NULL, "
          "status TEXT NOT NULL, directory_path TEXT NOT NULL, "
          "sample_rate INTEGER NOT NULL DEFAULT 24000, bitrate_kbps INTEGER NOT NULL DEFAULT 64, "
          "audio_gaps_json TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, "
          "updated_at TEXT NOT NULL);"
          "INSERT INTO local_recording_sessions (session_id, workspace_id, title, source_type, "
          "status, directory_path, created_at, updated_at) VALUES "
          "('rec_1', 'ws_personal', 'A', 'mic', 'completed', '/r/1', 't0', 't1'),"
          "('rec_2', 'ws_personal', 'B', 'mic', 'interrupted', '/r/2', 't0', 't2');"
          "PRAGMA user_version = 1;"));
    }
    auto db = LocalKivoDatabase::openAt(path);
    const auto sessions = kivo::test::waitFor(
        db->listSessionsByStatuses({QStringLiteral("completed"), QStringLiteral("interrupted")},
                                   QStringLiteral("ws_personal")));
    QCOMPARE(sessions.size(), 2);
    for (const auto& session : sessions) QCOMPARE(session.totalRecordedMs, qint64(0));
    db->closeNow();

    RawSqlite raw(path);
    QCOMPARE(raw.column(QStringLiteral("SELECT total_recorded_ms FROM local_recording_sessions")),
             (QStringList{"0", "0"}));
    QVERIFY(describeColumns(raw, QStringLiteral("local_recording_sessions"))
                .contains(QStringLiteral("total_recorded_ms|INTEGER|1|0|0")));
    QCOMPARE(raw.column(QStringLiteral("SELECT resume_attempts FROM local_recording_sessions")),
             (QStringList{"0", "0"}));
    // Recordings the older code called "completed" went to the sync engine (or were offered
    // again) back then: none of them is taken for one a crash stranded.
    QCOMPARE(raw.column(QStringLiteral("SELECT session_id || '|' || ifnull(handed_off_at, 'NULL') "
                                       "FROM local_recording_sessions ORDER BY session_id")),
             (QStringList{"rec_1|t1", "rec_2|NULL"}));
    auto reopened = LocalKivoDatabase::openAt(path);
    QVERIFY(kivo::test::waitFor(reopened->listStrandedSessions()).isEmpty());
    reopened->closeNow();
  }

  void reopeningACurrentFileChangesNothing() {
    auto first = freshDatabase(currentTestName());
    const QString path = first->path();
    kivo::test::waitFor(
        first->upsertLocalNote(sampleNote(QStringLiteral("n1"), QStringLiteral("ws_a"))));
    kivo::test::waitFor(first->createRecordingSession(
        sampleSession(QStringLiteral("rec_1"), QStringLiteral("ws_a"), QStringLiteral("completed"),
                      QStringLiteral("2026-12-17T09:00:00.000Z"))));
    kivo::test::waitFor(first->indexTranscriptJsonl(
        QStringLiteral(R"({"speaker":"Ani","start_ms":0,"end_ms":900,"text":"halo"})"),
        QStringLiteral("n1"), QStringLiteral("ws_a")));
    first->closeNow();
    const QString before = dumpFile(path);

    for (int start = 0; start < 2; ++start) {
      auto again = LocalKivoDatabase::openAt(path);
      touch(*again);
      again->closeNow();
      QCOMPARE(dumpFile(path), before);
    }
  }

  void garbageFileFailsClearlyAndIsLeftAlone() {
    const QString path =
        freshScratchDir(currentTestName()) + QStringLiteral("/zivera_local.sqlite");
    // The file must not be empty, because SQLite takes an empty file for a new database. Whole
    // lines of 39 bytes are added until 8192 is reached, which gives 8229 bytes.
    QByteArray garbage;
    while (garbage.size() < 8192) garbage += "this is a meeting note, not a database\n";
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(garbage);
    }
    auto db = LocalKivoDatabase::openAt(path);
    // The second attempt must fail in the same way: a failed open may not leave the object looking
    // as if it were open.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto error = captureError<DatabaseException>([&] { touch(*db); });
      QVERIFY(error);
      // The low byte is the primary result code; masking accepts extended codes of the same error.
      QCOMPARE(error->sqliteCode() & 0xff, SQLITE_NOTADB);
      QVERIFY2(error->message().contains(QStringLiteral("file is not a database")),
               qPrintable(error->toString()));
    }
    db->closeNow();
    // The bytes must be unchanged, so that opening does not replace or repair a file it cannot
    // read.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
  }

  // A failing schema step reaches the first caller; the next call opens afresh.
  void failedOpenIsRetriedByTheNextCall() {
    const QString path =
        freshScratchDir(currentTestName()) + QStringLiteral("/zivera_local.sqlite");
    {
      RawSqlite raw(path);
      // This table has no updated_at, the column that idx_local_notes_ws is built on, so setting
      // up the schema fails with an error naming it.
      raw.exec(QStringLiteral("CREATE TABLE local_notes (id TEXT PRIMARY KEY, workspace_id TEXT)"));
    }
    auto db = LocalKivoDatabase::openAt(path);
    const auto error = captureError<DatabaseException>([&] { touch(*db); });
    QVERIFY(error);
    QVERIFY2(error->message().contains(QStringLiteral("updated_at")),
             qPrintable(error->toString()));
    {
      RawSqlite raw(path);
      // Version 0 shows that the failed attempt did not mark the file as set up; otherwise the
      // next open could take the schema for complete.
      QCOMPARE(raw.integer(QStringLiteral("PRAGMA user_version")), qint64(0));  // rolled back
      // Removes the cause through a separate connection while the same database object lives on.
      raw.exec(QStringLiteral("DROP TABLE local_notes"));
    }
    // Uses the object that failed before, not a new one: its next call has to open the file again
    // and build the whole schema.
    touch(*db);
    QCOMPARE(RawSqlite(path).integer(QStringLiteral("PRAGMA user_version")), qint64(1));
  }
};

KIVO_TEST_MAIN_CORE(DatabaseSchemaTest)
#include "database_schema_test.moc"
