#include "core/database/sqlite_connection.h"

#include "core/errors/kivo_error.h"
#include "core/paths/private_files.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <vector>

namespace kivo {

namespace {

// Another process (kivo-cli) may hold a write lock for a moment; wait rather than fail.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void throwFor(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DatabaseException(rc, QString::fromUtf8(message));
}

SqlValue columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
      return {};
    default: {
      // Text, and blobs read as text: the store writes no blobs.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
    }
  }
}

std::shared_ptr<const QStringList> columnNames(sqlite3_stmt* statement) {
  auto columns = std::make_shared<QStringList>();
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    columns->append(QString::fromUtf8(sqlite3_column_name(statement, i)));
  }
  return columns;
}

}  // namespace

// Binds the parameters of one execution and, whatever happens, resets the statement and
// drops the bindings afterwards. Texts are bound as UTF-8, the file's encoding: a UTF-16
// parameter would be converted again at every comparison against a column.
class SqliteConnection::Binding final {
public:
  Binding(const SqliteConnection& connection, sqlite3_stmt* statement,
          std::span<const SqlValue> params)
      : m_statement(statement) {
    m_texts.reserve(params.size());
    int index = 1;
    for (const SqlValue& value : params) {
      connection.check(bindOne(index++, value));
    }
  }
  ~Binding() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

private:
  int bindOne(int index, const SqlValue& value) {
    if (const auto* integer = std::get_if<qint64>(&value)) {
      return sqlite3_bind_int64(m_statement, index, *integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
      return sqlite3_bind_double(m_statement, index, *real);
    }
    if (const auto* text = std::get_if<QString>(&value)) {
      // Kept alive here until the statement is reset, so SQLite need not copy it.
      const QByteArray& utf8 = m_texts.emplace_back(text->toUtf8());
      return sqlite3_bind_text(m_statement, index, utf8.constData(), static_cast<int>(utf8.size()),
                               SQLITE_STATIC);
    }
    return sqlite3_bind_null(m_statement, index);
  }

  sqlite3_stmt* m_statement;
  std::vector<QByteArray> m_texts;
};

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path) {
  // A new store file is the user's alone from its first byte (SQLite would create it under
  // the umask); its journal and WAL take its rights.
  if (!path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:")) &&
      !QFileInfo::exists(path)) {
    try {
      paths::ensurePrivateFile(path);
    } catch (const KivoError&) {
      // SQLite's own open below reports why the file cannot be there.
    }
  }
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.toUtf8().constData(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const QString message =
        QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw DatabaseException(rc, message);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::~SqliteConnection() {
  for (auto& [sql, prepared] : m_cache) sqlite3_finalize(prepared.statement);
  sqlite3_close_v2(m_db);
}

int SqliteConnection::check(int rc) const {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throwFor(m_db, rc);
  return rc;
}

void SqliteConnection::exec(const char* sql) {
  check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

SqliteConnection::Prepared& SqliteConnection::prepare(std::string_view sql) {
  if (auto it = m_cache.find(sql); it != m_cache.end()) return it->second;
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
  if (statement == nullptr) {
    throw DatabaseException(SQLITE_MISUSE, QStringLiteral("Empty SQL statement"));
  }
  auto [it, inserted] =
      m_cache.emplace(std::string(sql), Prepared{statement, columnNames(statement)});
  return it->second;
}

qint64 SqliteConnection::execute(std::string_view sql, std::initializer_list<SqlValue> params) {
  return execute(sql, std::span<const SqlValue>(params.begin(), params.size()));
}

qint64 SqliteConnection::execute(std::string_view sql, std::span<const SqlValue> params) {
  Prepared& prepared = prepare(sql);
  Binding binding(*this, prepared.statement, params);
  while (check(sqlite3_step(prepared.statement)) == SQLITE_ROW) {
  }
  return sqlite3_changes64(m_db);
}

qint64 SqliteConnection::lastInsertRowid() const { return sqlite3_last_insert_rowid(m_db); }

SqliteConnection::Repeated SqliteConnection::repeated(std::string_view sql) {
  return Repeated(*this, prepare(sql).statement);
}

SqliteConnection::Repeated::~Repeated() {
  sqlite3_reset(m_statement);
  sqlite3_clear_bindings(m_statement);
}

void SqliteConnection::Repeated::bindText(int index, QByteArrayView utf8) {
  // A null view would bind NULL; an empty text stays an empty text.
  m_connection.check(sqlite3_bind_text(m_statement, index, utf8.isNull() ? "" : utf8.data(),
                                       static_cast<int>(utf8.size()), SQLITE_STATIC));
}

void SqliteConnection::Repeated::bindInteger(int index, qint64 value) {
  m_connection.check(sqlite3_bind_int64(m_statement, index, value));
}

void SqliteConnection::Repeated::bindReal(int index, std::optional<double> value) {
  m_connection.check(value ? sqlite3_bind_double(m_statement, index, *value)
                           : sqlite3_bind_null(m_statement, index));
}

void SqliteConnection::Repeated::run() {
  int rc;
  while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
  }
  // Reset before reporting: the statement must not stay busy, whatever happened.
  sqlite3_reset(m_statement);
  m_connection.check(rc);
}

QList<SqlRow> SqliteConnection::query(std::string_view sql,
                                      std::initializer_list<SqlValue> params) {
  return query(sql, std::span<const SqlValue>(params.begin(), params.size()));
}

QList<SqlRow> SqliteConnection::query(std::string_view sql, std::span<const SqlValue> params) {
  Prepared& prepared = prepare(sql);
  Binding binding(*this, prepared.statement, params);
  QList<SqlRow> rows;
  int width = -1;
  while (check(sqlite3_step(prepared.statement)) == SQLITE_ROW) {
    if (width < 0) {
      // A schema change by another connection re-prepares the statement inside step, and a
      // "SELECT *" may then have gained (or lost) a column.
      width = sqlite3_column_count(prepared.statement);
      if (width != prepared.columns->size()) prepared.columns = columnNames(prepared.statement);
    }
    QList<SqlValue> values;
    values.reserve(width);
    for (int i = 0; i < width; ++i) values.append(columnValue(prepared.statement, i));
    rows.append(SqlRow(prepared.columns, std::move(values)));
  }
  return rows;
}

std::optional<SqlRow> SqliteConnection::queryOne(std::string_view sql,
                                                 std::initializer_list<SqlValue> params) {
  QList<SqlRow> rows = query(sql, params);
  if (rows.isEmpty()) return std::nullopt;
  return std::move(rows.first());
}

void SqliteConnection::rollbackQuietly() noexcept {
  // A failed COMMIT may already have ended the transaction; only roll back an open one.
  if (sqlite3_get_autocommit(m_db) == 0) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace kivo
