#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <optional>

// Readers for the maps a native companion sends over a channel. Each field is looked up under
// several spellings in order (snake case first, then camel case); the first key holding a
// non-null value wins. A value of the wrong type throws WireTypeError naming that key.
namespace kivo::channel_fields {

using Keys = std::initializer_list<const char*>;

// The map a channel value carries (QVariantMap or QVariantHash), or none for anything else.
[[nodiscard]] std::optional<QVariantMap> asMap(const QVariant& value);

// Any value as text: strings as they are, numbers and booleans in their usual spelling,
// lists and maps as compact JSON.
[[nodiscard]] QString anyText(const QVariant& value);

// The first present value converted to text, or none.
[[nodiscard]] std::optional<QString> textOf(const QVariantMap& map, Keys keys);
// The first present value, which must be a string.
[[nodiscard]] std::optional<QString> stringOf(const QVariantMap& map, Keys keys);
// The first present value, which must be a number; truncated toward zero.
[[nodiscard]] std::optional<qint64> integerOf(const QVariantMap& map, Keys keys);
// The first present value when it is a number (truncated), none for anything else.
[[nodiscard]] std::optional<qint64> integerIfNumber(const QVariantMap& map, Keys keys);
// The first present value, which must be a boolean.
[[nodiscard]] std::optional<bool> boolOf(const QVariantMap& map, Keys keys);

// Trimmed text, none when it is empty after trimming.
[[nodiscard]] std::optional<QString> trimmedOrNone(const std::optional<QString>& text);

}  // namespace kivo::channel_fields
