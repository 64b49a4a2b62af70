/*
 * Turns SQLite's C result codes into exceptions that carry the database's own message. Stmt
 * prepares in its constructor, then takes binds, steps and column reads in that order, while
 * Transaction groups statements run on the same connection. Both keep the raw connection pointer
 * without closing it, so the connection has to outlive them.
 */
#include "dev_sql.h"

#include <filesystem>

#include <sqlite3.h>

#include <stdexcept>

namespace kivo::devserver {

sqlite3* openDevDatabase(const std::string& dataDir, const char* schema) {
  std::filesystem::create_directories(dataDir);
  const std::string path = (std::filesystem::path(dataDir) / "devserver.sqlite").string();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // it is null when SQLite could not allocate one. The text is copied before the close frees it.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, 5000);
  // This runs on each open that passes a schema, so its statements must accept tables that already
  // exist.
  if (schema) {
    char* error = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown";
      sqlite3_free(error);
      sqlite3_close(db);
      throw std::runtime_error("sqlite: " + message);
    }
  }
  return db;
}

void throwSqlError(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    throwSqlError(db, "prepare");
  }
}

Stmt::~Stmt() {
  sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so a temporary may be bound.
  // Parameters count from 1, columns from 0.
  check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt& Stmt::bindNull(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

Stmt& Stmt::bindBlob(int index, const std::string& bytes) {
  check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throwSqlError(db_, "step");
}

std::string Stmt::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  // Taking the length from SQLite keeps embedded zero bytes; SQL NULL reads as an empty string.
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::optional<std::string> Stmt::optText(int column) const {
  // The type is asked first, because reading the column as text may convert the value and leave
  // its type undefined.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::int64_t Stmt::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Stmt::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  return p ? std::string(static_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

void Stmt::check(int rc) {
  if (rc != SQLITE_OK) throwSqlError(db_, "bind");
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throwSqlError(db_, "begin");
  }
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throwSqlError(db_, "commit");
  }
  // A failed COMMIT throws before this, so the destructor still attempts the rollback.
  done_ = true;
}

}  // namespace kivo::devserver
