#include "core/models/transcript_segment_dto.h"

#include "core/errors/kivo_error.h"

#include <QStringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace kivo {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kDefaultSegmentLengthMs = 1000;

// The value at `key`, or nullptr when the key is absent (or the value is no object).
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One value of a key a segment reads, from either reader below: the JSON parser's tree or
// the flat-line reader.
struct FieldValue {
  enum class Kind { string, integer, unsignedInteger, real, other };
  Kind kind = Kind::other;
  QString text;
  qint64 integer = 0;
  quint64 unsignedInteger = 0;
  double real = 0;
};

FieldValue valueOf(const Json& value) {
  FieldValue field;
  switch (value.type()) {
    case Json::value_t::string:
      field.kind = FieldValue::Kind::string;
      field.text = QString::fromStdString(value.get_ref<const std::string&>());
      break;
    case Json::value_t::number_integer:
      field.kind = FieldValue::Kind::integer;
      field.integer = value.get<qint64>();
      break;
    case Json::value_t::number_unsigned:
      field.kind = FieldValue::Kind::unsignedInteger;
      field.unsignedInteger = value.get<quint64>();
      break;
    case Json::value_t::number_float:
      field.kind = FieldValue::Kind::real;
      field.real = value.get<double>();
      break;
    default:
      break;
  }
  return field;
}

// The keys of one line a segment is made of; absent keys stay empty.
struct SegmentFields {
  std::optional<FieldValue> text;
  std::optional<FieldValue> startMs;
  std::optional<FieldValue> endMs;
  std::optional<FieldValue> speaker;
  std::optional<FieldValue> confidence;

  std::optional<FieldValue>* slot(std::string_view key) {
    if (key == "text") return &text;
    if (key == "start_ms") return &startMs;
    if (key == "end_ms") return &endMs;
    if (key == "speaker") return &speaker;
    if (key == "confidence") return &confidence;
    return nullptr;
  }
};

// A JSON number as a 64-bit integer, decimals truncated toward zero. Anything else, and
// numbers no 64-bit integer can hold (1.9e30, 2^64 - 1, infinity in a value built in code),
// gives none: casting such a double to an integer would be undefined behaviour.
std::optional<qint64> truncatedInteger(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::Kind::integer:
      return value.integer;
    case FieldValue::Kind::unsignedInteger:
      if (value.unsignedInteger > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
      }
      return static_cast<qint64>(value.unsignedInteger);
    case FieldValue::Kind::real: {
      const double truncated = std::trunc(value.real);
      // -2^63 is exact as a double; 2^63 is the first value above the range.
      constexpr double kLowest = -9223372036854775808.0;
      constexpr double kPastHighest = 9223372036854775808.0;
      if (!(truncated >= kLowest && truncated < kPastHighest)) {
        return std::nullopt;  // also rejects NaN
      }
      return static_cast<qint64>(truncated);
    }
    default:
      return std::nullopt;
  }
}

std::optional<qint64> truncatedInteger(const Json& value) {
  return value.is_number() ? truncatedInteger(valueOf(value)) : std::nullopt;
}

