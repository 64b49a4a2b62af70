#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kivo::devserver {

// Opens (creating the folder and file when needed) DIR/devserver.sqlite, with a 5-second busy
// timeout since another process (mint-session) or another store may hold the write lock for a
// moment, then runs `schema` when given. Throws std::runtime_error; nothing is left open then.
[[nodiscard]] sqlite3* openDevDatabase(const std::string& dataDir, const char* schema = nullptr);

// Throws std::runtime_error naming the step and SQLite's own message.
[[noreturn]] void throwSqlError(sqlite3* db, const std::string& what);

// One prepared statement with numbered parameters; finalised on every path.
class Stmt final {
public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, const std::string& value);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bindNull(int index);
  Stmt& bindBlob(int index, const std::string& bytes);
  // True while a row is available; throws on any error.
  bool step();
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::optional<std::string> optText(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] std::string blob(int column) const;

private:
  void check(int rc);
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE, so two processes never both read a refresh token as live and both rotate
// it. Rolled back unless committed.
class Transaction final {
public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace kivo::devserver
