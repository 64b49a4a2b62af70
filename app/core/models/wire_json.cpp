/*
 * Reads typed values out of JSON objects. The opt readers look a key up through find, which treats
 * null like an absent key, and then check the type; the single-value require readers call their
 * opt counterpart and turn none into an error. Such errors leave through wrongType, while
 * truncateToInt only returns none and lets its caller decide.
 */
#include "core/models/wire_json.h"

#include "core/errors/kivo_error.h"

#include <cmath>
#include <limits>

namespace kivo::wire {

namespace {

// The pointer leads into `object` itself, so it holds only while the caller keeps that JSON alive
// and unchanged.
const Json* find(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* type) {
  throw WireTypeError(QString::fromUtf8(key), QString::fromLatin1(type));
}

}  // namespace

QString toQString(const std::string& utf8) {
  // Passing the length keeps text after an embedded NUL character.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStd(const QString& text) { return text.toStdString(); }

const Json& requireObjectValue(const Json& value, const char* name) {
  if (!value.is_object()) wrongType(name, "object");
  return value;
}

std::optional<qint64> truncateToInt(const Json& value) {
  if (value.is_number_integer()) {
    // is_number_integer is also true for unsigned values, so these are split off first: 2^63 read
    // directly as a qint64 would come out negative.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(u);
    }
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    // Truncation comes before the range test, so 12.9 gives 12 and -0.9 gives 0. The lower bound
    // itself is accepted because -2^63 fits.
    const double d = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<qint64>(d);
  }
  return std::nullopt;
}

QString requireString(const Json& object, const char* key) {
  auto v = optString(object, key);
  // wrongType never returns, so the dereference below is reached only with a value. A value of
  // another type has already thrown inside optString.
  if (!v) wrongType(key, "string");
  return *v;
}

qint64 requireInt(const Json& object, const char* key) {
  auto v = optInt(object, key);
  if (!v) wrongType(key, "number");
  return *v;
}

double requireDouble(const Json& object, const char* key) {
  auto v = optDouble(object, key);
  if (!v) wrongType(key, "number");
  return *v;
}

bool requireBool(const Json& object, const char* key) {
  auto v = optBool(object, key);
  if (!v) wrongType(key, "bool");
  return *v;
}

const Json& requireObject(const Json& object, const char* key) {
  const Json* v = optObject(object, key);
  if (!v) wrongType(key, "object");
  return *v;
}

const Json& requireArray(const Json& object, const char* key) {
  const Json* v = optArray(object, key);
  if (!v) wrongType(key, "array");
  return *v;
}

std::optional<QString> optString(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, "string");
  return toQString(v->get_ref<const std::string&>());
}

std::optional<qint64> optInt(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  auto n = truncateToInt(*v);
  // A number too large for 64 bits, such as 1e30, ends here with the same error as a string.
  if (!n) wrongType(key, "number");
  return n;
}

std::optional<double> optDouble(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrongType(key, "number");
  return v->get<double>();
}

std::optional<bool> optBool(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "bool");
  return v->get<bool>();
}

const Json* optObject(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (v && !v->is_object()) wrongType(key, "object");
  return v;
}

const Json* optArray(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (v && !v->is_array()) wrongType(key, "array");
  return v;
}

QStringList requireStringList(const Json& object, const char* key) {
  QStringList out;
  for (const Json& item : requireArray(object, key)) {
    // A null element throws too, and the strings gathered so far are dropped with it. An empty
    // array gives an empty list.
    if (!item.is_string()) wrongType(key, "array of strings");
    out << toQString(item.get_ref<const std::string&>());
  }
  return out;
}

Json nullable(const std::optional<QString>& text) {
  // Only none becomes null; an empty string is still written as "".
  return text ? Json(text->toStdString()) : Json(nullptr);
}

}  // namespace kivo::wire
