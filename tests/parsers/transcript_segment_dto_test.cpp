#include "core/models/transcript_segment_dto.h"
#include "core/errors/kivo_error.h"
#include "test_support.h"

#include <QtTest/QtTest>

#include <limits>

using kivo::TranscriptSegmentDto;
using Segments = QList<TranscriptSegmentDto>;

namespace {

// Leaving out confidence gives an empty optional, which toJson writes as no key at all; 0.0 is a
// different value.
TranscriptSegmentDto segment(const char* speaker, qint64 startMs, qint64 endMs, const char* text,
                             std::optional<double> confidence = std::nullopt) {
  return {QString::fromUtf8(speaker), startMs, endMs, QString::fromUtf8(text), confidence};
}

// One JSON line per segment, so a failing comparison shows what differs.
QString describe(const Segments& segments) {
  QStringList lines;
  for (const auto& s : segments) {
    lines.append(QString::fromStdString(s.toJson().dump()));
  }
  return lines.join(u'\n');
}

}  // namespace

class TranscriptSegmentDtoTest final : public QObject {
  Q_OBJECT

private slots:
  void parseJsonl_data();
  void parseJsonl();
  void parseJsonlWithLoneSurrogates();
  void transcriptReaderAgreesWithTheJsonParser_data();
  void transcriptReaderAgreesWithTheJsonParser();
  void toJsonKeyOrder_data();
  void toJsonKeyOrder();
  void toJsonRoundTripsThroughParseJsonl();
  void fromJsonReadsStrictly_data();
  void fromJsonReadsStrictly();
  void fromJsonRejectsMissingOrMistypedKeys_data();
  void fromJsonRejectsMissingOrMistypedKeys();
};

