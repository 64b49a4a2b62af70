// The watch companion's records as read from channel maps, and the pure rules of an ingest.
#include "core/errors/kivo_error.h"
#include "features/watch_companion/staged_watch_recording.h"
#include "features/watch_companion/watch_connection_status_dto.h"
#include "features/watch_companion/watch_ingest_rules.h"
#include "features/watch_companion/wear_companion_sync_exception.h"
#include "test_support.h"

#include <QtTest>

#include <optional>

using namespace kivo;

// QtTest needs a declared metatype for a type used as a data column; both records are fetched from
// rows with QFETCH.
Q_DECLARE_METATYPE(StagedWatchRecording)
Q_DECLARE_METATYPE(WatchConnectionStatusDto)

namespace {

// Sixteen digits repeated four times, 64 characters in all. Rows below depend on its first
// character being 0 and its last being f when they swap one of them for another.
const QString kChecksum =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Fills the record by position. Two texts or the two numbers swapped would still compile, so the
// order here must follow the record's own.
StagedWatchRecording recording(QString id, QString workspace, QString title, QString path,
                               QString checksum, qint64 size, qint64 duration, QString node) {
  return {std::move(id),   std::move(workspace), std::move(title),
          std::move(path), std::move(checksum),  size,
          duration,        std::move(node)};
}

// A null text pointer leaves that field as the default object has it, which is how the rows
// express "none" as opposed to an empty text. An empty battery means that no level is known.
WatchConnectionStatusDto status(bool connected, const char* name, const char* node, bool nearby,
                                std::optional<qint64> battery, qint64 staged,
                                const char* lastSync) {
  WatchConnectionStatusDto out;
  out.connected = connected;
  if (name) out.watchDisplayName = QString::fromUtf8(name);
  if (node) out.nodeId = QString::fromUtf8(node);
  out.isNearby = nearby;
  out.batteryPercent = battery;
  out.stagedCount = staged;
  if (lastSync) out.lastSyncAtIso = QString::fromUtf8(lastSync);
  return out;
}

}  // namespace

// QtTest runs each slot once per row of the "_data" slot with the same name. Tables pair an input
// with the expected result, so a new case is normally a new row and the slot below it stays as it
// is.
class WatchRecordsTest final : public QObject {
  Q_OBJECT

private slots:
  void stagedRecordingReads_data() {
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<StagedWatchRecording>("expected");

    // received_at_iso is present in the map but has no counterpart in the expected record: reading
    // passes over it.
    QTest::newRow("snake case")
        << QVariantMap{{"recording_id", "rec-1"},      {"workspace_id", "ws_personal"},
                       {"title", "Standup"},           {"aac_file_path", "/tmp/a.aac"},
                       {"source_checksum", kChecksum}, {"audio_size_bytes", 4096},
                       {"duration_sec", 61},           {"received_at_iso", "2026-01-01T00:00:00Z"},
                       {"node_id", "node-7"}}
        << recording("rec-1", "ws_personal", "Standup", "/tmp/a.aac", kChecksum, 4096, 61,
                     "node-7");
    // Fractions are cut toward zero: 10.9 gives 10 and -3.7 gives -3, not -4. A negative duration
    // is kept here and left for the duration rule to handle. The missing title becomes an empty
    // text, and receivedAtIso being a number does no harm as the key is not read into the record.
    QTest::newRow("camel case")
        << QVariantMap{{"recordingId", "rec-2"},  {"workspaceId", "ws_b"},
                       {"aacFilePath", "/x.aac"}, {"sourceChecksum", kChecksum},
                       {"audioSizeBytes", 10.9},  {"durationSec", -3.7},
                       {"receivedAtIso", 12},     {"nodeId", "n"}}
        << recording("rec-2", "ws_b", "", "/x.aac", kChecksum, 10, -3, "n");
    // Holds for each field on its own: the id and the duration both come from their snake_case
    // key.
    QTest::newRow("snake wins over camel") << QVariantMap{{"recording_id", "snake"},
                                                          {"recordingId", "camel"},
                                                          {"duration_sec", 5},
                                                          {"durationSec", 9}}
                                           << recording("snake", "", "", "", "", 0, 5, "");
    // A key that is present but null counts as absent, so testing for the key alone would not be
    // enough.
    QTest::newRow("null snake falls back to camel")
        << QVariantMap{{"recording_id", QVariant::fromValue(nullptr)}, {"recordingId", "camel"}}
        << recording("camel", "", "", "", "", 0, 0, "");
    QTest::newRow("empty map takes every default")
        << QVariantMap{} << recording("", "", "", "", "", 0, 0, "");
    // The id is lenient where other texts are not: 42 becomes "42" here, while a number as
    // source_checksum is rejected further down.
    QTest::newRow("recording id of any type becomes text")
        << QVariantMap{{"recording_id", qint64(42)}} << recording("42", "", "", "", "", 0, 0, "");
    QTest::newRow("boolean recording id")
        << QVariantMap{{"recordingId", true}} << recording("true", "", "", "", "", 0, 0, "");
  }
  void stagedRecordingReads() {
    QFETCH(QVariantMap, map);
    QFETCH(StagedWatchRecording, expected);
    QCOMPARE(StagedWatchRecording::fromMap(map), expected);
  }

