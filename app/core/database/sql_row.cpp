/*
 * Reads typed values from a result row by column name. The optional readers look the column up and
 * hand the pointer to one shared template, which separates "no value" from "wrong type". The
 * require readers build on them and repeat the lookup only to word the error.
 */
#include "core/database/sql_row.h"

#include "core/errors/kivo_error.h"

namespace kivo {

namespace {

[[noreturn]] void failColumn(QStringView column, const char* problem) {
  throw FormatException(
      QStringLiteral("Column %1 %2").arg(column.toString(), QString::fromLatin1(problem)));
}

template <typename T>
std::optional<T> typed(const SqlValue* value, QStringView column, const char* expected) {
  // NULL is ruled out before the type test; otherwise a nullable column would throw.
  if (value == nullptr || isSqlNull(*value)) return std::nullopt;
  if (const T* typedValue = std::get_if<T>(value)) return *typedValue;
  failColumn(column, expected);
}

}  // namespace

SqlRow::SqlRow(std::shared_ptr<const QStringList> columns, QList<SqlValue> values)
    : m_columns(std::move(columns)), m_values(std::move(values)) {
  // find() uses a position in the names as an index into the values, so the lengths must match.
  if (!m_columns || m_columns->size() != m_values.size()) {
    throw StateError(QStringLiteral("A row needs exactly one value per column"));
  }
}

SqlRow SqlRow::fromPairs(std::initializer_list<std::pair<QString, SqlValue>> pairs) {
  auto columns = std::make_shared<QStringList>();
  QList<SqlValue> values(static_cast<qsizetype>(pairs.size()));
  qsizetype index = 0;
  for (const auto& [column, value] : pairs) {
    columns->append(column);
    values[index++] = value;
  }
  return SqlRow(std::move(columns), std::move(values));
}

const SqlValue* SqlRow::find(QStringView column) const {
  // Rows have at most a couple of dozen columns: a scan beats hashing here.
  const QStringList& names = *m_columns;
  for (qsizetype i = 0; i < names.size(); ++i) {
    // With duplicate names the first column wins. The pointer leads into this row's own list and
    // must not outlive it.
    if (names[i] == column) return &m_values[i];
  }
  return nullptr;
}

// Runs only after an optional reader gave nothing, so a column found here must hold NULL.
void SqlRow::requirePresent(QStringView column) const {
  if (find(column) == nullptr) failColumn(column, "is missing from the row");
  failColumn(column, "must not be NULL");
}

QString SqlRow::requireText(QStringView column) const {
  auto value = optionalText(column);
  if (!value) requirePresent(column);
  return *std::move(value);
}

std::optional<QString> SqlRow::optionalText(QStringView column) const {
  return typed<QString>(find(column), column, "must be text");
}

qint64 SqlRow::requireInteger(QStringView column) const {
  const auto value = optionalInteger(column);
  if (!value) requirePresent(column);
  return *value;
}

std::optional<qint64> SqlRow::optionalInteger(QStringView column) const {
  return typed<qint64>(find(column), column, "must be an integer");
}

double SqlRow::requireReal(QStringView column) const {
  const auto value = optionalReal(column);
  if (!value) requirePresent(column);
  return *value;
}

std::optional<double> SqlRow::optionalReal(QStringView column) const {
  const SqlValue* value = find(column);
  if (value != nullptr) {
    // A stored 3 arrives as qint64 and reads as 3.0; without this branch typed<double> would
    // throw.
    if (const auto* integer = std::get_if<qint64>(value)) return static_cast<double>(*integer);
  }
  return typed<double>(value, column, "must be a number");
}

}  // namespace kivo