// Several rows rely on the same defaults: a missing speaker becomes "Speaker 1", a missing start
// becomes 0 and a missing end becomes start + 1000.
void TranscriptSegmentDtoTest::parseJsonl_data() {
  QTest::addColumn<QString>("jsonl");
  QTest::addColumn<Segments>("expected");
  auto row = [](const char* name, const char* jsonl, const Segments& expected) {
    QTest::newRow(name) << QString::fromUtf8(jsonl) << expected;
  };
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();

  row("complete line",
      R"({"speaker":"Andi","start_ms":1200,"end_ms":3400,"text":"Halo semua","confidence":0.93})",
      {segment("Andi", 1200, 3400, "Halo semua", 0.93)});
  row("confidence absent", R"({"speaker":"Andi","start_ms":0,"end_ms":10,"text":"a"})",
      {segment("Andi", 0, 10, "a")});
  // JSON does not separate integers from decimals by type, so 1 has to be accepted and stored as
  // 1.0.
  row("integer confidence", R"({"text":"a","confidence":1})",
      {segment("Speaker 1", 0, 1000, "a", 1.0)});
  row("empty text", "", {});
  // CRLF, a lone CR and a lone LF each end a line, and lines holding nothing but white space are
  // passed over without a segment.
  row("LF, CRLF and CR endings, blank lines",
      "{\"text\":\"satu\"}\r\n\r\n{\"text\":\"dua\"}\r{\"text\":\"tiga\"}\n  \t \n\r\r\n"
      "{\"text\":\"empat\"}",
      {segment("Speaker 1", 0, 1000, "satu"), segment("Speaker 1", 0, 1000, "dua"),
       segment("Speaker 1", 0, 1000, "tiga"), segment("Speaker 1", 0, 1000, "empat")});
  // U+3000 is not white space in JSON, so the line has to be trimmed before it is parsed.
  row("line padded with white space", " \t {\"text\":\"a\"} \u3000",
      {segment("Speaker 1", 0, 1000, "a")});
  // Two lines survive, with ends of 5 + 1000 and 7 + 1000. An object followed by more text is
  // rejected as a whole, and an object inside an array is not unwrapped.
  row("non-objects and broken JSON skipped, order kept",
      "[1,2]\n{\"text\":\"a\",\"start_ms\":5}\n42\n\"teks\"\nnull\ntrue\n{\"text\":\"b\"\n"
      "{\"text\":\"c\"} trailing\n{\"text\":\"d\",\"start_ms\":7}\n[{\"text\":\"e\"}]",
      {segment("Speaker 1", 5, 1005, "a"), segment("Speaker 1", 7, 1007, "d")});
  // A text that is blank once its escapes are decoded and its ends trimmed counts the same as no
  // text.
  row("text absent, blank, not a string or null skipped",
      "{\"speaker\":\"A\"}\n{\"text\":\"   \"}\n{\"text\":12}\n{\"text\":null}\n"
      "{\"text\":[\"x\"]}\n{\"text\":\" \\t\\n \"}\n{\"text\":\"ok\"}",
      {segment("Speaker 1", 0, 1000, "ok")});
  // Trimming touches the ends alone, so the no-break space between the two words remains.
  row("text trimmed of Unicode white space", "{\"text\":\"\\u3000 halo\\u00a0dunia \\t\"}",
      {segment("Speaker 1", 0, 1000, "halo\u00a0dunia")});
  // In this raw string \r\n is still a JSON escape, so it must become a line break after the input
  // has been split into lines, not before.
  row("escaped line break stays inside the text", R"({"text":"baris\r\nkedua"})",
      {segment("Speaker 1", 0, 1000, "baris\r\nkedua")});
  row("negative start becomes 0", R"({"text":"a","start_ms":-20,"end_ms":500})",
      {segment("Speaker 1", 0, 500, "a")});
  // 4999 is less than 5000, so the end is replaced by 5000 + 1000 = 6000.
  row("end before start", R"({"text":"a","start_ms":5000,"end_ms":4999})",
      {segment("Speaker 1", 5000, 6000, "a")});
  // An end is replaced only when it is strictly smaller than the start, so a segment of zero
  // length is valid.
  row("end equal to start kept", R"({"text":"a","start_ms":5000,"end_ms":5000})",
      {segment("Speaker 1", 5000, 5000, "a")});
  // The start has to be raised to 0 before the end is compared with it. Compared with the raw -20,
  // the end of -10 would pass and stay negative.
  row("negative start and end", R"({"text":"a","start_ms":-20,"end_ms":-10})",
      {segment("Speaker 1", 0, 1000, "a")});
  row("start absent, end given", R"({"text":"a","end_ms":250})",
      {segment("Speaker 1", 0, 250, "a")});
  row("end absent", R"({"text":"a","start_ms":61000})", {segment("Speaker 1", 61000, 62000, "a")});
  // Truncation comes first, then the repair: -0.9 becomes 0, and in the last line -1500.9 becomes
  // -1500 and then 0, while -1.5 becomes -1, lies before 0 and gives way to 1000.
  row("decimals truncated toward zero",
      "{\"text\":\"a\",\"start_ms\":1500.9,\"end_ms\":2999.99}\n"
      "{\"text\":\"b\",\"start_ms\":-0.9,\"end_ms\":1e3}\n"
      "{\"text\":\"c\",\"start_ms\":-1500.9,\"end_ms\":-1.5}",
      {segment("Speaker 1", 1500, 2999, "a"), segment("Speaker 1", 0, 1000, "b"),
       segment("Speaker 1", 0, 1000, "c")});
  // 9223372036854775808 is one more than a qint64 can hold, so its line is dropped. The last line
  // fits exactly, and its default end stops at the maximum because start + 1000 would overflow. A
  // confidence too large for a double costs the line as well.
  row("numbers outside 64 bits skipped",
      "{\"text\":\"a\",\"start_ms\":1.9e30}\n{\"text\":\"b\",\"end_ms\":-1.9e30}\n"
      "{\"text\":\"c\",\"start_ms\":18446744073709551615}\n"
      "{\"text\":\"d\",\"start_ms\":9223372036854775808}\n"
      "{\"text\":\"e\",\"end_ms\":1e999}\n{\"text\":\"f\",\"confidence\":1e999}\n"
      "{\"text\":\"g\",\"start_ms\":9223372036854775807}",
      {segment("Speaker 1", kMax, kMax, "g")});
  row("end at the 64-bit limit", R"({"text":"a","start_ms":1,"end_ms":9223372036854775807})",
      {segment("Speaker 1", 1, kMax, "a")});
  // A blank speaker falls back to the default, whereas a blank text removes the line.
  row("speaker absent, blank or padded",
      "{\"text\":\"a\"}\n{\"text\":\"b\",\"speaker\":\"  \"}\n{\"text\":\"c\",\"speaker\":\"\"}\n"
      "{\"text\":\"d\",\"speaker\":\"  Budi\\t\"}",
      {segment("Speaker 1", 0, 1000, "a"), segment("Speaker 1", 0, 1000, "b"),
       segment("Speaker 1", 0, 1000, "c"), segment("Budi", 0, 1000, "d")});
  // One mistyped optional key discards the whole line; the default is for absent keys and does not
  // stand in for a bad value.
  row("wrong types skip the line",
      "{\"text\":\"a\",\"start_ms\":\"100\"}\n{\"text\":\"b\",\"start_ms\":true}\n"
      "{\"text\":\"c\",\"end_ms\":[1]}\n{\"text\":\"d\",\"end_ms\":{}}\n"
      "{\"text\":\"e\",\"speaker\":7}\n{\"text\":\"f\",\"speaker\":[\"A\"]}\n"
      "{\"text\":\"g\",\"confidence\":\"0.9\"}\n{\"text\":\"h\",\"confidence\":false}\n"
      "{\"text\":\"ok\",\"start_ms\":1,\"end_ms\":2,\"speaker\":\"A\",\"confidence\":0.5}",
      {segment("A", 1, 2, "ok", 0.5)});
  // An explicit null is not the same as a missing key: the first four lines are dropped, and the
  // last one, which lacks those keys, gets the defaults.
  row("null counts as a wrong type",
      "{\"text\":\"a\",\"start_ms\":null}\n{\"text\":\"b\",\"end_ms\":null}\n"
      "{\"text\":\"c\",\"speaker\":null}\n{\"text\":\"d\",\"confidence\":null}\n{\"text\":\"e\"}",
      {segment("Speaker 1", 0, 1000, "e")});
  row("unknown keys ignored", R"({"text":"a","lang":"id","words":[{"w":"a"}]})",
      {segment("Speaker 1", 0, 1000, "a")});
  row("byte order mark before the first line", "\xEF\xBB\xBF{\"text\":\"a\"}\n{\"text\":\"b\"}",
      {segment("Speaker 1", 0, 1000, "a"), segment("Speaker 1", 0, 1000, "b")});
  // Both objects stay on one line, which is then not valid JSON, so a and b are lost and just c is
  // read.
  row("U+2028 does not end a line", "{\"text\":\"a\"}\u2028{\"text\":\"b\"}\n{\"text\":\"c\"}",
      {segment("Speaker 1", 0, 1000, "c")});
  row("non-ASCII text", R"({"speaker":"Ibu Siti","text":"Rapat ÉTÉ 会议 😀 \u00e9"})",
      {segment("Ibu Siti", 0, 1000, "Rapat ÉTÉ 会议 😀 é")});
}

