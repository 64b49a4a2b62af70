#include "core/models/transcript_segment_dto.h"

#include "core/errors/kivo_error.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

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

// A JSON number as a 64-bit integer, decimals truncated toward zero. Anything else, and
// numbers no 64-bit integer can hold (1.9e30, 2^64 - 1, infinity in a value built in code),
// gives none: casting such a double to an integer would be undefined behaviour.
std::optional<qint64> truncatedInteger(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<qint64>();
    case Json::value_t::number_unsigned: {
      const auto unsignedValue = value.get<quint64>();
      if (unsignedValue > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
      }
      return static_cast<qint64>(unsignedValue);
    }
    case Json::value_t::number_float: {
      const double truncated = std::trunc(value.get<double>());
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

std::optional<double> finiteDouble(const Json& value) {
  if (!value.is_number()) {
    return std::nullopt;
  }
  const double d = value.get<double>();
  if (!std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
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

// One transcript line already decoded to JSON. A JSON null counts as a value of the wrong
// type, not as an absent key: producers of transcripts omit keys they do not have, so a
// null is as suspect as a string where a number belongs and the line is dropped.
std::optional<TranscriptSegmentDto> lenientSegment(const Json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  TranscriptSegmentDto segment;

  const Json* text = member(object, "text");
  if (text == nullptr || !text->is_string()) {
    return std::nullopt;
  }
  segment.text = jsonString(*text)->trimmed();
  if (segment.text.isEmpty()) {
    return std::nullopt;
  }

  if (const Json* start = member(object, "start_ms")) {
    const auto value = truncatedInteger(*start);
    if (!value) {
      return std::nullopt;
    }
    segment.startMs = std::max<qint64>(*value, 0);
  }

  segment.endMs = defaultEndFor(segment.startMs);
  if (const Json* end = member(object, "end_ms")) {
    const auto value = truncatedInteger(*end);
    if (!value) {
      return std::nullopt;
    }
    if (*value >= segment.startMs) {
      segment.endMs = *value;
    }
  }

  segment.speaker = QStringLiteral("Speaker 1");
  if (const Json* speaker = member(object, "speaker")) {
    const auto value = jsonString(*speaker);
    if (!value) {
      return std::nullopt;
    }
    if (const QString trimmed = value->trimmed(); !trimmed.isEmpty()) {
      segment.speaker = trimmed;
    }
  }

  if (const Json* confidence = member(object, "confidence")) {
    segment.confidence = finiteDouble(*confidence);
    if (!segment.confidence) {
      return std::nullopt;
    }
  }
  return segment;
}

std::optional<Json> decodeLine(QStringView line) {
  // The JSON parser reads UTF-8 only; QString turns a lone surrogate into '?' on the way.
  const QByteArray utf8 = line.toUtf8();
  try {
    return Json::parse(utf8.cbegin(), utf8.cend());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Calls `visit` with every line of `text`; lines end at "\n", "\r\n" or a lone "\r".
template <typename Visit>
void forEachLine(const QString& text, Visit visit) {
  const qsizetype n = text.size();
  qsizetype lineStart = 0;
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text.at(i);
    if (c != u'\n' && c != u'\r') {
      ++i;
      continue;
    }
    visit(QStringView(text).sliced(lineStart, i - lineStart));
    i += (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ? 2 : 1;
    lineStart = i;
  }
  if (lineStart < n) {
    visit(QStringView(text).sliced(lineStart));
  }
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
  forEachLine(text, [&visit](QStringView line) {
    if (auto segment = parseJsonlLine(line)) {
      visit(std::move(*segment));
    }
  });
}

QList<TranscriptSegmentDto> TranscriptSegmentDto::parseJsonl(const QString& text) {
  QList<TranscriptSegmentDto> segments;
  forEachJsonlSegment(
      text, [&segments](TranscriptSegmentDto&& segment) { segments.append(std::move(segment)); });
  return segments;
}

}  // namespace kivo
