/*
 * Reads typed fields out of loosely typed channel maps. The keyed readers go through firstPresent,
 * which settles on one value, and then apply their own type rule to it: convert, throw or answer
 * none. Absence is thus separate from a wrong type, so callers can give a default for the first
 * while the second surfaces as WireTypeError. Numbers funnel through truncated, which keeps out
 * values that a 64-bit integer cannot hold.
 */
#include "features/watch_companion/channel_map_fields.h"

#include "core/errors/kivo_error.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <limits>

namespace kivo::channel_fields {
namespace {

// Null reaches a variant in several forms: no type at all, a typed null, or a stored nullptr.
// Empty text is none of these, so it counts as present.
bool isAbsent(const QVariant& value) {
  return !value.isValid() || value.isNull() || value.typeId() == QMetaType::Nullptr;
}

// The key is kept with the value so that an error names the spelling that matched.
struct Found {
  const char* key = nullptr;
  QVariant value;
};

// A null does not end the search: {"node_id": null, "nodeId": "a"} yields "a" under nodeId.
std::optional<Found> firstPresent(const QVariantMap& map, Keys keys) {
  for (const char* key : keys) {
    const auto it = map.constFind(QLatin1String(key));
    if (it != map.constEnd() && !isAbsent(*it)) return Found{key, *it};
  }
  return std::nullopt;
}

// Booleans and strings are left out on purpose of the check, since QVariant would convert them to
// integers without complaint.
bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

// A number as a 64-bit integer truncated toward zero; none when it has no such value
// (NaN, infinities, magnitudes past the 64-bit range).
std::optional<qint64> truncated(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = std::trunc(value.toDouble());
      // The upper bound is 2^63, which a double holds exactly while the largest qint64 does not,
      // hence >= above and < below. -2.7 has already become -2 here.
      if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<qint64>(d);
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
      const qulonglong u = value.toULongLong();
      // A larger unsigned value would turn negative in the cast.
      if (u > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
      return qint64(u);
    }
    default:
      return value.toLongLong();
  }
}

[[noreturn]] void wrongType(const char* key, const char* type) {
  throw WireTypeError(QString::fromLatin1(key), QString::fromLatin1(type));
}

}  // namespace

std::optional<QVariantMap> asMap(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash) {
    return value.toMap();
  }
  return std::nullopt;
}

QString anyText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString:
      return value.toString();
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
      // The shortest form that reads back to the same double: 0.1 stays "0.1" and 3.0 becomes "3".
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
      return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
      // Matters to direct callers of anyText; textOf has already dropped absent values.
      if (isAbsent(value)) return QStringLiteral("null");
      return value.toString();
  }
}

std::optional<QString> textOf(const QVariantMap& map, Keys keys) {
  const std::optional<Found> found = firstPresent(map, keys);
  if (!found) return std::nullopt;
  return anyText(found->value);
}

std::optional<QString> stringOf(const QVariantMap& map, Keys keys) {
  const std::optional<Found> found = firstPresent(map, keys);
  if (!found) return std::nullopt;
  if (found->value.typeId() != QMetaType::QString) wrongType(found->key, "string");
  return found->value.toString();
}

std::optional<qint64> integerOf(const QVariantMap& map, Keys keys) {
  const std::optional<Found> found = firstPresent(map, keys);
  if (!found) return std::nullopt;
  std::optional<qint64> number;
  if (isNumber(found->value)) number = truncated(found->value);
  // A value that is no number and a number out of range end in the same error.
  if (!number) wrongType(found->key, "number");
  return number;
}

std::optional<qint64> integerIfNumber(const QVariantMap& map, Keys keys) {
  const std::optional<Found> found = firstPresent(map, keys);
  // Only the first present value is judged; a later key is not tried when this one is no number.
  if (!found || !isNumber(found->value)) return std::nullopt;
  return truncated(found->value);
}

std::optional<bool> boolOf(const QVariantMap& map, Keys keys) {
  const std::optional<Found> found = firstPresent(map, keys);
  if (!found) return std::nullopt;
  if (found->value.typeId() != QMetaType::Bool) wrongType(found->key, "bool");
  return found->value.toBool();
}

std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace kivo::channel_fields
