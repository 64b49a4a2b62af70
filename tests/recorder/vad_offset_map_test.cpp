/*
 * Pins how an offset map translates between a recording's original time and the shorter time left
 * once silence is cut, and how the map is written to and read from JSON. Small builder functions
 * supply maps whose intervals and durations agree, and the table-driven slots feed them, or
 * literal JSON, to one call and compare with a literal result. A thrown error is turned into text
 * first, so a refused document is just another table row. The closing tests walk kept audio
 * millisecond by millisecond and then try values at the limits of 64 bits. The tests share no
 * mutable state and can run in any order.
 */
#include "features/recorder/vad_offset_map.h"
#include "core/errors/kivo_error.h"
#include "test_support.h"

#include <QtTest/QtTest>

#include <limits>

using kivo::VadDroppedInterval;
using kivo::VadKeptSegment;
using kivo::VadOffsetMap;

// Lets a table column carry a map inside a QVariant. The macro specialises a Qt template, so it
// has to stand outside any namespace and ahead of the first column that uses the type.
Q_DECLARE_METATYPE(kivo::VadOffsetMap)

namespace {

// Equals 9223372036854775807, the number spelled out in the 64-bit JSON row below.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// One cut in the middle: [1000, 3000) of a 10 s recording.
VadOffsetMap middleCut() {
  // A kept segment lists original start and end, then trimmed start and end. The cut removes 2000
  // ms, so 10000 becomes 8000, and the second segment begins at trimmed 1000, exactly where the
  // first one ends.
  return VadOffsetMap({{1000, 3000}}, {{0, 1000, 0, 1000}, {3000, 10000, 1000, 8000}}, 10000, 8000);
}

// Leading silence [0, 512) and a second cut [5000, 6000) of a 9 s recording.
VadOffsetMap leadingCut() {
  // The cuts remove 512 + 1000 = 1512 ms, which leaves 9000 - 1512 = 7488. The first segment is
  // 5000 - 512 = 4488 ms long, so the second starts at trimmed 4488.
  return VadOffsetMap({{0, 512}, {5000, 6000}}, {{512, 5000, 0, 4488}, {6000, 9000, 4488, 7488}},
                      9000, 7488);
}

// Trailing silence [4000, 4512) dropped up to the end of the last frame.
VadOffsetMap trailingCut() {
  // No kept segment follows the cut, so trimmed 4000 is both the end of the audio and the place of
  // the cut.
  return VadOffsetMap({{4000, 4512}}, {{0, 4000, 0, 4000}}, 4512, 4000);
}

// A silent recording kept whole.
VadOffsetMap keptWhole() {
  // Without cuts both durations are equal, and a time inside the recording maps to itself.
  return VadOffsetMap({}, {{0, 5000, 0, 5000}}, 5000, 5000);
}

// Describes what a read threw, so a table row can name the exact failure.
QString readFailure(const QString& text) {
  // Only the two exception types below become text. Anything else leaves this function and is
  // reported as an error of the test itself.
  try {
    (void)VadOffsetMap::fromJsonString(text);
    // No row expects this text, so a document that is accepted by mistake shows up as an ordinary
    // mismatch.
    return QStringLiteral("no error");
  } catch (const kivo::FormatException& e) {
    return QStringLiteral("format: ") + e.message();
  } catch (const kivo::WireTypeError& e) {
    // Gives, for example, "type: trimmed_end_ms must be number", which pins the member that was
    // refused and not just the fact of a refusal.
    return QStringLiteral("type: ") + e.key() + QStringLiteral(" must be ") + e.type();
  }
}

}  // namespace

