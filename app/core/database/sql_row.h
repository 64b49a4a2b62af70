#pragma once

#include "core/database/sql_value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace kivo {

// One result row, addressed by column name. Records map rows by name so that a column
// added by a migration (which lands at the end of the table) reads like any other.
// The column names are shared by all rows of one result.
class SqlRow final {
public:
  SqlRow(std::shared_ptr<const QStringList> columns, QList<SqlValue> values);

  // A row built by hand, for tools and for checking record mappings.
  [[nodiscard]] static SqlRow fromPairs(std::initializer_list<std::pair<QString, SqlValue>> pairs);

  [[nodiscard]] const QStringList& columns() const noexcept { return *m_columns; }
  [[nodiscard]] const QList<SqlValue>& values() const noexcept { return m_values; }

  // nullptr when the row has no such column.
  [[nodiscard]] const SqlValue* find(QStringView column) const;

  // The require* readers throw FormatException naming the column when it is missing, NULL
  // or of another storage class. The optional* readers give none for a NULL or missing
  // column (a nullable field reads as absent either way) and throw for another class.
  [[nodiscard]] QString requireText(QStringView column) const;
  [[nodiscard]] std::optional<QString> optionalText(QStringView column) const;
  [[nodiscard]] qint64 requireInteger(QStringView column) const;
  [[nodiscard]] std::optional<qint64> optionalInteger(QStringView column) const;
  // Integers are accepted and widened: REAL affinity stores whole numbers as integers.
  [[nodiscard]] double requireReal(QStringView column) const;
  [[nodiscard]] std::optional<double> optionalReal(QStringView column) const;

private:
  // Throws the FormatException for a required column that gave no value.
  [[noreturn]] void requirePresent(QStringView column) const;

  std::shared_ptr<const QStringList> m_columns;
  QList<SqlValue> m_values;
};

}  // namespace kivo