// Kept apart from the table because its rows are given as UTF-8 literals, which cannot hold an
// unpaired surrogate. Inside a string the unit turns into a question mark, giving a?b. In front of
// an object it breaks the JSON, so the line with c is skipped.
void TranscriptSegmentDtoTest::parseJsonlWithLoneSurrogates() {
  const QString jsonl = QStringLiteral("{\"text\":\"a") + QChar(0xD800) + QStringLiteral("b\"}\n") +
                        QChar(0xDC00) + QStringLiteral("{\"text\":\"c\"}\n{\"text\":\"d\"}");
  const Segments parsed = TranscriptSegmentDto::parseJsonl(jsonl);
  const Segments expected{segment("Speaker 1", 0, 1000, "a?b"), segment("Speaker 1", 0, 1000, "d")};
  QCOMPARE(describe(parsed), describe(expected));
}

// A transcript reads its plain lines without a JSON tree; each line must give exactly what
// the JSON parser reads from it alone (parseJsonlLine), at the edges of the JSON grammar too.
void TranscriptSegmentDtoTest::transcriptReaderAgreesWithTheJsonParser_data() {
  QTest::addColumn<QString>("line");
  const char* const lines[] = {
      R"({"text":"a","text":"b"})",
      R"({"text":"a","start_ms":5,"start_ms":"x"})",
      R"({"start_ms":"x","text":"a","start_ms":5})",
      R"({ "text" : "a" , "speaker" : "B" , "end_ms" : 9 })",
      R"({"text":"a","start_ms":-9223372036854775808,"end_ms":9223372036854775807})",
      R"({"text":"a","end_ms":-9223372036854775809})",
      R"({"text":"a","start_ms":18446744073709551615})",
      R"({"text":"a","start_ms":18446744073709551616})",
      R"({"text":"a","start_ms":1E3,"end_ms":2e+3})",
      R"({"text":"a","start_ms":123456789.987654321e3,"end_ms":9007199254740993.5})",
      R"({"text":"a","confidence":0.1234567890123456789})",
      R"({"text":"a","confidence":1e-400})",
      R"({"text":"a","confidence":4.9e-324})",
      R"({"text":"a","confidence":-0,"start_ms":-0.0})",
      R"({"text":"a","start_ms":01})",
      R"({"text":"a","start_ms":1.})",
      R"({"text":"a","start_ms":.5})",
      R"({"text":"a","start_ms":-})",
      R"({"text":"a","start_ms":+1})",
      R"({"text":"a","start_ms":1e})",
      "{\"text\":\"tab\there\"}",
      R"({"text":"a\u0000b","speaker":"\u00c9"})",
      R"({"text":"a\"b"})",
      R"({"text":"a",})",
      R"({"text":"a"}})",
      R"({"text":"a" "speaker":"b"})",
      R"({"text":"a","nested":{"x":[1,{"y":2}]},"speaker":"C"})",
      R"({"text":"a","flag":true,"none":null,"f":false})",
      R"({"text":"a","flag":tru})",
      R"({"text":"ÉTÉ 会议 😀","speaker":"Ibu Ñ"})",
      R"({"TEXT":"a"})",
      R"({})",
      R"({"text":""})",
      R"({"text":"a","speaker":"  "})",
      R"({"text":"a","confidence":true})",
      R"({"text":"a")",
      R"({"text)",
  };
  for (const char* line : lines) QTest::newRow(line) << QString::fromUtf8(line);
}

