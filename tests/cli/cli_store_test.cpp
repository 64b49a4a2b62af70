/*
 * Drives the kivo-cli commands that work on the local store: index-transcript, search and notes.
 * Every runCli call is a new process, so what one command saves reaches the next only through the
 * data directory on disk. The test process opens the same database itself to add a note as the app
 * would. Failures have to leave stdout empty and put their text on stderr.
 */
#include "cli_test_harness.h"
#include "core/database/local_kivo_database.h"
#include "test_support.h"

using namespace kivo;
using namespace kivo::test;
using json = nlohmann::ordered_json;

class CliStoreTest : public QObject {
  Q_OBJECT
private slots:
  void indexThenSearchThenListNotes() {
    const QString dir = freshScratchDir(QStringLiteral("cli"));
    const QString transcript = writeFile(
        dir, QStringLiteral("t.jsonl"),
        "{\"speaker\":\"Ani\",\"start_ms\":0,\"end_ms\":1500,\"text\":\"Anggaran rapat kuartal\"}\n"
        "not json\n"
        "{\"speaker\":\"Budi\",\"start_ms\":1500,\"end_ms\":3000,\"text\":\"Jadwal "
        "peluncuran\"}\n");

    // The file has three lines but the count is 2: the line that is not JSON is skipped and does
    // not fail the command. No note n1 has been saved yet, so indexing does not depend on one.
    CliResult indexed =
        runCli({"index-transcript", "--workspace", "ws_personal", "--note", "n1", transcript});
    QCOMPARE(indexed.exitCode, 0);
    QCOMPARE(indexed.json(), json(2));

    CliResult found = runCli({"search", "--workspace", "ws_personal", "anggaran"});
    QCOMPARE(found.exitCode, 0);
    const json hits = found.json();
    // Only Ani's line holds the word, and the lowercase query still finds "Anggaran". The size is
    // checked first because indexing an empty const array is undefined behaviour.
    QCOMPARE(hits.size(), std::size_t(1));
    QCOMPARE(hits[0]["note_id"].get<std::string>(), std::string("n1"));
    QCOMPARE(hits[0]["speaker"].get<std::string>(), std::string("Ani"));
    QVERIFY(hits[0]["score"].get<double>() > 0);

    // Another workspace sees nothing.
    CliResult other = runCli({"search", "--workspace", "ws_office", "anggaran"});
    QCOMPARE(other.exitCode, 0);
    QCOMPARE(other.json(), json::array());

    // Notes written by the app are listed from the same data directory.
    {
      auto db = LocalKivoDatabase::openPersistent();
      LocalNoteEntity note;
      note.id = QStringLiteral("n1");
      note.workspaceId = QStringLiteral("ws_personal");
      note.title = QStringLiteral("Rapat anggaran");
      note.sourceType = QStringLiteral("desktop_recording");
      note.status = QStringLiteral("ready");
      note.syncStatus = QStringLiteral("synced");
      note.updatedAt = QStringLiteral("2026-12-17T10:00:00.000Z");
      // The write is asynchronous: wait for it before closing, and close before the next kivo-cli
      // process opens the same database.
      kivo::test::waitFor(db->upsertLocalNote(note));
      db->closeNow();
    }
    CliResult notes = runCli({"notes", "--workspace", "ws_personal"});
    QCOMPARE(notes.exitCode, 0);
    const json rows = notes.json();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0]["title"].get<std::string>(), std::string("Rapat anggaran"));
    // The note was saved without a folder, and the key is still printed, as null.
    QVERIFY(rows[0]["folder_id"].is_null());
    QCOMPARE(rows[0].begin().key(), std::string("id"));
  }

  void errorsGoToStderrWithTheirTextForm_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrPart");
    // Blanks count as a given value, so argument parsing accepts them and the store refuses them
    // with exit code 1. Leaving the option out, as in "missing workspace", ends with 2.
    QTest::newRow("blank workspace")
        << QStringList{"notes", "--workspace", "   "} << 1
        << "KivoApiException(TENANT_MISMATCH, status=403, retryable=false, requestId=local_db)";
    // The query consists of full-text operators with no term to search for.
    QTest::newRow("operator-only query")
        << QStringList{"search", "--workspace", "ws_personal", "AND OR NOT"} << 1
        << "KivoApiException(FTS_SYNTAX_INVALID, status=400";
    QTest::newRow("missing workspace")
        << QStringList{"notes"} << 2 << "Invalid argument (workspace)";
    QTest::newRow("missing file")
        << QStringList{"index-transcript", "--workspace", "w",
                       "--note",           "n",           "/nonexistent/t.jsonl"}
        << 1 << "Cannot read /nonexistent/t.jsonl";
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << 2 << "Unknown command: frobnicate";
  }
  void errorsGoToStderrWithTheirTextForm() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrPart);
    const CliResult r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(stderrPart), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
  }

  void helpListsTheCommands() {
    const CliResult r = runCli({"--help"});
    QCOMPARE(r.exitCode, 0);
    // The usage text doubles as the failure message, which names the command missing from the
    // help.
    for (const char* usage :
         {"notes --workspace W", "index-transcript --workspace W --note N FILE.jsonl",
          "search --workspace W QUERY"}) {
      QVERIFY2(r.out.contains(usage), usage);
    }
  }
};

KIVO_TEST_MAIN_CORE(CliStoreTest)
#include "cli_store_test.moc"