// Qt Test runs the private slots. A slot whose name ends in _data is not a test: it fills the
// table for the slot without that suffix, which then runs once per row.
class VadOffsetMapTest final : public QObject {
  Q_OBJECT

private slots:
  void toJsonString_data();
  void toJsonString();
  void constructorSortsByOriginalStart();
  void fromJsonReads_data();
  void fromJsonReads();
  void fromJsonRejects_data();
  void fromJsonRejects();
  void fromJsonRejectsNonObjectValue();
  void originalToTrimmed_data();
  void originalToTrimmed();
  void trimmedToOriginal_data();
  void trimmedToOriginal();
  void keptSegmentsMapBothWays_data();
  void keptSegmentsMapBothWays();
  void hostileValuesSaturate();
};

// The expected text is the exact compact output, so member order counts: version, the two
// durations, then the two lists. Empty lists are written as [] and not left out.
void VadOffsetMapTest::toJsonString_data() {
  QTest::addColumn<VadOffsetMap>("map");
  QTest::addColumn<QString>("json");
  auto row = [](const char* name, const VadOffsetMap& map, const char* json) {
    QTest::newRow(name) << map << QString::fromUtf8(json);
  };
  row("empty map", VadOffsetMap(),
      R"({"version":1,"original_duration_ms":0,"trimmed_duration_ms":0,"dropped_intervals":[],"kept_segments":[]})");
  row("middle cut", middleCut(),
      R"({"version":1,"original_duration_ms":10000,"trimmed_duration_ms":8000,"dropped_intervals":[{"original_start_ms":1000,"original_end_ms":3000}],"kept_segments":[{"original_start_ms":0,"original_end_ms":1000,"trimmed_start_ms":0,"trimmed_end_ms":1000},{"original_start_ms":3000,"original_end_ms":10000,"trimmed_start_ms":1000,"trimmed_end_ms":8000}]})");
  row("kept whole", keptWhole(),
      R"({"version":1,"original_duration_ms":5000,"trimmed_duration_ms":5000,"dropped_intervals":[],"kept_segments":[{"original_start_ms":0,"original_end_ms":5000,"trimmed_start_ms":0,"trimmed_end_ms":5000}]})");
  // Writing neither clamps nor checks the values. 2^63 - 1 needs more digits than a double can
  // hold, so it comes out exact only if the number stays an integer all the way.
  row("negative and 64-bit values", VadOffsetMap({{-5, kMax}}, {}, kMax, -1),
      R"({"version":1,"original_duration_ms":9223372036854775807,"trimmed_duration_ms":-1,"dropped_intervals":[{"original_start_ms":-5,"original_end_ms":9223372036854775807}],"kept_segments":[]})");
}

void VadOffsetMapTest::toJsonString() {
  QFETCH(VadOffsetMap, map);
  QFETCH(QString, json);
  QCOMPARE(map.toJsonString(), json);
  // The value form has to dump to the same bytes, so toJson must keep its members in the order
  // they were added.
  QCOMPARE(QString::fromStdString(map.toJson().dump()), json);
  // What we write reads back unchanged, through the text and the value readers.
  QCOMPARE(VadOffsetMap::fromJsonString(json), map);
  QCOMPARE(VadOffsetMap::fromJson(map.toJson()), map);
}

// Both lists go in out of order. The two drops that start at 5000 must keep their given order,
// 6000 before 5001, which fails if equal starts are ordered by their end.
void VadOffsetMapTest::constructorSortsByOriginalStart() {
  const VadOffsetMap map({{5000, 6000}, {0, 512}, {5000, 5001}},
                         {{6000, 9000, 4488, 7488}, {512, 5000, 0, 4488}}, 9000, 7488);
  const QList<VadDroppedInterval> dropped{{0, 512}, {5000, 6000}, {5000, 5001}};
  const QList<VadKeptSegment> kept{{512, 5000, 0, 4488}, {6000, 9000, 4488, 7488}};
  QCOMPARE(map.droppedIntervals(), dropped);
  QCOMPARE(map.keptSegments(), kept);
  QCOMPARE(map.originalDurationMs(), 9000);
  QCOMPARE(map.trimmedDurationMs(), 7488);
}