void TranscriptSegmentDtoTest::transcriptReaderAgreesWithTheJsonParser() {
  QFETCH(QString, line);
  Segments byParser;
  if (auto segment = TranscriptSegmentDto::parseJsonlLine(line)) byParser.append(*segment);
  const Segments read = TranscriptSegmentDto::parseJsonl(line);
  QCOMPARE(describe(read), describe(byParser));
  QVERIFY(read == byParser);
}

void TranscriptSegmentDtoTest::parseJsonl() {
  QFETCH(QString, jsonl);
  QFETCH(Segments, expected);
  const Segments actual = TranscriptSegmentDto::parseJsonl(jsonl);
  // Compared as text first, because a failure then prints both lists; the == check below would
  // report no more than false.
  QCOMPARE(describe(actual), describe(expected));
  QVERIFY(actual == expected);
}

// Compared as text and not as parsed JSON, since the order of the keys is part of what is tested.
void TranscriptSegmentDtoTest::toJsonKeyOrder_data() {
  QTest::addColumn<TranscriptSegmentDto>("segment");
  QTest::addColumn<QString>("json");
  QTest::newRow("with confidence")
      << segment("Andi", 1200, 3400, "Halo", 0.5)
      << QStringLiteral(R"({"speaker":"Andi","start_ms":1200,"end_ms":3400,"text":"Halo",)"
                        R"("confidence":0.5})");
  QTest::newRow("without confidence")
      << segment("Speaker 1", 0, 1000, "Halo")
      << QStringLiteral(R"({"speaker":"Speaker 1","start_ms":0,"end_ms":1000,"text":"Halo"})");
  // A confidence of zero must be written, so the choice has to rest on whether the optional holds
  // a value, not on the value.
  QTest::newRow("zero confidence is present")
      << segment("A", 0, 1, "x", 0.0)
      << QStringLiteral(R"({"speaker":"A","start_ms":0,"end_ms":1,"text":"x","confidence":0.0})");
  QTest::newRow("non-ASCII text as UTF-8")
      << segment("Bu Siti", 0, 1, "ÉTÉ 会议")
      << QString::fromUtf8(R"({"speaker":"Bu Siti","start_ms":0,"end_ms":1,"text":"ÉTÉ 会议"})");
}

void TranscriptSegmentDtoTest::toJsonKeyOrder() {
  // This local variable hides the helper function segment() for the rest of the slot.
  QFETCH(TranscriptSegmentDto, segment);
  QFETCH(QString, json);
  QCOMPARE(QString::fromStdString(segment.toJson().dump()), json);
}

void TranscriptSegmentDtoTest::toJsonRoundTripsThroughParseJsonl() {
  // These segments need no repair: names and texts are trimmed, starts are not negative and no end
  // lies before its start. Otherwise parseJsonl would change them and the comparison would fail.
  // The third one covers equal times and characters that must be escaped.
  const Segments segments{segment("Andi", 0, 1500, "Selamat pagi", 0.875),
                          segment("Budi", 1500, 4200, "Pagi, mulai rapat?"),
                          segment("Citra", 4200, 4200, "\"kutip\" \\ ÉTÉ 😀", 1.0)};
  QStringList lines;
  for (const auto& s : segments) {
    lines.append(QString::fromStdString(s.toJson().dump()));
  }
  // Joining with a line feed works because dump() without an indent writes each object on one line
  // and escapes line breaks inside strings.
  const Segments parsed = TranscriptSegmentDto::parseJsonl(lines.join(u'\n'));
  QCOMPARE(describe(parsed), describe(segments));
  QVERIFY(parsed == segments);
  for (const auto& s : segments) {
    QCOMPARE(TranscriptSegmentDto::fromJson(s.toJson()), s);
  }
}

