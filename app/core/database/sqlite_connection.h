#pragma once

#include "core/database/sql_row.h"
#include "core/database/sql_value.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kivo {

// One open SQLite connection with a cache of prepared statements keyed by SQL text.
// Not thread-safe: the database worker is its only user, which also serialises statements.
// Every SQLite failure surfaces as DatabaseException(extended code, sqlite3_errmsg).
class SqliteConnection final {
public:
  // Opens (creating when absent) the file; nothing is read until the first statement.
  [[nodiscard]] static std::unique_ptr<SqliteConnection> open(const QString& path);
  ~SqliteConnection();

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs SQL text without parameters or results (pragmas with side effects, DDL, BEGIN).
  void exec(const char* sql);

  // Runs one statement to completion; returns the number of rows it changed.
  qint64 execute(std::string_view sql, std::initializer_list<SqlValue> params = {});
  qint64 execute(std::string_view sql, std::span<const SqlValue> params);

  // Rowid of the last row inserted on this connection.
  [[nodiscard]] qint64 lastInsertRowid() const;

  // One cached statement run many times with values bound one by one, for bulk writes: no
  // parameter list is built and no text converted per run. Texts are bound as UTF-8 without
  // a copy, so each must stay alive and unchanged until the next run() returns. Valid while
  // the connection is; run() resets the statement, and so does the destructor.
  class Repeated final {
  public:
    ~Repeated();
    Repeated(const Repeated&) = delete;
    Repeated& operator=(const Repeated&) = delete;

    void bindText(int index, QByteArrayView utf8);
    void bindInteger(int index, qint64 value);
    void bindReal(int index, std::optional<double> value);  // NULL when empty
    // Steps the statement to completion and resets it; the bindings stay.
    void run();

  private:
    friend class SqliteConnection;
    Repeated(SqliteConnection& connection, sqlite3_stmt* statement)
        : m_connection(connection), m_statement(statement) {}

    SqliteConnection& m_connection;
    sqlite3_stmt* m_statement;
  };
  [[nodiscard]] Repeated repeated(std::string_view sql);

  [[nodiscard]] QList<SqlRow> query(std::string_view sql,
                                    std::initializer_list<SqlValue> params = {});
  [[nodiscard]] QList<SqlRow> query(std::string_view sql, std::span<const SqlValue> params);
  [[nodiscard]] std::optional<SqlRow> queryOne(std::string_view sql,
                                               std::initializer_list<SqlValue> params = {});

  // Runs body inside BEGIN IMMEDIATE … COMMIT; any exception (including a failed COMMIT)
  // rolls everything back and propagates.
  template <typename Body>
  decltype(auto) transaction(Body&& body);

  // Throws DatabaseException for any code other than OK, ROW and DONE; returns rc otherwise.
  int check(int rc) const;

  [[nodiscard]] sqlite3* handle() const noexcept { return m_db; }
  [[nodiscard]] std::size_t cachedStatementCount() const noexcept { return m_cache.size(); }

private:
  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    std::shared_ptr<const QStringList> columns;
  };
  class Binding;

  explicit SqliteConnection(sqlite3* db) : m_db(db) {}
  Prepared& prepare(std::string_view sql);
  void rollbackQuietly() noexcept;

  sqlite3* m_db;
  // The statement texts are a small fixed set (IN lists vary only with the number of
  // statuses asked for), so the cache is never trimmed.
  std::map<std::string, Prepared, std::less<>> m_cache;
};

template <typename Body>
decltype(auto) SqliteConnection::transaction(Body&& body) {
  exec("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      exec("COMMIT");
    } else {
      auto result = body();
      exec("COMMIT");
      return result;
    }
  } catch (...) {
    rollbackQuietly();
    throw;
  }
}

}  // namespace kivo