// These documents differ from what toJsonString writes and must still be accepted. At the top
// level only the two durations are required.
void VadOffsetMapTest::fromJsonReads_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<VadOffsetMap>("expected");
  auto row = [](const char* name, const char* json, const VadOffsetMap& expected) {
    QTest::newRow(name) << QString::fromUtf8(json) << expected;
  };
  row("durations only, lists missing", R"({"original_duration_ms":10,"trimmed_duration_ms":8})",
      VadOffsetMap({}, {}, 10, 8));
  row("lists null",
      R"({"original_duration_ms":10,"trimmed_duration_ms":8,"dropped_intervals":null,"kept_segments":null})",
      VadOffsetMap({}, {}, 10, 8));
  // A string as the version does no harm, because the readers take no decision from that member.
  row("version not read", R"({"version":"two","original_duration_ms":1,"trimmed_duration_ms":1})",
      VadOffsetMap({}, {}, 1, 1));
  // The fraction is dropped and not rounded: 10000.9 gives 10000, -7.9 gives -7 and not -8, and
  // -0.5 gives 0. The exponent form 1e3 is accepted and reads as 1000.
  row("decimals truncated toward zero",
      R"({"version":7,"original_duration_ms":10000.9,"trimmed_duration_ms":-7.9,"dropped_intervals":[{"original_start_ms":1000.5,"original_end_ms":2999.99}],"kept_segments":[{"original_start_ms":-0.5,"original_end_ms":1e3,"trimmed_start_ms":0.0,"trimmed_end_ms":1000.4}]})",
      VadOffsetMap({{1000, 2999}}, {{0, 1000, 0, 1000}}, 10000, -7));
  // An item of another type is passed over without an error, and an array such as [1000,3000] is
  // not taken for an interval. An object with a bad member is a different case and fails below.
  row("items that are not objects skipped",
      R"({"original_duration_ms":10000,"trimmed_duration_ms":8000,"dropped_intervals":[1,null,"x",[1000,3000],{"original_start_ms":1000,"original_end_ms":3000},true],"kept_segments":[[],{"original_start_ms":0,"original_end_ms":1000,"trimmed_start_ms":0,"trimmed_end_ms":1000},0]})",
      VadOffsetMap({{1000, 3000}}, {{0, 1000, 0, 1000}}, 10000, 8000));
  row("unknown members ignored, member order free",
      R"({"kept_segments":[],"extra":{"a":[1]},"trimmed_duration_ms":2,"dropped_intervals":[{"original_end_ms":4,"note":"x","original_start_ms":3}],"original_duration_ms":5})",
      VadOffsetMap({{3, 4}}, {}, 5, 2));
  // leadingCut lists its intervals in ascending order, so equality holds only if reading puts
  // these reversed lists in order.
  row("unsorted lists sorted on read",
      R"({"original_duration_ms":9000,"trimmed_duration_ms":7488,"dropped_intervals":[{"original_start_ms":5000,"original_end_ms":6000},{"original_start_ms":0,"original_end_ms":512}],"kept_segments":[{"original_start_ms":6000,"original_end_ms":9000,"trimmed_start_ms":4488,"trimmed_end_ms":7488},{"original_start_ms":512,"original_end_ms":5000,"trimmed_start_ms":0,"trimmed_end_ms":4488}]})",
      leadingCut());
  row("surrounding white space",
      " \n\t{ \"original_duration_ms\" : 3 , \"trimmed_duration_ms\" : 3 }\r\n ",
      VadOffsetMap({}, {}, 3, 3));
}

void VadOffsetMapTest::fromJsonReads() {
  QFETCH(QString, json);
  QFETCH(VadOffsetMap, expected);
  const VadOffsetMap map = VadOffsetMap::fromJsonString(json);
  QCOMPARE(map, expected);
  // The value reader must agree with the text reader on each row, or the result would depend on
  // who parsed the text.
  QCOMPARE(VadOffsetMap::fromJson(nlohmann::ordered_json::parse(json.toStdString())), expected);
}

