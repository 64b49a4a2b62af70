#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// Strict readers for wire records. A required key that is missing, null or of another type
// throws WireTypeError ("Invalid response: KEY must be TYPE"); an optional key may be absent
// or null (read as none) but a value of another type still throws. Numbers may arrive as
// integers or decimals and are truncated toward zero where an integer is needed.
namespace kivo::wire {

using Json = nlohmann::ordered_json;

[[nodiscard]] QString toQString(const std::string& utf8);
[[nodiscard]] std::string toStd(const QString& text);

// Throws WireTypeError(name, "object") unless `value` is an object.
const Json& requireObjectValue(const Json& value, const char* name);

[[nodiscard]] QString requireString(const Json& object, const char* key);
[[nodiscard]] qint64 requireInt(const Json& object, const char* key);
[[nodiscard]] double requireDouble(const Json& object, const char* key);
[[nodiscard]] bool requireBool(const Json& object, const char* key);
const Json& requireObject(const Json& object, const char* key);
const Json& requireArray(const Json& object, const char* key);

[[nodiscard]] std::optional<QString> optString(const Json& object, const char* key);
[[nodiscard]] std::optional<qint64> optInt(const Json& object, const char* key);
[[nodiscard]] std::optional<double> optDouble(const Json& object, const char* key);
[[nodiscard]] std::optional<bool> optBool(const Json& object, const char* key);
// nullptr when absent or null.
const Json* optObject(const Json& object, const char* key);
const Json* optArray(const Json& object, const char* key);

// A list of strings; non-string elements throw.
[[nodiscard]] QStringList requireStringList(const Json& object, const char* key);

// A number as a 64-bit integer, truncated toward zero; nullopt for non-numbers and values
// outside the 64-bit range (so a reader never invokes undefined behaviour on hostile input).
[[nodiscard]] std::optional<qint64> truncateToInt(const Json& value);

// JSON null for none, the text otherwise.
[[nodiscard]] Json nullable(const std::optional<QString>& text);

}  // namespace kivo::wire
