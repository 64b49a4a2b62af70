#pragma once

#include "core/database/sql_value.h"

#include <QList>

#include <string>

namespace kivo {

// A statement built at run time together with the values for its numbered parameters
// (values[0] binds ?1).
struct SqlStatement {
  std::string sql;
  QList<SqlValue> values;

  bool operator==(const SqlStatement&) const = default;
};

}  // namespace kivo