// Two kinds of refusal are told apart: "format" when the text is not a JSON object at all, and
// "type" when an object has a member that is absent or of the wrong type.
void VadOffsetMapTest::fromJsonRejects_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<QString>("failure");
  auto row = [](const char* name, const char* json, const char* failure) {
    QTest::newRow(name) << QString::fromUtf8(json) << QString::fromUtf8(failure);
  };
  const char* invalid = "format: Invalid vad_offset_map_json payload.";
  row("empty text", "", invalid);
  row("blank text", "  \n", invalid);
  row("not JSON", "{original_duration_ms:1}", invalid);
  row("truncated object", R"({"original_duration_ms":1,"trimmed_duration_ms":1)", invalid);
  row("trailing garbage", R"({"original_duration_ms":1,"trimmed_duration_ms":1} x)", invalid);
  // From here on the text is valid JSON whose top-level value is not an object. A string that
  // contains {} is not parsed a second time.
  row("array", R"([{"original_duration_ms":1,"trimmed_duration_ms":1}])", invalid);
  row("number", "42", invalid);
  row("string", R"("{}")", invalid);
  row("null", "null", invalid);
  row("true", "true", invalid);

  // Both durations are missing and the original one is named, so it is checked first. An absent
  // member gives the same message as one of the wrong type.
  row("empty object", "{}", "type: original_duration_ms must be number");
  row("original duration missing", R"({"trimmed_duration_ms":1})",
      "type: original_duration_ms must be number");
  row("original duration null", R"({"original_duration_ms":null,"trimmed_duration_ms":1})",
      "type: original_duration_ms must be number");
  row("original duration string", R"({"original_duration_ms":"10","trimmed_duration_ms":1})",
      "type: original_duration_ms must be number");
  row("original duration bool", R"({"original_duration_ms":true,"trimmed_duration_ms":1})",
      "type: original_duration_ms must be number");
  // Converting a double this large to a 64-bit integer is undefined in C++, so the range has to be
  // checked before the cast.
  row("original duration beyond 64 bits",
      R"({"original_duration_ms":1e300,"trimmed_duration_ms":1})",
      "type: original_duration_ms must be number");
  // This is 2^63, one more than the largest qint64. A plain cast from unsigned would turn it into
  // a negative duration.
  row("unsigned beyond 64-bit signed",
      R"({"original_duration_ms":9223372036854775808,"trimmed_duration_ms":1})",
      "type: original_duration_ms must be number");
  row("trimmed duration missing", R"({"original_duration_ms":1})",
      "type: trimmed_duration_ms must be number");
  row("trimmed duration array", R"({"original_duration_ms":1,"trimmed_duration_ms":[1]})",
      "type: trimmed_duration_ms must be number");
  // A list may be absent or null, but another type is an error, even an empty object.
  row("dropped intervals an object",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"dropped_intervals":{}})",
      "type: dropped_intervals must be array");
  row("dropped intervals a number",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"dropped_intervals":0})",
      "type: dropped_intervals must be array");
  row("kept segments a string",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"kept_segments":"[]"})",
      "type: kept_segments must be array");
  // Once an item is an object it has to be complete. It is not skipped like the items of other
  // types above.
  row("interval end missing",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"dropped_intervals":[{"original_start_ms":0}]})",
      "type: original_end_ms must be number");
  row("interval start a string",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"dropped_intervals":[{"original_start_ms":"0","original_end_ms":1}]})",
      "type: original_start_ms must be number");
  row("segment trimmed end missing",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"kept_segments":[{"original_start_ms":0,"original_end_ms":1,"trimmed_start_ms":0}]})",
      "type: trimmed_end_ms must be number");
  row("segment trimmed start null",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"kept_segments":[{"original_start_ms":0,"original_end_ms":1,"trimmed_start_ms":null,"trimmed_end_ms":1}]})",
      "type: trimmed_start_ms must be number");
  // One bad item refuses the whole document; the good item before it is not returned as a partial
  // map.
  row("bad item after good ones still fails",
      R"({"original_duration_ms":1,"trimmed_duration_ms":1,"kept_segments":[{"original_start_ms":0,"original_end_ms":1,"trimmed_start_ms":0,"trimmed_end_ms":1},{"original_start_ms":0,"original_end_ms":1,"trimmed_start_ms":0,"trimmed_end_ms":false}]})",
      "type: trimmed_end_ms must be number");
}

