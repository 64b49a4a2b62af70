// Row records (mapping by column name, JSON form) and the time stamp format.

#include "core/database/now_iso.h"
#include "core/database/sql_row.h"
#include "core/errors/kivo_error.h"
#include "core/models/local_entities.h"
#include "database_test_support.h"
#include "test_support.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>

using namespace kivo;
using namespace kivo::test;

namespace {

// Builds a complete session row in which only total_recorded_ms varies, so a test can pass NULL or
// a number there. The columns are deliberately not in table order, which makes a mapping by
// position fail.
SqlRow sessionRow(const SqlValue& totalRecordedMs) {
  return SqlRow::fromPairs({{"bitrate_kbps", qint64{64}},  // order does not matter
                            {"session_id", QStringLiteral("rec_1")},
                            {"workspace_id", QStringLiteral("ws_a")},
                            {"title", QStringLiteral("T")},
                            {"source_type", QStringLiteral("mic")},
                            {"status", QStringLiteral("recording")},
                            {"directory_path", QStringLiteral("/r")},
                            {"sample_rate", qint64{48000}},
                            {"total_recorded_ms", totalRecordedMs},
                            {"audio_gaps_json", QStringLiteral("[]")},
                            {"created_at", QStringLiteral("c")},
                            {"updated_at", QStringLiteral("u")}});
}

// Builds a chunk row, leaving out the column called dropColumn. A default-constructed name matches
// none of them, so chunkRow({}, ...) keeps all ten.
SqlRow chunkRow(const QString& dropColumn, const SqlValue& isCommitted) {
  // A named initializer_list keeps its backing array alive as long as the variable itself, so the
  // loop below can read it.
  const std::initializer_list<std::pair<QString, SqlValue>> all{
      {"id", QStringLiteral("rec_1_0")},
      {"session_id", QStringLiteral("rec_1")},
      {"workspace_id", QStringLiteral("ws_a")},
      {"chunk_index", qint64{0}},
      {"aac_path", QStringLiteral("/r/chunk_0000.aac")},
      {"duration_ms", qint64{30000}},
      {"byte_length", qint64{1000}},
      {"frame_count", qint64{1406}},
      {"is_committed", isCommitted},
      {"created_at", QStringLiteral("c")}};
  auto columns = std::make_shared<QStringList>();
  QList<SqlValue> values;
  for (const auto& [name, value] : all) {
    // Name and value are skipped together: the two lists are matched by index, and dropping just
    // one would shift every later column.
    if (name == dropColumn) continue;
    columns->append(name);
    values.append(value);
  }
  return SqlRow(columns, values);
}

}  // namespace

// Covers how rows become entities, how entities become JSON, and how time stamps are formatted.
// Rows are built in memory, so no case here opens a database file.
class DatabaseRecordsTest final : public QObject {
  Q_OBJECT

private slots:
  void requiredColumnMissingOrNullFailsNamingIt_data() {
    QTest::addColumn<QString>("dropColumn");
    QTest::addColumn<bool>("nullCommitFlag");
    QTest::addColumn<QString>("message");
    // A column absent from the row and a column holding NULL are different errors with different
    // messages, and both must name the column.
    QTest::newRow("missing") << "aac_path" << false << "Column aac_path is missing from the row";
    QTest::newRow("NULL") << "" << true << "Column is_committed must not be NULL";
  }

  void requiredColumnMissingOrNullFailsNamingIt() {
    QFETCH(QString, dropColumn);
    QFETCH(bool, nullCommitFlag);
    QFETCH(QString, message);
    // Each case has one fault only: the row without aac_path carries a valid commit flag of 1, and
    // the row with a NULL flag has all its columns. The message therefore cannot come from the
    // other check.
    const SqlRow row = chunkRow(dropColumn, nullCommitFlag ? SqlValue{} : SqlValue{qint64{1}});
    const auto error =
        captureError<FormatException>([&] { (void)LocalRecordingChunkEntity::fromRow(row); });
    QVERIFY(error);
    QCOMPARE(error->message(), message);
  }

  void mappingRulesOfSessionsAndChunks() {
    // A NULL total reads as 0 and does not fail, unlike the NULL is_committed above.
    QCOMPARE(LocalRecordingSessionEntity::fromRow(sessionRow(SqlValue{})).totalRecordedMs,
             qint64(0));
    QCOMPARE(LocalRecordingSessionEntity::fromRow(sessionRow(qint64{4200})).totalRecordedMs,
             qint64(4200));
    // Any non-zero integer counts as committed, so 5 is true just like 1.
    QVERIFY(LocalRecordingChunkEntity::fromRow(chunkRow({}, qint64{5})).isCommitted);
    QVERIFY(!LocalRecordingChunkEntity::fromRow(chunkRow({}, qint64{0})).isCommitted);
    // Text is not converted to a flag; a value of the wrong type is refused with the column's
    // name.
    const auto wrongType = captureError<FormatException>(
        [] { (void)LocalRecordingChunkEntity::fromRow(chunkRow({}, QStringLiteral("yes"))); });
    QVERIFY(wrongType);
    QCOMPARE(wrongType->message(), QStringLiteral("Column is_committed must be an integer"));
  }