std::optional<double> finiteDouble(const FieldValue& value) {
  double d = 0;
  switch (value.kind) {
    case FieldValue::Kind::integer:
      d = static_cast<double>(value.integer);
      break;
    case FieldValue::Kind::unsignedInteger:
      d = static_cast<double>(value.unsignedInteger);
      break;
    case FieldValue::Kind::real:
      d = value.real;
      break;
    default:
      return std::nullopt;
  }
  if (!std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

std::optional<double> finiteDouble(const Json& value) {
  return value.is_number() ? finiteDouble(valueOf(value)) : std::nullopt;
}

std::optional<QString> jsonString(const Json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return QString::fromStdString(value.get_ref<const std::string&>());
}

// start + 1000 without overflow; a start within a second of the 64-bit limit ends at it.
qint64 defaultEndFor(qint64 startMs) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  return startMs > kMax - kDefaultSegmentLengthMs ? kMax : startMs + kDefaultSegmentLengthMs;
}

// One transcript line's keys. A JSON null counts as a value of the wrong type, not as an
// absent key: producers of transcripts omit keys they do not have, so a null is as suspect
// as a string where a number belongs and the line is dropped.
std::optional<TranscriptSegmentDto> lenientSegment(const SegmentFields& fields) {
  TranscriptSegmentDto segment;

  if (!fields.text || fields.text->kind != FieldValue::Kind::string) {
    return std::nullopt;
  }
  segment.text = fields.text->text.trimmed();
  if (segment.text.isEmpty()) {
    return std::nullopt;
  }

  if (fields.startMs) {
    const auto value = truncatedInteger(*fields.startMs);
    if (!value) {
      return std::nullopt;
    }
    segment.startMs = std::max<qint64>(*value, 0);
  }

  segment.endMs = defaultEndFor(segment.startMs);
  if (fields.endMs) {
    const auto value = truncatedInteger(*fields.endMs);
    if (!value) {
      return std::nullopt;
    }
    if (*value >= segment.startMs) {
      segment.endMs = *value;
    }
  }

  segment.speaker = QStringLiteral("Speaker 1");
  if (fields.speaker) {
    if (fields.speaker->kind != FieldValue::Kind::string) {
      return std::nullopt;
    }
    if (const QString trimmed = fields.speaker->text.trimmed(); !trimmed.isEmpty()) {
      segment.speaker = trimmed;
    }
  }

  if (fields.confidence) {
    segment.confidence = finiteDouble(*fields.confidence);
    if (!segment.confidence) {
      return std::nullopt;
    }
  }
  return segment;
}

// One transcript line already decoded to JSON.
std::optional<TranscriptSegmentDto> lenientSegment(const Json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  SegmentFields fields;
  for (const auto& [key, value] : object.items()) {
    if (auto* slot = fields.slot(key)) *slot = valueOf(value);
  }
  return lenientSegment(fields);
}

// The flat-line reader: most transcript lines are one JSON object whose values are plain
// strings and numbers, and these are read here without building a JSON tree. It answers
// only for a line it read in full as valid JSON; anything else (escapes, nested values,
// numbers past 64 bits, malformed input) is left to the JSON parser, which has the last word.
class FlatLineReader final {
public:
  explicit FlatLineReader(QByteArrayView line)
      : m_p(line.data()), m_end(line.data() + line.size()) {}

  // The line's keys, or none when the JSON parser must read the line instead.
  std::optional<SegmentFields> read() {
    SegmentFields fields;
    if (!consume('{')) return std::nullopt;
    skipSpace();
    if (consume('}')) return finished(fields);
    for (;;) {
      skipSpace();
      std::string_view key;
      if (!string(key)) return std::nullopt;
      skipSpace();
      if (!consume(':')) return std::nullopt;
      skipSpace();
      std::optional<FieldValue>* slot = fields.slot(key);
      if (!value(slot)) return std::nullopt;
      skipSpace();
      if (consume(',')) continue;
      if (consume('}')) return finished(fields);
      return std::nullopt;
    }
  }

private:
  std::optional<SegmentFields> finished(SegmentFields& fields) {
    skipSpace();
    if (m_p != m_end) return std::nullopt;
    return std::move(fields);
  }

  bool consume(char c) {
    if (m_p == m_end || *m_p != c) return false;
    ++m_p;
    return true;
  }

  void skipSpace() {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }

  // The bytes of one valid UTF-8 sequence starting at m_p (its first byte at least 0x80), or
  // 0 when it is malformed, overlong, a surrogate or past U+10FFFF.
  [[nodiscard]] int utf8SequenceLength() const {
    const auto byte = [this](std::ptrdiff_t i) {
      return m_end - m_p > i ? static_cast<unsigned char>(m_p[i]) : 0u;
    };
    const auto in = [](unsigned v, unsigned low, unsigned high) { return v >= low && v <= high; };
    const unsigned b0 = byte(0);
    const unsigned b1 = byte(1);
    if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
    const bool b2 = in(byte(2), 0x80, 0xBF);
    if (b0 == 0xE0) return in(b1, 0xA0, 0xBF) && b2 ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) return in(b1, 0x80, 0xBF) && b2 ? 3 : 0;
    if (b0 == 0xED) return in(b1, 0x80, 0x9F) && b2 ? 3 : 0;
    const bool b3 = in(byte(3), 0x80, 0xBF);
    if (b0 == 0xF0) return in(b1, 0x90, 0xBF) && b2 && b3 ? 4 : 0;
    if (in(b0, 0xF1, 0xF3)) return in(b1, 0x80, 0xBF) && b2 && b3 ? 4 : 0;
    if (b0 == 0xF4) return in(b1, 0x80, 0x8F) && b2 && b3 ? 4 : 0;
    return 0;
  }

  // A string without escapes; its bytes (without the quotes) in `out`.
  bool string(std::string_view& out) {
    if (!consume('"')) return false;
    const char* start = m_p;
    while (m_p != m_end) {
      const auto c = static_cast<unsigned char>(*m_p);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(m_p - start));
        ++m_p;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++m_p;
        continue;
      }
      const int length = utf8SequenceLength();
      if (length == 0) return false;
      m_p += length;
    }
    return false;
  }

  bool digits() {
    const char* start = m_p;
    while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
    return m_p != start;
  }

  // A JSON number, as the parser would type it: a whole number without a sign is unsigned,
  // with one signed, and one with a fraction or an exponent a double.
  bool number(FieldValue& out) {
    const char* start = m_p;
    const bool negative = consume('-');
    if (consume('0')) {
      // No leading zeros: "01" is not JSON.
    } else if (m_p == m_end || *m_p < '1' || *m_p > '9' || !digits()) {
      return false;
    }
    bool whole = true;
    if (consume('.')) {
      whole = false;
      if (!digits()) return false;
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
      whole = false;
      ++m_p;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    std::from_chars_result result{};
    if (whole && negative) {
      out.kind = FieldValue::Kind::integer;
      result = std::from_chars(start, m_p, out.integer);
    } else if (whole) {
      out.kind = FieldValue::Kind::unsignedInteger;
      result = std::from_chars(start, m_p, out.unsignedInteger);
    } else {
      out.kind = FieldValue::Kind::real;
      result = std::from_chars(start, m_p, out.real);
    }
    // Out of range (past 64 bits, or a double that overflows or underflows): the parser
    // types those its own way.
    return result.ec == std::errc() && result.ptr == m_p;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
        std::string_view(m_p, word.size()) != word) {
      return false;
    }
    m_p += word.size();
    return true;
  }

  // One value; kept in `slot` when the key is one a segment reads (a later duplicate key
  // replaces an earlier one, as in the parser's tree).
  bool value(std::optional<FieldValue>* slot) {
    if (m_p == m_end) return false;
    FieldValue field;
    const char c = *m_p;
    if (c == '"') {
      std::string_view text;
      if (!string(text)) return false;
      field.kind = FieldValue::Kind::string;
      if (slot) field.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number(field)) return false;
    } else if (!literal("true") && !literal("false") && !literal("null")) {
      return false;  // a nested object or array, or no JSON at all
    }
    if (slot) *slot = std::move(field);
    return true;
  }

  const char* m_p;
  const char* m_end;
};