void VadOffsetMapTest::fromJsonRejects() {
  QFETCH(QString, json);
  QFETCH(QString, failure);
  QCOMPARE(readFailure(json), failure);
}

// Values that arrive already parsed get the same refusal as text. The default-constructed value is
// JSON null.
void VadOffsetMapTest::fromJsonRejectsNonObjectValue() {
  for (const auto& value : {nlohmann::ordered_json(), nlohmann::ordered_json::array(),
                            nlohmann::ordered_json(3), nlohmann::ordered_json("x")}) {
    try {
      (void)VadOffsetMap::fromJson(value);
      // Reached only when the call above returns without throwing.
      QFAIL(qPrintable(QString::fromStdString("accepted " + value.dump())));
    } catch (const kivo::FormatException& e) {
      // Compares toString, where readFailure uses message, so both have to give this text without
      // a prefix.
      QCOMPARE(e.toString(), QStringLiteral("Invalid vad_offset_map_json payload."));
    }
  }
}

namespace {

// QFETCH finds a column by name, so these names must match the variables in both mapping tests.
void addMappingColumns() {
  QTest::addColumn<VadOffsetMap>("map");
  QTest::addColumn<qint64>("input");
  QTest::addColumn<qint64>("expected");
}

// The input is put in the row's name, so a failure report shows the time that was mapped as well
// as the case.
void mappingRow(const char* map, const char* what, const VadOffsetMap& m, qint64 input,
                qint64 expected) {
  QTest::addRow("%s: %s (%lld)", map, what, static_cast<long long>(input))
      << m << input << expected;
}

}  // namespace

// The trimmed time is the original time less whatever was cut before it, held between 0 and the
// trimmed duration. In the middle cut 5000 becomes 5000 - 2000 = 3000.
void VadOffsetMapTest::originalToTrimmed_data() {
  addMappingColumns();
  auto middle = [](const char* what, qint64 in, qint64 out) {
    mappingRow("middle cut", what, middleCut(), in, out);
  };
  middle("negative", -5, 0);
  middle("zero", 0, 0);
  middle("before the cut", 500, 500);
  middle("just before the cut", 999, 999);
  middle("at the cut's start", 1000, 1000);
  // The range from 1000 to 3000 collapses onto trimmed 1000. At 2000, 1000 ms of the cut have
  // passed, and 2000 - 1000 = 1000.
  middle("inside the cut maps to the cut point", 2000, 1000);
  middle("last ms of the cut", 2999, 1000);
  middle("where audio resumes", 3000, 1000);
  middle("after the cut", 5000, 3000);
  middle("last ms", 9999, 7999);
  middle("at the end", 10000, 8000);
  // 20000 - 2000 would give 18000, so the result is held at the trimmed duration.
  middle("past the end", 20000, 8000);

  auto leading = [](const char* what, qint64 in, qint64 out) {
    mappingRow("leading cut", what, leadingCut(), in, out);
  };
  leading("inside the leading cut", 100, 0);
  leading("end of the leading cut", 512, 0);
  leading("first kept ms", 513, 1);
  leading("last ms before the second cut", 4999, 4487);
  leading("start of the second cut", 5000, 4488);
  // The whole first cut and 500 ms of the second are taken off: 5500 - 512 - 500 = 4488.
  leading("inside the second cut", 5500, 4488);
  leading("end of the second cut", 6000, 4488);
  leading("last ms", 8999, 7487);
  leading("at the end", 9000, 7488);

  auto trailing = [](const char* what, qint64 in, qint64 out) {
    mappingRow("trailing cut", what, trailingCut(), in, out);
  };
  trailing("before the trailing cut", 3999, 3999);
  trailing("start of the trailing cut", 4000, 4000);
  trailing("inside the trailing cut", 4200, 4000);
  trailing("at the end", 4512, 4000);

  // The durations of an empty map are 0, so both limits meet at 0.
  mappingRow("empty map", "positive", VadOffsetMap(), 100, 0);
  mappingRow("empty map", "negative", VadOffsetMap(), -100, 0);
  mappingRow("kept whole", "identity", keptWhole(), 2500, 2500);
  // An interval that ends before it starts counts as length 0. Taken as -2000 it would move 4000
  // to 6000.
  mappingRow("reversed interval", "removes nothing", VadOffsetMap({{3000, 1000}}, {}, 10000, 10000),
             4000, 4000);
  // There is no cut to subtract, so 5000 would stay 5000, but the map states a trimmed duration of
  // 100 and that limit wins.
  mappingRow("inconsistent durations", "clamped to the trimmed duration",
             VadOffsetMap({}, {}, 10000, 100), 5000, 100);
}

