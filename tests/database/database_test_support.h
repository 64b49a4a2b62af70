#pragma once

#include "core/database/local_kivo_database.h"
#include "core/models/local_entities.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct sqlite3;

namespace kivo::test {

// A store over a new file in a fresh scratch folder; the file itself does not exist yet.
[[nodiscard]] std::shared_ptr<LocalKivoDatabase> freshDatabase(const QString& name);

// Name for a per-test scratch folder: the test function plus its data tag.
[[nodiscard]] QString currentTestName();

// A second, plain SQLite connection to a store's file, for looking at (or tampering with)
// what the store wrote from outside it.
class RawSqlite final {
public:
  explicit RawSqlite(const QString& path);
  ~RawSqlite();
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  void exec(const QString& sql);
  // Every row, each column as text ("NULL" for NULL).
  [[nodiscard]] QList<QStringList> rows(const QString& sql);
  // The first column of every row.
  [[nodiscard]] QStringList column(const QString& sql);
  [[nodiscard]] qint64 integer(const QString& sql);

private:
  sqlite3* m_db = nullptr;
};

template <typename Error, typename Call>
std::optional<Error> captureError(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

[[nodiscard]] LocalNoteEntity sampleNote(const QString& id, const QString& workspaceId);
[[nodiscard]] LocalRecordingSessionEntity sampleSession(const QString& sessionId,
                                                        const QString& workspaceId,
                                                        const QString& status,
                                                        const QString& updatedAt);
[[nodiscard]] LocalRecordingChunkEntity sampleChunk(const QString& sessionId,
                                                    const QString& workspaceId, qint64 index);

}  // namespace kivo::test
