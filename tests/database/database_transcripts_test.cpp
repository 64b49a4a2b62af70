// Transcript indexing and offline full-text search.

#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "database_test_support.h"
#include "test_support.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Default workspace of the helpers below. The expected segment ids spell the same value out, as in
// "ws_personal_n1_0", so changing it here means changing those literals too.
const QString kWs = QStringLiteral("ws_personal");

// Builds one JSON object as text. Nothing is escaped, so a quote or backslash in the speaker or
// the text would turn the line into invalid JSON. The end time is derived: a start of 4000 gives
// an end of 5500.
QString segmentLine(const QString& speaker, qint64 startMs, const QString& text) {
  return QStringLiteral(R"({"speaker":"%1","start_ms":%2,"end_ms":%3,"text":"%4"})")
      .arg(speaker)
      .arg(startMs)
      .arg(startMs + 1500)
      .arg(text);
}

// One line per text, speakers alternating, 2 s apart.
QString transcript(const QStringList& texts) {
  // Position decides speaker and time: index 0 is Ani at 0, index 1 is Budi at 2000, index 2 is
  // Ani at 4000. Tests rely on this when they check a hit's speaker and start.
  QStringList lines;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    lines.append(segmentLine(i % 2 == 0 ? QStringLiteral("Ani") : QStringLiteral("Budi"), i * 2000,
                             texts[i]));
  }
  // Breaks go only between lines, so the last line ends without one.
  return lines.join(QLatin1Char('\n'));
}

// Keeps the order of the hits, so comparing with a fixed list checks the ranking as well as the
// matches.
QStringList hitTexts(const QList<LocalTranscriptSearchHit>& hits) {
  QStringList texts;
  for (const auto& hit : hits) texts.append(hit.text);
  return texts;
}

}  // namespace

class DatabaseTranscriptsTest final : public QObject {
  Q_OBJECT

  std::shared_ptr<LocalKivoDatabase> m_db;

  // Returns the number of segments indexed, which can be lower than the number of input lines. A
  // failure inside the store comes out of the wait as an exception, which the failure tests catch
  // with captureError.
  int index(const QString& jsonl, const QString& noteId, const QString& workspaceId = kWs) {
    return kivo::test::waitFor(m_db->indexTranscriptJsonl(jsonl, noteId, workspaceId));
  }
  QList<LocalTranscriptSearchHit> search(const QString& query, const QString& workspaceId = kWs) {
    return kivo::test::waitFor(m_db->searchTranscriptOffline(query, workspaceId));
  }
  // Rows of the note in the segments table and in the FTS table.
  QPair<qint64, qint64> rowCounts(const QString& noteId, const QString& workspaceId = kWs) {
    // Another connection sees only committed data, so these counts show the state after the
    // store's transaction has ended.
    RawSqlite raw(m_db->path());
    // The ids are pasted straight into the SQL, so they must not contain a single quote.
    const QString where =
        QStringLiteral(" WHERE workspace_id = '%1' AND note_id = '%2'").arg(workspaceId, noteId);
    // Segments first, full-text rows second. Equal numbers mean the two tables are in step for
    // that note.
    return {raw.integer(QStringLiteral("SELECT count(*) FROM local_transcript_segments") + where),
            raw.integer(QStringLiteral("SELECT count(*) FROM local_transcript_fts") + where)};
  }

private slots:
  // Runs before each test function and each data row. The name includes the data tag, so rows of
  // one test do not share a database file.
  void init() { m_db = freshDatabase(currentTestName()); }
  void cleanup() { m_db.reset(); }