void VadOffsetMapTest::originalToTrimmed() {
  QFETCH(VadOffsetMap, map);
  QFETCH(qint64, input);
  QFETCH(qint64, expected);
  QCOMPARE(map.originalToTrimmedMs(input), expected);
}

// The way back adds each cut that lies at or before the point: in the middle cut 1001 becomes 1001
// + 2000 = 3001.
void VadOffsetMapTest::trimmedToOriginal_data() {
  addMappingColumns();
  auto middle = [](const char* what, qint64 in, qint64 out) {
    mappingRow("middle cut", what, middleCut(), in, out);
  };
  middle("negative", -1, 0);
  middle("zero without a leading cut", 0, 0);
  middle("before the cut", 999, 999);
  // Trimmed 1000 stands for both edges of the cut, and the later edge is chosen. Original 1000
  // therefore comes back as 3000 after a round trip.
  middle("exactly at the cut maps to where audio resumes", 1000, 3000);
  middle("after the cut", 1001, 3001);
  middle("last ms", 7999, 9999);
  middle("at the end", 8000, 10000);
  middle("past the end", 9000, 10000);

  auto leading = [](const char* what, qint64 in, qint64 out) {
    mappingRow("leading cut", what, leadingCut(), in, out);
  };
  leading("zero maps to the first kept start", 0, 512);
  // A negative time is treated like 0, which here means the first kept millisecond and not
  // original 0.
  leading("negative maps to the first kept start", -3, 512);
  leading("first ms", 1, 513);
  leading("last ms before the second cut", 4487, 4999);
  // Both cuts are added back: 4488 + 512 + 1000 = 6000.
  leading("at the second cut", 4488, 6000);
  leading("last ms", 7487, 8999);
  leading("at the end", 7488, 9000);

  auto trailing = [](const char* what, qint64 in, qint64 out) {
    mappingRow("trailing cut", what, trailingCut(), in, out);
  };
  trailing("last ms", 3999, 3999);
  // The cut at the very end is added too, so the end of the trimmed audio reaches the end of the
  // recording and not the last kept sample.
  trailing("at the end maps to the original end", 4000, 4512);

  mappingRow("empty map", "positive", VadOffsetMap(), 100, 0);
  mappingRow("empty map", "zero", VadOffsetMap(), 0, 0);
  mappingRow("kept whole", "identity", keptWhole(), 2500, 2500);
  // The jump to the first kept start needs a kept segment. With none, 0 stays 0 in spite of the
  // leading cut.
  mappingRow("leading cut without kept segments", "zero stays zero",
             VadOffsetMap({{0, 512}}, {}, 1000, 488), 0, 0);
  mappingRow("reversed interval", "removes nothing", VadOffsetMap({{3000, 1000}}, {}, 10000, 10000),
             4000, 4000);
  // 10 + 5000 = 5010 lies past the stated original duration of 1000, so the result is held there.
  mappingRow("inconsistent durations", "clamped to the original duration",
             VadOffsetMap({{0, 5000}}, {}, 1000, 900), 10, 1000);
}