  void stagedRecordingRoundTripsThroughItsMap() {
    // No field is left at its default, and size 7 differs from duration 8, so a key that toMap()
    // dropped or mixed up would make the comparison fail.
    const StagedWatchRecording original =
        recording("r", "ws", "t", "/p.aac", kChecksum, 7, 8, "node");
    QCOMPARE(StagedWatchRecording::fromMap(original.toMap()), original);
  }

  void stagedRecordingRejectsWrongTypes_data() {
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QString>("text");
    // The digits are not parsed: "4096" is a text and therefore an error, not 4096.
    QTest::newRow("size as text") << QVariantMap{{"audio_size_bytes", "4096"}}
                                  << "Invalid response: audio_size_bytes must be number";
    // The message names the key as it stood in the map, camelCase here and snake_case in the row
    // above.
    QTest::newRow("camel size as bool") << QVariantMap{{"audioSizeBytes", true}}
                                        << "Invalid response: audioSizeBytes must be number";
    QTest::newRow("duration as text")
        << QVariantMap{{"duration_sec", "60"}} << "Invalid response: duration_sec must be number";
    // 1e30 is far above the largest qint64, about 9.2e18. It must be rejected before conversion,
    // as casting such a double to an integer is undefined in C++.
    QTest::newRow("size beyond 64 bits") << QVariantMap{{"audio_size_bytes", 1e30}}
                                         << "Invalid response: audio_size_bytes must be number";
    QTest::newRow("checksum as number") << QVariantMap{{"source_checksum", 5}}
                                        << "Invalid response: source_checksum must be string";
  }
  void stagedRecordingRejectsWrongTypes() {
    QFETCH(QVariantMap, map);
    QFETCH(QString, text);
    try {
      (void)StagedWatchRecording::fromMap(map);
      // Reached only if the read returns normally; without it a missing exception would pass
      // unnoticed.
      QFAIL("read did not fail");
    } catch (const WireTypeError& e) {
      QCOMPARE(e.toString(), text);
    }
  }

  void statusReads_data() {
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<WatchConnectionStatusDto>("expected");
    QTest::newRow("empty map is the default status")
        << QVariantMap{} << status(false, nullptr, nullptr, false, {}, 0, nullptr);
    // Texts lose their outer spaces, and the battery is cut and not rounded: 81.9 gives 81.
    QTest::newRow("snake case, texts trimmed")
        << QVariantMap{{"connected", true},
                       {"watch_display_name", "  Galaxy Watch 6 "},
                       {"node_id", " n1 "},
                       {"is_nearby", true},
                       {"battery_percent", 81.9},
                       {"staged_count", 3},
                       {"last_sync_at_iso", " 2026-12-01T10:00:00.000Z "}}
        << status(true, "Galaxy Watch 6", "n1", true, 81, 3, "2026-12-01T10:00:00.000Z");
    // No connected key at all, so it takes its default of false. The count 2.5 becomes 2.
    QTest::newRow("camel case") << QVariantMap{{"watchDisplayName", "W"}, {"nodeId", "n2"},
                                               {"isNearby", false},       {"batteryPercent", 50},
                                               {"stagedCount", 2.5},      {"lastSyncAtIso", "t"}}
                                << status(false, "W", "n2", false, 50, 2, "t");
    // The blank test comes after trimming, so three spaces, an empty text and one space all end as
    // no value and not as an empty text.
    QTest::newRow("blank texts are none")
        << QVariantMap{{"watch_display_name", "   "}, {"node_id", ""}, {"last_sync_at_iso", " "}}
        << status(false, nullptr, nullptr, false, {}, 0, nullptr);
    // With both keys present the phone's level is taken: 12, not 90.
    QTest::newRow("phone battery comes first")
        << QVariantMap{{"phone_battery_percent", 12}, {"battery_percent", 90}}
        << status(false, nullptr, nullptr, false, 12, 0, nullptr);
    // Two rules meet here. A battery of the wrong type gives no value where a staged count of the
    // wrong type throws, and a present phone key ends the search, so the usable 90 is not taken as
    // a replacement.
    QTest::newRow("battery that is not a number is none")
        << QVariantMap{{"phone_battery_percent", "high"}, {"battery_percent", 90}}
        << status(false, nullptr, nullptr, false, {}, 0, nullptr);
  }
  void statusReads() {
    QFETCH(QVariantMap, map);
    QFETCH(WatchConnectionStatusDto, expected);
    QCOMPARE(WatchConnectionStatusDto::fromMap(map), expected);
  }