  void indexingSkipsUnusableLinesAndFillsBothTables() {
    // Seven lines of which three are usable. The blank line, the plain text, the object without
    // "text" and the array are dropped one by one, and none of them stops the lines after it.
    const QString jsonl =
        QStringList{
            segmentLine("Ani", 0, "Selamat pagi semua"),
            QString(),
            "not json at all",
            R"({"speaker":"Budi","start_ms":1600,"end_ms":2000})",
            "[1, 2, 3]",
            R"({"speaker":"Budi","start_ms":2000,"end_ms":4000,"text":"Kita bahas anggaran","confidence":0.87})",
            segmentLine("Ani", 4000, "Setuju"),
        }
            .join(QLatin1Char('\n'));
    QCOMPARE(index(jsonl, QStringLiteral("n1")), 3);

    RawSqlite raw(m_db->path());
    // SELECT * makes this check depend on the column order of the table too. The index counts kept
    // segments, not input lines: "Kita bahas anggaran" is the sixth line but gets index 1. The id
    // joins workspace, note and index, and a missing confidence is stored as NULL.
    QCOMPARE(
        raw.rows(QStringLiteral("SELECT * FROM local_transcript_segments ORDER BY segment_index")),
        (QList<QStringList>{{"ws_personal_n1_0", "n1", "ws_personal", "0", "Ani", "0", "1500",
                             "Selamat pagi semua", "NULL"},
                            {"ws_personal_n1_1", "n1", "ws_personal", "1", "Budi", "2000", "4000",
                             "Kita bahas anggaran", "0.87"},
                            {"ws_personal_n1_2", "n1", "ws_personal", "2", "Ani", "4000", "5500",
                             "Setuju", "NULL"}}));
    // The full-text rows carry the same segment ids, but no index, times or confidence.
    QCOMPARE(raw.rows(QStringLiteral("SELECT * FROM local_transcript_fts ORDER BY segment_id")),
             (QList<QStringList>{
                 {"ws_personal_n1_0", "n1", "ws_personal", "Ani", "Selamat pagi semua"},
                 {"ws_personal_n1_1", "n1", "ws_personal", "Budi", "Kita bahas anggaran"},
                 {"ws_personal_n1_2", "n1", "ws_personal", "Ani", "Setuju"}}));
  }

  void reindexingReplacesOnlyThatNotesRows() {
    // Five segments first and two later, so leftovers of the longer version would show up. The
    // other two calls add neighbours that must survive: another note in the same workspace, and
    // the same note id in another workspace.
    QCOMPARE(index(transcript({"satu", "dua", "tiga", "empat", "lima"}), QStringLiteral("n1")), 5);
    QCOMPARE(index(transcript({"lain"}), QStringLiteral("n2")), 1);
    QCOMPARE(index(transcript({"tamu"}), QStringLiteral("n1"), QStringLiteral("ws_other")), 1);

    QCOMPARE(index(transcript({"enam", "tujuh"}), QStringLiteral("n1")), 2);
    QCOMPARE(rowCounts(QStringLiteral("n1")), (QPair<qint64, qint64>(2, 2)));
    // "lima" was the fifth text of the first version. Finding it now would mean that an old
    // full-text row outlived the replacement.
    QVERIFY(search(QStringLiteral("lima")).isEmpty());
    QCOMPARE(hitTexts(search(QStringLiteral("tujuh"))), QStringList{"tujuh"});
    QCOMPARE(rowCounts(QStringLiteral("n2")), (QPair<qint64, qint64>(1, 1)));
    QCOMPARE(rowCounts(QStringLiteral("n1"), QStringLiteral("ws_other")),
             (QPair<qint64, qint64>(1, 1)));

    // Input without a usable line is not an error. It returns 0 and still replaces the index, so
    // the note goes from two rows to none in both tables.
    QCOMPARE(index(QStringLiteral("\n  \n{\"oops\":1}\n"), QStringLiteral("n1")), 0);
    QCOMPARE(rowCounts(QStringLiteral("n1")), (QPair<qint64, qint64>(0, 0)));
  }

