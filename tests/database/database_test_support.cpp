/*
 * Gives database tests a store in a directory of its own, a plain SQLite connection that bypasses
 * that store, and sample entities with fixed values. A test passes currentTestName to
 * freshDatabase, works through the store, and can then open RawSqlite on the same path to inspect
 * or alter the rows in the file. Errors while opening, preparing or executing raw SQL end the
 * process through qFatal, so callers have no result to check.
 */
#include "database_test_support.h"

#include "test_support.h"

#include <sqlite3.h>

namespace kivo::test {

// No file appears until the store runs its first statement, and some tests check for exactly that.
std::shared_ptr<LocalKivoDatabase> freshDatabase(const QString& name) {
  return LocalKivoDatabase::openAt(freshScratchDir(name) + QStringLiteral("/zivera_local.sqlite"));
}

// Valid only while a test runs. A data row adds its tag, as in
// "statusUpdateNumbersItsParameters-both"; slashes are replaced because the name becomes part of a
// path.
QString currentTestName() {
  QString name = QString::fromLatin1(QTest::currentTestFunction());
  if (const char* tag = QTest::currentDataTag()) {
    name += QLatin1Char('-') + QString::fromUtf8(tag).replace(QLatin1Char('/'), QLatin1Char('_'));
  }
  return name;
}

// sqlite3_open creates a missing file, so constructing this too early would spoil a check that the
// store has not opened its database.
RawSqlite::RawSqlite(const QString& path) {
  if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK) {
    qFatal("cannot open %s: %s", qPrintable(path), sqlite3_errmsg(m_db));
  }
}

RawSqlite::~RawSqlite() {
  sqlite3_close(m_db);
}

void RawSqlite::exec(const QString& sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied first, because the buffer belongs to SQLite and is released on the next line.
    const QString message = QString::fromUtf8(error);
    sqlite3_free(error);
    qFatal("raw SQL failed: %s (%s)", qPrintable(message), qPrintable(sql));
  }
}

QList<QStringList> RawSqlite::rows(const QString& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
    qFatal("raw SQL failed: %s (%s)", sqlite3_errmsg(m_db), qPrintable(sql));
  }
  QList<QStringList> result;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    QStringList row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQL NULL has no text to read, so it becomes the word NULL, which looks the same as a
      // stored string "NULL". Numbers arrive as text too.
      row.append(sqlite3_column_type(statement, i) == SQLITE_NULL
                     ? QStringLiteral("NULL")
                     : QString::fromUtf8(
                           reinterpret_cast<const char*>(sqlite3_column_text(statement, i))));
    }
    result.append(row);
  }
  sqlite3_finalize(statement);
  return result;
}

QStringList RawSqlite::column(const QString& sql) {
  QStringList values;
  for (const QStringList& row : rows(sql)) values.append(row.value(0));
  return values;
}

// Gives 0 when there is no row or the text isn't a number, so a 0 doesn't prove that a row was
// found.
qint64 RawSqlite::integer(const QString& sql) {
  return column(sql).value(0).toLongLong();
}

// The checksum contains the id, so many samples fit in one workspace without breaking its unique
// checksum rule.
LocalNoteEntity sampleNote(const QString& id, const QString& workspaceId) {
  return {
      .id = id,
      .workspaceId = workspaceId,
      .folderId = QStringLiteral("folder_1"),
      .title = QStringLiteral("Rapat anggaran"),
      .sourceType = QStringLiteral("desktop_recording"),
      .status = QStringLiteral("ready"),
      .durationSec = 540,
      .originalDurationSec = 600,
      .sourceChecksum = QStringLiteral("sha_") + id,
      .localAudioPath = QStringLiteral("/tmp/") + id + QStringLiteral(".m4a"),
      .r2AudioKey = QStringLiteral("audio/") + id,
      .r2TranscriptKey = QStringLiteral("transcripts/") + id,
      .vadOffsetMapJson = QStringLiteral("{\"segments\":[]}"),
      .audioGapsJson = QStringLiteral("[]"),
      .summaryText = QStringLiteral("Ringkasan rapat"),
      .mindmapJson = QStringLiteral("{\"root\":\"Rapat\"}"),
      .syncStatus = QStringLiteral("synced"),
      .updatedAt = QStringLiteral("2026-12-17T10:00:00.000Z"),
  };
}

// updatedAt is a parameter because sessions are sorted by it; createdAt is the same for all.
LocalRecordingSessionEntity sampleSession(const QString& sessionId, const QString& workspaceId,
                                          const QString& status, const QString& updatedAt) {
  return {
      .sessionId = sessionId,
      .workspaceId = workspaceId,
      .title = QStringLiteral("Standup"),
      .sourceType = QStringLiteral("desktop_recording"),
      .status = status,
      .directoryPath = QStringLiteral("/data/recordings/") + sessionId,
      .sampleRate = 48000,
      .bitrateKbps = 128,
      .totalRecordedMs = 0,
      .audioGapsJson = QStringLiteral("[]"),
      .createdAt = QStringLiteral("2026-12-17T09:00:00.000Z"),
      .updatedAt = updatedAt,
  };
}

// The id joins session and index, so index 0 of rec_1 becomes rec_1_0. Chunks start out committed.
LocalRecordingChunkEntity sampleChunk(const QString& sessionId, const QString& workspaceId,
                                      qint64 index) {
  return {
      .id = sessionId + QLatin1Char('_') + QString::number(index),
      .sessionId = sessionId,
      .workspaceId = workspaceId,
      .chunkIndex = index,
      .aacPath = QStringLiteral("/data/recordings/%1/chunk_%2.aac").arg(sessionId).arg(index),
      .durationMs = 30000,
      .byteLength = 240000,
      .frameCount = 1406,
      .isCommitted = true,
      .createdAt = QStringLiteral("2026-12-17T09:00:30.000Z"),
  };
}

}  // namespace kivo::test