  void statusRejectsWrongTypes_data() {
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QString>("key");
    // Flags must be real booleans: neither the text "true" nor the number 1 is converted.
    QTest::newRow("connected as text") << QVariantMap{{"connected", "true"}} << "connected";
    QTest::newRow("connected as number") << QVariantMap{{"connected", 1}} << "connected";
    QTest::newRow("nearby as text") << QVariantMap{{"isNearby", "no"}} << "isNearby";
    QTest::newRow("staged count as text") << QVariantMap{{"staged_count", "2"}} << "staged_count";
  }
  void statusRejectsWrongTypes() {
    QFETCH(QVariantMap, map);
    QFETCH(QString, key);
    try {
      (void)WatchConnectionStatusDto::fromMap(map);
      QFAIL("read did not fail");
    } catch (const WireTypeError& e) {
      // Compares the key the exception carries, not its text, so these rows do not depend on the
      // wording.
      QCOMPARE(e.key(), key);
    }
  }

  void copyWithReplacesOnlyWhatIsGiven() {
    const WatchConnectionStatusDto base = status(true, "W", "n", true, 40, 2, nullptr);
    // An empty optional means "keep": the count stays 2 and is not reset to 0.
    QCOMPARE(base.copyWith({.stagedCount = std::nullopt, .lastSyncAtIso = std::nullopt}), base);
    // Just the two given fields change; name, node, nearby flag and battery 40 come from the base.
    QCOMPARE(base.copyWith({.stagedCount = 5, .lastSyncAtIso = QStringLiteral("t")}),
             status(true, "W", "n", true, 40, 5, "t"));
  }

  void exceptionTextForm() {
    const WearCompanionSyncException e(QStringLiteral("boom."), QStringLiteral("rec-9"));
    // The id goes in the brackets and the message follows unchanged, including its own full stop.
    QCOMPARE(e.toString(), QStringLiteral("WearCompanionSyncException(rec-9): boom."));
    QCOMPARE(e.recordingId(), QStringLiteral("rec-9"));
  }

  void checksumFormat_data() {
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("64 lower-case hex") << kChecksum << true;
    // Upper-case A is a hex digit too, but only the lower-case form is accepted.
    QTest::newRow("upper-case digit") << QString(kChecksum).replace(0, 1, "A") << false;
    QTest::newRow("63 characters") << kChecksum.left(63) << false;
    QTest::newRow("65 characters") << kChecksum + "0" << false;
    // Index 63 is the last character, so a check that stops one short would let this through.
    QTest::newRow("non-hex letter") << QString(kChecksum).replace(63, 1, "g") << false;
    // 63 digits plus the newline make 64 characters: the length is right, and only looking at the
    // characters can reject it.
    QTest::newRow("trailing newline") << kChecksum.left(63) + "\n" << false;
    QTest::newRow("empty") << QString() << false;
  }
  void checksumFormat() {
    QFETCH(QString, checksum);
    QFETCH(bool, wellFormed);
    QCOMPARE(watch_ingest::isWellFormedChecksum(checksum), wellFormed);
  }

  void checksumComparison_data() {
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<bool>("match");
    QTest::newRow("equal") << kChecksum << kChecksum << true;
    // The two rows on single characters change the outermost positions, 0 to f at the front and f
    // to 0 at the end, so a comparison that leaves out either end is caught.
    QTest::newRow("first character differs") << kChecksum << "f" + kChecksum.mid(1) << false;
    QTest::newRow("last character differs") << kChecksum << kChecksum.left(63) + "0" << false;
    // Equality is not enough. Both sides are the same 32 characters, yet a match also needs the
    // full length; in the same way two empty checksums do not match, so a missing checksum on both
    // sides cannot pass as verified.
    QTest::newRow("prefix only") << kChecksum.left(32) << kChecksum.left(32) << false;
    QTest::newRow("both empty") << QString() << QString() << false;
  }
  void checksumComparison() {
    QFETCH(QString, expected);
    QFETCH(QString, actual);
    QFETCH(bool, match);
    QCOMPARE(watch_ingest::checksumsMatch(expected, actual), match);
  }