void VadOffsetMapTest::trimmedToOriginal() {
  QFETCH(VadOffsetMap, map);
  QFETCH(qint64, input);
  QFETCH(qint64, expected);
  QCOMPARE(map.trimmedToOriginalMs(input), expected);
}

void VadOffsetMapTest::keptSegmentsMapBothWays_data() {
  QTest::addColumn<VadOffsetMap>("map");
  QTest::newRow("middle cut") << middleCut();
  QTest::newRow("leading cut") << leadingCut();
  QTest::newRow("trailing cut") << trailingCut();
  QTest::newRow("kept whole") << keptWhole();
}

// Inside every kept segment the two timelines differ by a constant shift, and the mappings
// are each other's inverse there.
void VadOffsetMapTest::keptSegmentsMapBothWays() {
  QFETCH(VadOffsetMap, map);
  for (const auto& s : map.keptSegments()) {
    // The segment's end is left out because the way back jumps over the cut there: in the middle
    // cut, trimmed 1000 gives 3000. Original 0 is covered by rows in the tables above.
    for (qint64 o = std::max<qint64>(s.originalStartMs, 1); o < s.originalEndMs; ++o) {
      // In the middle cut, original 5000 lies 2000 into the segment that starts at 3000, so it
      // must be trimmed 1000 + 2000 = 3000.
      const qint64 t = s.trimmedStartMs + (o - s.originalStartMs);
      if (map.originalToTrimmedMs(o) != t || map.trimmedToOriginalMs(t) != o) {
        QFAIL(qPrintable(QStringLiteral("original %1 / trimmed %2 map to %3 / %4")
                             .arg(o)
                             .arg(t)
                             .arg(map.originalToTrimmedMs(o))
                             .arg(map.trimmedToOriginalMs(t))));
      }
    }
  }
}

// A stored map is outside input: extreme values must neither overflow nor leave the timeline.
void VadOffsetMapTest::hostileValuesSaturate() {
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  // The lengths do not fit in a qint64, as kMax - kMin alone is 2^64 - 1, and the drops overlap as
  // well. Lengths and their sum have to stop at the limit, because signed overflow is undefined.
  const VadOffsetMap map({{kMin, kMax}, {kMin + 1, kMax}, {-1, kMax}}, {{kMin, kMax, kMin, kMax}},
                         kMax, kMax);
  QCOMPARE(map.originalToTrimmedMs(5), 0);
  QCOMPARE(map.originalToTrimmedMs(kMax - 1), 0);
  QCOMPARE(map.trimmedToOriginalMs(5), kMax);
  // The kept segment claims to start at kMin, but a result below 0 would leave the timeline.
  QCOMPARE(map.trimmedToOriginalMs(kMin), 0);

  // With a negative duration the range from 0 to the duration is empty, and the duration wins.
  // std::clamp has no defined result when its lower limit is above its upper one.
  const VadOffsetMap negative({{10, 20}}, {}, -kMax, kMin);
  QCOMPARE(negative.originalToTrimmedMs(15), kMin);  // past the (negative) end
  QCOMPARE(negative.trimmedToOriginalMs(15), -kMax);
  const VadOffsetMap wide({{1, kMax}}, {}, kMax, kMax);
  // The cut removes kMax - 1 - 1 ms before this point, which leaves exactly 1. On the way back the
  // sum would pass kMax and is held there.
  QCOMPARE(wide.originalToTrimmedMs(kMax - 1), 1);
  QCOMPARE(wide.trimmedToOriginalMs(kMax - 1), kMax);
}

KIVO_TEST_MAIN_CORE(VadOffsetMapTest)
#include "vad_offset_map_test.moc"
