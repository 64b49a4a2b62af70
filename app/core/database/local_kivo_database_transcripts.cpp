// Transcript indexing and offline search of LocalKivoDatabase.

#include "core/database/database_executor.h"
#include "core/database/fts_query_sanitizer.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "core/models/transcript_segment_dto.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

// Each FTS row shares its segment row's rowid, so the note's FTS rows are found through the
// segments index instead of a scan of every FTS row (the FTS table cannot index its
// UNINDEXED workspace and note columns). The column filters keep the delete exact even for
// a row whose rowid was not paired.
constexpr std::string_view kDeleteNoteFts = R"(DELETE FROM local_transcript_fts
WHERE rowid IN (SELECT rowid FROM local_transcript_segments WHERE workspace_id = ?1 AND note_id = ?2)
  AND workspace_id = ?1 AND note_id = ?2)";
constexpr std::string_view kDeleteNoteSegments =
    "DELETE FROM local_transcript_segments WHERE workspace_id = ?1 AND note_id = ?2";
constexpr std::string_view kInsertSegment = R"(INSERT INTO local_transcript_segments (
  id, note_id, workspace_id, segment_index, speaker, start_ms, end_ms, text, confidence)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))";
constexpr std::string_view kInsertFts = R"(INSERT INTO local_transcript_fts (
  rowid, segment_id, note_id, workspace_id, speaker, text)
VALUES (?1, ?2, ?3, ?4, ?5, ?6))";

constexpr std::string_view kSearch = R"(SELECT s.id AS segment_id, s.note_id, s.workspace_id,
  s.segment_index, s.speaker, s.start_ms, s.end_ms, s.text,
  bm25(local_transcript_fts) AS rank_score
FROM local_transcript_fts
INNER JOIN local_transcript_segments AS s ON s.id = local_transcript_fts.segment_id
WHERE s.workspace_id = ?1 AND local_transcript_fts MATCH ?2
ORDER BY rank_score ASC
LIMIT ?3)";
constexpr qint64 kSearchLimit = 25;

// Writes one note's segments in file order: index, id and the paired FTS row. The caller
// runs clear() and the adds inside one transaction.
class TranscriptIndexWriter final {
public:
  TranscriptIndexWriter(SqliteConnection& db, QString noteId, QString workspaceId)
      : m_db(db),
        m_noteId(std::move(noteId)),
        m_workspaceId(std::move(workspaceId)),
        m_idPrefix(m_workspaceId + QLatin1Char('_') + m_noteId + QLatin1Char('_')) {}

  void clear() {
    m_db.execute(kDeleteNoteFts, {m_workspaceId, m_noteId});
    m_db.execute(kDeleteNoteSegments, {m_workspaceId, m_noteId});
    m_count = 0;
  }

  void add(const TranscriptSegmentDto& segment) {
    const qint64 index = m_count;
    const QString segmentId = m_idPrefix + QString::number(index);
    m_db.execute(kInsertSegment,
                 {segmentId, m_noteId, m_workspaceId, index, segment.speaker, segment.startMs,
                  segment.endMs, segment.text, sqlReal(segment.confidence)});
    m_db.execute(kInsertFts, {m_db.lastInsertRowid(), segmentId, m_noteId, m_workspaceId,
                              segment.speaker, segment.text});
    ++m_count;
  }

  [[nodiscard]] int count() const noexcept { return static_cast<int>(m_count); }

private:
  SqliteConnection& m_db;
  const QString m_noteId;
  const QString m_workspaceId;
  const QString m_idPrefix;
  qint64 m_count = 0;
};

// Opens `path` for reading only when it is a regular file; a symlink, FIFO or device is
// refused without being opened for its content.
void openRegularFileForReading(QFile& file, const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw FileSystemException(QStringLiteral("Cannot read"), path,
                              QString::fromLocal8Bit(std::strerror(errno)));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw FileSystemException(QStringLiteral("Cannot read"), path,
                              QStringLiteral("not a regular file"));
  }
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw FileSystemException(QStringLiteral("Cannot read"), path, file.errorString());
  }
}

// Calls `visit` with every line of the file (without its break; lines end at "\n", "\r\n"
// or a lone "\r"), reading a block at a time. A line longer than `maxLineBytes` is
// dropped whole, without being collected.
template <typename Visit>
void forEachFileLine(QFile& file, qint64 maxLineBytes, Visit visit) {
  constexpr qint64 kBlockBytes = 256 * 1024;
  QByteArray block(kBlockBytes, Qt::Uninitialized);
  QByteArray line;
  bool overlong = false;
  const auto endLine = [&] {
    if (!overlong) visit(line);
    line.clear();
    overlong = false;
  };
  for (;;) {
    const qint64 got = file.read(block.data(), kBlockBytes);
    if (got < 0) {
      throw FileSystemException(QStringLiteral("Cannot read"), file.fileName(), file.errorString());
    }
    if (got == 0) break;
    qint64 start = 0;
    for (qint64 i = 0; i < got; ++i) {
      const char c = block[i];
      if (c != '\n' && c != '\r') continue;
      // A "\r\n" pair ends one line and then an empty one, which every reader skips.
      if (!overlong) {
        if (line.size() + (i - start) > maxLineBytes) {
          overlong = true;
        } else {
          line.append(block.constData() + start, i - start);
        }
      }
      endLine();
      start = i + 1;
    }
    if (!overlong && start < got) {
      if (line.size() + (got - start) > maxLineBytes) {
        overlong = true;
        line.clear();
      } else {
        line.append(block.constData() + start, got - start);
      }
    }
  }
  if (!line.isEmpty()) endLine();
}

}  // namespace

QCoro::Task<int> LocalKivoDatabase::indexTranscriptJsonl(QString jsonl, QString noteId,
                                                         QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [jsonl = std::move(jsonl), noteId, workspaceId](SqliteConnection& db) {
    // A long meeting's transcript takes a while to parse: do it here, off the UI thread.
    TranscriptIndexWriter writer(db, noteId, workspaceId);
    return db.transaction([&] {
      writer.clear();
      TranscriptSegmentDto::forEachJsonlSegment(
          jsonl, [&writer](TranscriptSegmentDto&& segment) { writer.add(segment); });
      return writer.count();
    });
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<int> LocalKivoDatabase::indexTranscriptJsonlFile(QString path, QString noteId,
                                                             QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [path, noteId, workspaceId](SqliteConnection& db) {
    QFile file;
    openRegularFileForReading(file, path);
    TranscriptIndexWriter writer(db, noteId, workspaceId);
    return db.transaction([&] {
      writer.clear();
      forEachFileLine(file, kMaxTranscriptLineBytes, [&writer](const QByteArray& line) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(line);
        if (decoder.hasError()) return;
        if (auto segment = TranscriptSegmentDto::parseJsonlLine(text)) writer.add(*segment);
      });
      return writer.count();
    });
  };
  co_return co_await _executor->submit(std::move(job));
}

QCoro::Task<QList<LocalTranscriptSearchHit>> LocalKivoDatabase::searchTranscriptOffline(
    QString query, QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  const QString expression = sanitizeFtsQuery(query);
  auto job = [expression, workspaceId](SqliteConnection& db) {
    const QList<SqlRow> rows = db.query(kSearch, {workspaceId, expression, kSearchLimit});
    QList<LocalTranscriptSearchHit> hits;
    hits.reserve(rows.size());
    for (const SqlRow& row : rows) hits.append(LocalTranscriptSearchHit::fromRow(row));
    return hits;
  };
  co_return co_await _executor->submit(std::move(job));
}

}  // namespace kivo
