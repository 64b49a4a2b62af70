#pragma once

#include <QString>

#include <memory>

namespace kivo {

class DatabaseExecutor;
class SqliteConnection;

namespace local_schema {

// Stored in PRAGMA user_version. No upgrade step exists yet.
inline constexpr int kVersion = 1;

// Creates every table, the transcript index and the indexes when missing, and adds
// total_recorded_ms to session tables made before it existed. Idempotent.
void createSchema(SqliteConnection& connection);

// What runs each time the file is opened: foreign keys on, the schema created in one
// transaction (and the version stamped) when the file is new, then the schema again so
// that older files are brought up to date.
void prepareConnection(SqliteConnection& connection);

}  // namespace local_schema

// The background connection of the local store over the file at `path`.
[[nodiscard]] std::shared_ptr<DatabaseExecutor> createPersistentExecutor(const QString& path);

}  // namespace kivo