  void nullableColumnsReadAsAbsent() {
    const SqlRow row = SqlRow::fromPairs({{"id", QStringLiteral("sq_n1_embed")},
                                          {"workspace_id", QStringLiteral("ws_a")},
                                          {"note_id", QStringLiteral("n1")},
                                          {"stage", QStringLiteral("embed")},
                                          {"idempotency_key", QStringLiteral("k")},
                                          {"payload_json", QStringLiteral("{}")},
                                          {"status", QStringLiteral("pending")},
                                          {"attempts", qint64{2}},
                                          {"last_error_code", SqlValue{}},
                                          {"updated_at", QStringLiteral("u")}});
    const auto item = LocalSyncQueueItem::fromRow(row);
    // NULL becomes an empty optional, while the neighbouring attempts column still reads as 2.
    QVERIFY(!item.lastErrorCode);
    QCOMPARE(item.attempts, qint64(2));
  }

  void jsonUsesColumnNamesInColumnOrder() {
    const LocalNoteEntity note = sampleNote(QStringLiteral("n1"), QStringLiteral("ws_a"));
    LocalNoteEntity unfiled = note;
    // Clearing one optional field shows that toJson writes an explicit null for it and does not
    // leave the key out.
    unfiled.folderId.reset();
    const auto json = unfiled.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // This is the column order that the schema test expects of the local_notes table, so a new
    // column needs the same place in both.
    QCOMPARE(keys,
             (std::vector<std::string>{
                 "id", "workspace_id", "folder_id", "title", "source_type", "status",
                 "duration_sec", "original_duration_sec", "source_checksum", "local_audio_path",
                 "r2_audio_key", "r2_transcript_key", "vad_offset_map_json", "audio_gaps_json",
                 "summary_text", "mindmap_json", "sync_status", "updated_at"}));
    QVERIFY(json["folder_id"].is_null());
    QCOMPARE(json["duration_sec"].get<qint64>(), qint64(540));

    const auto chunk = sampleChunk(QStringLiteral("rec_1"), QStringLiteral("ws_a"), 3).toJson();
    // Comparing the whole dump also pins the value types: is_committed is printed as the number 1,
    // as the column stores it, and not as true.
    QCOMPARE(chunk.dump(),
             std::string(R"({"id":"rec_1_3","session_id":"rec_1","workspace_id":"ws_a",)"
                         R"("chunk_index":3,"aac_path":"/data/recordings/rec_1/chunk_3.aac",)"
                         R"("duration_ms":30000,"byte_length":240000,"frame_count":1406,)"
                         R"("is_committed":1,"created_at":"2026-12-17T09:00:30.000Z"})"));
    // A score of 1.5 is exact in binary, so its printed form is stable enough to compare as text.
    const LocalTranscriptSearchHit hit{.segmentId = "s",
                                       .noteId = "n",
                                       .speaker = "Ani",
                                       .startMs = 2000,
                                       .text = "halo",
                                       .score = 1.5};
    QCOMPARE(hit.toJson().dump(),
             std::string(R"({"segment_id":"s","note_id":"n","speaker":"Ani","start_ms":2000,)"
                         R"("text":"halo","score":1.5})"));
  }

  void isoTimestampsCarryMicrosecondsOnlyWhenPresent_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    // formatIsoUtc takes microseconds since the epoch, hence the factor of 1000 on Qt's
    // milliseconds.
    const qint64 base =
        QDateTime(QDate(2026, 12, 17), QTime(18, 50, 55), QTimeZone::utc()).toMSecsSinceEpoch() *
        1000;
    // 123000 µs is exactly 123 ms, so three digits are printed. With 123456 µs a remainder of 456
    // is left over, and all six digits appear.
    QTest::newRow("whole milliseconds") << base + 123000 << "2026-12-17T18:50:55.123Z";
    QTest::newRow("microseconds") << base + 123456 << "2026-12-17T18:50:55.123456Z";
    QTest::newRow("one microsecond") << base + 1 << "2026-12-17T18:50:55.000001Z";
    QTest::newRow("whole second") << base << "2026-12-17T18:50:55.000Z";
    QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
    // Times before 1970 must round down. -1 µs belongs to second -1 with 999999 µs left over;
    // division that truncates toward zero would give second 0 and a negative fraction.
    QTest::newRow("before epoch") << qint64(-1) << "1969-12-31T23:59:59.999999Z";
  }

  void isoTimestampsCarryMicrosecondsOnlyWhenPresent() {
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    QCOMPARE(formatIsoUtc(micros), text);
  }

  void nowIsoIsTheCurrentUtcTime() {
    using namespace std::chrono;
    const qint64 before =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const QString now = nowIso();
    // The fraction has three or six digits, depending on whether the clock reading falls on a
    // whole millisecond.
    QVERIFY2(
        QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"))
            .match(now)
            .hasMatch(),
        qPrintable(now));
    // The first 23 characters run up to the milliseconds, as in 2026-12-17T18:50:55.123. This
    // drops both the Z and any microsecond digits, so the Z is added back; without it Qt would
    // read the text as local time.
    const QDateTime parsed =
        QDateTime::fromString(now.left(23) + QLatin1Char('Z'), Qt::ISODateWithMs);
    QVERIFY(parsed.isValid());
    // The clock is read separately for the two values, so they may differ; five seconds leaves
    // room for a slow machine.
    QVERIFY(qAbs(parsed.toMSecsSinceEpoch() - before) < 5000);
  }
};

KIVO_TEST_MAIN_CORE(DatabaseRecordsTest)
#include "database_records_test.moc"