  void scratchDirectoryPrefix_data() {
    QTest::addColumn<QString>("recordingId");
    QTest::addColumn<QString>("prefix");
    // Letters, digits, underscore and hyphen stay. Because other characters turn into underscores,
    // "a/b c" and "a_b_c" end up with the same prefix, so the prefix alone does not tell two
    // recordings apart.
    QTest::newRow("plain id kept") << "Rec_01-b"
                                   << "zivera_watch_Rec_01-b_";
    QTest::newRow("slash and space") << "a/b c"
                                     << "zivera_watch_a_b_c_";
    // Each dot and slash becomes one underscore. The two climbs "../../" are six characters, hence
    // six underscores before "etc", and no separator is left that could lead out of the parent
    // directory.
    QTest::newRow("parent directory climb")
        << "../../etc"
        << "zivera_watch_" + QString(6, QLatin1Char('_')) + "etc_";
    // The NUL is appended as a QChar because inside the literal it would end the text early. Three
    // control characters give three underscores.
    QTest::newRow("control characters") << QString("x\n\t") + QChar(0) + "y"
                                        << "zivera_watch_x___y_";
    // Five characters, four dots and a backslash, give five underscores; the one added after them
    // is the closing underscore each prefix has.
    QTest::newRow("backslash and dots") << "..\\.."
                                        << "zivera_watch_" + QString(5, QLatin1Char('_')) + "_";
    // Counted in characters and not bytes: the accented letter takes two bytes in UTF-8 but yields
    // one underscore.
    QTest::newRow("non-ASCII letters") << QString::fromUtf8("r\u00e9c") << "zivera_watch_r_c_";
    // An empty id is accepted: the fixed part and the closing underscore simply meet.
    QTest::newRow("empty id") << ""
                              << "zivera_watch__";
    // The cut applies to the id alone, so the closing underscore is still there after it.
    QTest::newRow("overlong id is cut")
        << QString(500, QLatin1Char('z'))
        << "zivera_watch_" + QString(watch_ingest::kMaxIdCharacters, QLatin1Char('z')) + "_";
  }
  void scratchDirectoryPrefix() {
    QFETCH(QString, recordingId);
    QFETCH(QString, prefix);
    QCOMPARE(watch_ingest::scratchDirectoryPrefix(recordingId), prefix);
  }

  void originalDuration_data() {
    QTest::addColumn<qint64>("recordingSec");
    QTest::addColumn<qint64>("offsetMapMs");
    QTest::addColumn<qint64>("uploadedSec");
    QTest::addColumn<qint64>("expected");
    // The result does not fall to 0, even when no source knows a duration.
    QTest::newRow("no durations at all gives 1")
        << qint64(0) << qint64(0) << qint64(0) << qint64(1);
    QTest::newRow("remux longer than 1 wins") << qint64(0) << qint64(0) << qint64(4) << qint64(4);
    // A started second counts as a whole one: 1001 ms gives 2, while 3000 ms in the next row stays
    // 3.
    QTest::newRow("offset map rounded up") << qint64(0) << qint64(1001) << qint64(1) << qint64(2);
    QTest::newRow("whole seconds stay") << qint64(0) << qint64(3000) << qint64(1) << qint64(3);
    // 86400001 ms would round up to 86401 seconds; the limit brings it to 86400, the seconds of
    // one day.
    QTest::newRow("offset map clamped to a day")
        << qint64(0) << qint64(86400001) << qint64(1) << qint64(86400);
    // -5 is treated like a missing duration, so the offset map decides: 2500 ms rounds up to 3.
    QTest::newRow("negative watch duration ignored")
        << qint64(-5) << qint64(2500) << qint64(1) << qint64(3);
    // Once the watch gives a positive duration the offset map no longer matters: 600 stands
    // although the map says 3 seconds.
    QTest::newRow("watch duration used as given")
        << qint64(600) << qint64(2500) << qint64(3) << qint64(600);
    // The upload is the lower bound for the watch's value: 2 is raised to 3, while the 9 seconds
    // of the offset map are still ignored.
    QTest::newRow("watch duration raised to upload")
        << qint64(2) << qint64(9000) << qint64(3) << qint64(3);
  }
  void originalDuration() {
    QFETCH(qint64, recordingSec);
    QFETCH(qint64, offsetMapMs);
    QFETCH(qint64, uploadedSec);
    QFETCH(qint64, expected);
    QCOMPARE(watch_ingest::originalDurationSec(recordingSec, offsetMapMs, uploadedSec), expected);
  }

  void noteTitle() {
    // Spaces matter only for deciding whether a title is blank. A title with content comes back
    // untouched, outer spaces included; one made up of a space and a tab is replaced by a text
    // built from the id.
    QCOMPARE(watch_ingest::noteTitle(QStringLiteral(" Standup "), QStringLiteral("r1")),
             QStringLiteral(" Standup "));
    QCOMPARE(watch_ingest::noteTitle(QStringLiteral(" \t"), QStringLiteral("r1")),
             QStringLiteral("Watch Recording r1"));
  }
};

KIVO_TEST_MAIN_CORE(WatchRecordsTest)
#include "watch_records_test.moc"