std::optional<Json> decodeUtf8(QByteArrayView utf8) {
  try {
    return Json::parse(utf8.cbegin(), utf8.cend());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> decodeLine(QStringView line) {
  // The JSON parser reads UTF-8 only; QString turns a lone surrogate into '?' on the way.
  return decodeUtf8(line.toUtf8());
}

bool isAsciiSpace(char c) {
  // The ASCII characters QChar::isSpace() counts: tab, line feed, vertical tab, form feed,
  // carriage return and space.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// One line of UTF-8 read as parseJsonlLine reads its text. ASCII spaces are trimmed here; a
// line that then begins or ends outside ASCII may begin or end with another Unicode space,
// and goes through QString's own trimming instead.
std::optional<TranscriptSegmentDto> segmentFromUtf8Line(QByteArrayView line) {
  qsizetype begin = 0;
  qsizetype end = line.size();
  while (begin < end && isAsciiSpace(line[begin])) ++begin;
  while (end > begin && isAsciiSpace(line[end - 1])) --end;
  if (begin == end) return std::nullopt;
  const QByteArrayView trimmed = line.sliced(begin, end - begin);
  if (static_cast<unsigned char>(trimmed.front()) >= 0x80 ||
      static_cast<unsigned char>(trimmed.back()) >= 0x80) {
    return TranscriptSegmentDto::parseJsonlLine(QString::fromUtf8(trimmed));
  }
  if (std::optional<SegmentFields> fields = FlatLineReader(trimmed).read()) {
    return lenientSegment(*fields);
  }
  const std::optional<Json> decoded = decodeUtf8(trimmed);
  if (!decoded) return std::nullopt;
  return lenientSegment(*decoded);
}

const Json& requiredMember(const Json& object, const char* key, const char* type) {
  const Json* value = member(object, key);
  if (value == nullptr) {
    throw WireTypeError(QString::fromLatin1(key), QString::fromLatin1(type));
  }
  return *value;
}

QString requiredString(const Json& object, const char* key) {
  auto value = jsonString(requiredMember(object, key, "string"));
  if (!value) {
    throw WireTypeError(QString::fromLatin1(key), QStringLiteral("string"));
  }
  return *value;
}

qint64 requiredInteger(const Json& object, const char* key) {
  const auto value = truncatedInteger(requiredMember(object, key, "number"));
  if (!value) {
    throw WireTypeError(QString::fromLatin1(key), QStringLiteral("number"));
  }
  return *value;
}

}  // namespace

Json TranscriptSegmentDto::toJson() const {
  Json json = Json::object();
  json["speaker"] = speaker.toStdString();
  json["start_ms"] = startMs;
  json["end_ms"] = endMs;
  json["text"] = text.toStdString();
  if (confidence) {
    json["confidence"] = *confidence;
  }
  return json;
}

TranscriptSegmentDto TranscriptSegmentDto::fromJson(const Json& json) {
  TranscriptSegmentDto segment;
  segment.speaker = requiredString(json, "speaker");
  segment.startMs = requiredInteger(json, "start_ms");
  segment.endMs = requiredInteger(json, "end_ms");
  segment.text = requiredString(json, "text");
  if (const Json* confidence = member(json, "confidence")) {
    segment.confidence = finiteDouble(*confidence);
    if (!segment.confidence) {
      throw WireTypeError(QStringLiteral("confidence"), QStringLiteral("number"));
    }
  }
  return segment;
}

std::optional<TranscriptSegmentDto> TranscriptSegmentDto::parseJsonlLine(QStringView rawLine) {
  const QStringView line = rawLine.trimmed();
  if (line.isEmpty()) {
    return std::nullopt;
  }
  const std::optional<Json> decoded = decodeLine(line);
  if (!decoded) {
    return std::nullopt;
  }
  return lenientSegment(*decoded);
}

void TranscriptSegmentDto::forEachJsonlSegment(
    const QString& text, const std::function<void(TranscriptSegmentDto&&)>& visit) {
  // One conversion of the whole transcript instead of one per line. Line breaks are ASCII,
  // so the lines of the UTF-8 are the lines of the text; a "\r\n" pair ends a line and
  // then an empty one, which is skipped like any blank line.
  const QByteArray utf8 = text.toUtf8();
  const qsizetype n = utf8.size();
  qsizetype lineStart = 0;
  for (qsizetype i = 0; i <= n; ++i) {
    if (i < n && utf8[i] != '\n' && utf8[i] != '\r') continue;
    if (i > lineStart) {
      if (auto segment =
              segmentFromUtf8Line(QByteArrayView(utf8).sliced(lineStart, i - lineStart))) {
        visit(std::move(*segment));
      }
    }
    lineStart = i + 1;
  }
}

QList<TranscriptSegmentDto> TranscriptSegmentDto::parseJsonl(const QString& text) {
  QList<TranscriptSegmentDto> segments;
  forEachJsonlSegment(
      text, [&segments](TranscriptSegmentDto&& segment) { segments.append(std::move(segment)); });
  return segments;
}

}  // namespace kivo