  void failureMidIndexKeepsThePreviousIndex() {
    QCOMPARE(index(transcript({"lama satu", "lama dua", "lama tiga", "lama empat"}),
                   QStringLiteral("n1")),
             4);
    // Stands in for a write that fails half-way (disk full, I/O error) after the deletes and
    // two inserts have already run inside the transaction.
    RawSqlite(m_db->path())
        .exec(QStringLiteral("CREATE TRIGGER fail_third_segment BEFORE INSERT ON "
                             "local_transcript_segments WHEN NEW.segment_index = 2 "
                             "BEGIN SELECT RAISE(ABORT, 'simulated write failure'); END"));
    // Segments 0 and 1 pass the trigger and segment 2 aborts. The new text needs at least three
    // lines, or the trigger would not fire.
    const auto error = captureError<DatabaseException>([&] {
      index(transcript({"baru satu", "baru dua", "baru tiga"}), QStringLiteral("n1"));
    });
    QVERIFY(error);
    // The text given to RAISE has to reach the caller, which shows that the exception came from
    // the trigger and not from some other failure.
    QVERIFY2(error->message().contains(QStringLiteral("simulated write failure")),
             qPrintable(error->toString()));

    // Four rows in each table mean that the deletes were rolled back together with the two new
    // inserts.
    QCOMPARE(rowCounts(QStringLiteral("n1")), (QPair<qint64, qint64>(4, 4)));
    QCOMPARE(search(QStringLiteral("lama")).size(), 4);
    QVERIFY(search(QStringLiteral("baru")).isEmpty());

    // The trigger is stored in the database file, so it has to be dropped before the retry. The
    // retry goes through the same store object and shows that the failed transaction does not
    // block later writes.
    RawSqlite(m_db->path()).exec(QStringLiteral("DROP TRIGGER fail_third_segment"));
    QCOMPARE(index(transcript({"baru satu", "baru dua", "baru tiga"}), QStringLiteral("n1")), 3);
    QCOMPARE(search(QStringLiteral("baru")).size(), 3);
  }

  // The file reader: line breaks of every kind, a line that straddles the reader's blocks, a
  // line past the length cap and one that is not UTF-8 (both skipped alone), no final break.
  void fileIndexReadsEveryKindOfLine() {
    const QString dir = QFileInfo(m_db->path()).absolutePath();
    const QString path = dir + QStringLiteral("/transcript.jsonl");
    QByteArray bytes;
    bytes += segmentLine("Ani", 0, "pertama crlf").toUtf8() + "\r\n";
    // A carriage return on its own also ends a line. If it did not, this segment and the long one
    // after it would be read as one invalid line.
    bytes += segmentLine("Budi", 2000, "kedua cr").toUtf8() + "\r";
    // Ends well past the first 256 KiB block.
    bytes += segmentLine("Ani", 4000, "panjang " + QString(300 * 1024, QLatin1Char('a'))).toUtf8() +
             "\n";
    // The filler alone is as long as the cap, so the prefix and the JSON around it push the line
    // over.
    bytes += segmentLine("Budi", 6000,
                         "kepanjangan " +
                             QString(LocalKivoDatabase::kMaxTranscriptLineBytes, QLatin1Char('b')))
                 .toUtf8() +
             "\n";
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a valid second byte.
    bytes += "{\"speaker\":\"Ani\",\"start_ms\":8000,\"text\":\"rusak \xC3\x28\"}\n";
    bytes += segmentLine("Ani", 10000, "terakhir tanpa akhir baris").toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing flushes the buffered bytes, so the store reads the complete file.
    file.close();

    // Six lines less the overlong one and the one with broken UTF-8 leave four.
    QCOMPARE(kivo::test::waitFor(m_db->indexTranscriptJsonlFile(path, QStringLiteral("n1"), kWs)),
             4);
    RawSqlite raw(m_db->path());
    // Lengths are compared in place of the texts because one text is over 300 KiB. "pertama crlf"
    // has 12 characters, and the long text has 8 for "panjang " plus 307200. The start times jump
    // from 4000 to 10000 where the two lines were skipped, yet the indexes have no gap.
    QCOMPARE(raw.rows(QStringLiteral("SELECT segment_index, start_ms, length(text) FROM "
                                     "local_transcript_segments ORDER BY segment_index")),
             (QList<QStringList>{{"0", "0", "12"},
                                 {"1", "2000", "8"},
                                 {"2", "4000", QString::number(8 + 300 * 1024)},
                                 {"3", "10000", "26"}}));
    QCOMPARE(hitTexts(search(QStringLiteral("terakhir"))),
             QStringList{"terakhir tanpa akhir baris"});
  }

  void fileIndexOpensOnlyRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symlink to a transcript") << "symlink";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("directory") << "directory";
    QTest::newRow("missing") << "missing";
  }
  void fileIndexOpensOnlyRegularFiles() {
    QFETCH(QString, kind);
    // An earlier index that each refused file must leave untouched.
    QCOMPARE(index(transcript({"lama"}), QStringLiteral("n1")), 1);
    const QString dir = QFileInfo(m_db->path()).absolutePath();
    // A valid transcript under another name. Only the symlink row leads to it, so finding "baru"
    // later would mean that the link was followed.
    const QString real = dir + QStringLiteral("/real.jsonl");
    const QString path = dir + QStringLiteral("/entry.jsonl");
    QFile file(real);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(transcript({"baru"}).toUtf8());
    file.close();
    // One of these branches creates the entry. The "missing" row matches none of them, so the path
    // stays absent.
    if (kind == QLatin1String("symlink")) QVERIFY(QFile::link(real, path));
    if (kind == QLatin1String("fifo"))
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QLatin1String("directory")) QVERIFY(QDir().mkdir(path));

    // A FIFO with no writer would block a reader that opened it for its content.
    const auto error = captureError<FileSystemException>([&] {
      (void)kivo::test::waitFor(m_db->indexTranscriptJsonlFile(path, QStringLiteral("n1"), kWs));
    });
    QVERIFY(error);
    // The refusal must come without clearing the note: the old text is still found and the new one
    // is not.
    QCOMPARE(hitTexts(search(QStringLiteral("lama"))), QStringList{"lama"});
    QVERIFY(search(QStringLiteral("baru")).isEmpty());
  }

  void searchRanksTheMostRelevantFirst() {
    // The first text lacks the searched word. The third has it three times in few words and must
    // beat the second, which has it once in a long sentence, although it was indexed later.
    index(transcript({"tidak ada kata kunci di sini",
                      "anggaran tahun depan dibahas panjang lebar oleh tim keuangan dan direksi",
                      "anggaran anggaran anggaran disetujui"}),
          QStringLiteral("n1"));
    const auto hits = search(QStringLiteral("anggaran"));
    QCOMPARE(
        hitTexts(hits),
        (QStringList{"anggaran anggaran anggaran disetujui",
                     "anggaran tahun depan dibahas panjang lebar oleh tim keuangan dan direksi"}));
    // Scores are positive and grow with relevance, so a larger number means a better hit.
    QVERIFY(hits[0].score > hits[1].score);
    QVERIFY(hits[1].score > 0.0);
    // Text and score are copied from the hit itself, because the text was compared above and the
    // exact score is not fixed. The check therefore rests on id, note, speaker and start: the
    // third line has index 2, hence Ani at 4000.
    QCOMPARE(hits[0], (LocalTranscriptSearchHit{.segmentId = "ws_personal_n1_2",
                                                .noteId = "n1",
                                                .speaker = "Ani",
                                                .startMs = 4000,
                                                .text = hits[0].text,
                                                .score = hits[0].score}));

    // Every word must occur; punctuation and operators in the query are harmless.
    QCOMPARE(
        hitTexts(search(QStringLiteral("anggaran NEAR/3 \"direksi\"*"))),
        QStringList{"anggaran tahun depan dibahas panjang lebar oleh tim keuangan dan direksi"});
    // unicode61 folds case and diacritics.
    index(transcript({"Rencana ÉTÉ dibahas"}), QStringLiteral("n2"));
    QCOMPARE(hitTexts(search(QStringLiteral("ete"))), QStringList{"Rencana ÉTÉ dibahas"});
    // The speaker column is indexed too.
    QCOMPARE(search(QStringLiteral("budi")).size(), 1);
  }

  void searchNeverCrossesWorkspaces() {
    // Both notes have the id "n1", so only the workspace tells them apart.
    index(transcript({"rahasia perusahaan lain"}), QStringLiteral("n1"),
          QStringLiteral("ws_office"));
    index(transcript({"catatan pribadi"}), QStringLiteral("n1"));
    QVERIFY(search(QStringLiteral("rahasia")).isEmpty());
    // The same word is found in its own workspace, so the empty result above comes from the
    // scoping and not from a missing row.
    QCOMPARE(search(QStringLiteral("rahasia"), QStringLiteral("ws_office")).size(), 1);
  }

  void searchReturnsAtMostTwentyFive() {
    QStringList texts;
    // All 40 segments contain "rapat", so the 25 hits below come from the limit and not from a
    // lack of matches.
    for (int i = 0; i < 40; ++i) texts.append(QStringLiteral("rapat mingguan nomor %1").arg(i));
    index(transcript(texts), QStringLiteral("n1"));
    QCOMPARE(search(QStringLiteral("rapat")).size(), 25);
  }

  // A query matching more segments than the ranking bound ranks only the newest of them and
  // says so; one below it is the full ranking, exactly as before.
  void veryCommonQueriesRankOnlyTheNewestMatches() {
    QStringList older;
    QStringList newer;
    for (int i = 0; i < 30; ++i) {
      // Older notes say "rapat" three times: ranked in full they would come first.
      older.append(QStringLiteral("rapat rapat rapat lama %1").arg(i));
      newer.append(QStringLiteral("rapat baru %1 dengan banyak kata lain di kalimat ini").arg(i));
    }
    older.append(QStringLiteral("anggaran kuartal"));
    index(transcript(older), QStringLiteral("n_old"));
    index(transcript(newer), QStringLiteral("n_new"));

    const OfflineSearchResult full = kivo::test::waitFor(
        m_db->searchTranscriptOfflineRanked(QStringLiteral("rapat"), kWs, 1000));
    QVERIFY(!full.limitedToRecentMatches);
    QCOMPARE(full.hits.size(), 25);
    QVERIFY(full.hits.first().text.startsWith(QStringLiteral("rapat rapat rapat")));

    const OfflineSearchResult bounded =
        kivo::test::waitFor(m_db->searchTranscriptOfflineRanked(QStringLiteral("rapat"), kWs, 20));
    QVERIFY(bounded.limitedToRecentMatches);
    QCOMPARE(bounded.rankedMatches, qint64(20));
    // The 21 newest matches are all from the newer note.
    QCOMPARE(bounded.hits.size(), 21);
    for (const LocalTranscriptSearchHit& hit : bounded.hits) {
      QCOMPARE(hit.noteId, QStringLiteral("n_new"));
    }
    // A rare word is below the bound: the same answer as the unbounded search.
    const OfflineSearchResult rare = kivo::test::waitFor(
        m_db->searchTranscriptOfflineRanked(QStringLiteral("anggaran"), kWs, 20));
    QVERIFY(!rare.limitedToRecentMatches);
    QCOMPARE(hitTexts(rare.hits), hitTexts(search(QStringLiteral("anggaran"))));
    QCOMPARE(hitTexts(rare.hits), QStringList{QStringLiteral("anggaran kuartal")});
  }

  void queryWithoutWordsIsRejected_data() {
    QTest::addColumn<QString>("query");
    // Bare operator words do not count as search words, so this query is refused just like the
    // empty one.
    QTest::newRow("operators") << "AND OR NOT";
    QTest::newRow("punctuation") << "\"*^:()-_";
    QTest::newRow("empty") << "";
  }

  void queryWithoutWordsIsRejected() {
    QFETCH(QString, query);
    // A query without words raises an error; it does not return an empty list, which would look
    // like a search without matches.
    const auto error = captureError<KivoApiException>([&] { search(query); });
    QVERIFY(error);
    // The error has the shape of a server answer, with status 400, although the search runs
    // locally. The fixed request id "local_fts" marks it.
    QCOMPARE(error->code(), ErrorCode::ftsSyntaxInvalid);
    QCOMPARE(error->status(), 400);
    QCOMPARE(error->requestId(), QStringLiteral("local_fts"));
  }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
KIVO_TEST_MAIN_CORE(DatabaseTranscriptsTest)
#include "database_transcripts_test.moc"