void TranscriptSegmentDtoTest::fromJsonReadsStrictly_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<TranscriptSegmentDto>("expected");
  // fromJson repairs nothing here. From the same object parseJsonl would make "A", 0, 1000 and
  // "x".
  QTest::newRow("all keys")
      << QStringLiteral(
             R"({"speaker":" A ","start_ms":-5,"end_ms":-9,"text":" x ","confidence":0.25})")
      << segment(" A ", -5, -9, " x ", 0.25);
  QTest::newRow("decimals truncated")
      << QStringLiteral(R"({"speaker":"A","start_ms":1.9,"end_ms":-2.9,"text":"x"})")
      << segment("A", 1, -2, "x");
}

void TranscriptSegmentDtoTest::fromJsonReadsStrictly() {
  QFETCH(QString, json);
  QFETCH(TranscriptSegmentDto, expected);
  const auto parsed =
      TranscriptSegmentDto::fromJson(nlohmann::ordered_json::parse(json.toStdString()));
  QCOMPARE(QString::fromStdString(parsed.toJson().dump()),
           QString::fromStdString(expected.toJson().dump()));
  QVERIFY(parsed == expected);
}

// Each object below has one defect, so the expected message does not depend on the order in which
// keys are checked. The array has no keys at all and fails on speaker.
void TranscriptSegmentDtoTest::fromJsonRejectsMissingOrMistypedKeys_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<QString>("text");
  QTest::newRow("not an object") << QStringLiteral("[]")
                                 << QStringLiteral("Invalid response: speaker must be string");
  QTest::newRow("speaker missing") << QStringLiteral(R"({"start_ms":0,"end_ms":1,"text":"x"})")
                                   << QStringLiteral("Invalid response: speaker must be string");
  QTest::newRow("speaker null") << QStringLiteral(
                                       R"({"speaker":null,"start_ms":0,"end_ms":1,"text":"x"})")
                                << QStringLiteral("Invalid response: speaker must be string");
  QTest::newRow("start as text") << QStringLiteral(
                                        R"({"speaker":"A","start_ms":"0","end_ms":1,"text":"x"})")
                                 << QStringLiteral("Invalid response: start_ms must be number");
  QTest::newRow("end missing") << QStringLiteral(R"({"speaker":"A","start_ms":0,"text":"x"})")
                               << QStringLiteral("Invalid response: end_ms must be number");
  // 1e19 lies above the qint64 maximum of about 9.22e18. It is reported like a wrong type and not
  // clamped.
  QTest::newRow("end beyond 64 bits")
      << QStringLiteral(R"({"speaker":"A","start_ms":0,"end_ms":1e19,"text":"x"})")
      << QStringLiteral("Invalid response: end_ms must be number");
  QTest::newRow("text missing") << QStringLiteral(R"({"speaker":"A","start_ms":0,"end_ms":1})")
                                << QStringLiteral("Invalid response: text must be string");
  // confidence may be absent, but once present it has to be a number.
  QTest::newRow("confidence as text")
      << QStringLiteral(R"({"speaker":"A","start_ms":0,"end_ms":1,"text":"x","confidence":"1"})")
      << QStringLiteral("Invalid response: confidence must be number");
}

void TranscriptSegmentDtoTest::fromJsonRejectsMissingOrMistypedKeys() {
  QFETCH(QString, json);
  QFETCH(QString, text);
  // Parsed outside the try block, so a typing error in a row's JSON is not mistaken for the
  // expected exception.
  const auto value = nlohmann::ordered_json::parse(json.toStdString());
  try {
    const auto parsed = TranscriptSegmentDto::fromJson(value);
    QFAIL(qPrintable(QStringLiteral("expected a type error, got ") +
                     QString::fromStdString(parsed.toJson().dump())));
  } catch (const kivo::WireTypeError& e) {
    QCOMPARE(e.toString(), text);
  }
}

KIVO_TEST_MAIN_CORE(TranscriptSegmentDtoTest)
#include "transcript_segment_dto_test.moc"
