#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <variant>

namespace kivo {

// One SQLite value as bound to a statement or read from a result column. The alternatives
// follow SQLite's storage classes (NULL, INTEGER, REAL, TEXT); the store keeps no BLOBs.
using SqlValue = std::variant<std::monostate, qint64, double, QString>;

// NULL when the optional is empty, the text otherwise.
[[nodiscard]] inline SqlValue sqlText(const std::optional<QString>& text) {
  return text ? SqlValue{*text} : SqlValue{};
}

[[nodiscard]] inline SqlValue sqlInteger(const std::optional<qint64>& value) {
  return value ? SqlValue{*value} : SqlValue{};
}

[[nodiscard]] inline SqlValue sqlReal(const std::optional<double>& value) {
  return value ? SqlValue{*value} : SqlValue{};
}

[[nodiscard]] inline bool isSqlNull(const SqlValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

}  // namespace kivo
