// Transcript indexing and offline search of LocalKivoDatabase.

#include "core/database/database_executor.h"
#include "core/database/fts_query_sanitizer.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_error.h"
#include "core/models/transcript_segment_dto.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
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

// Every FTS row shares its segment's rowid (the index writer pairs them), so a hit finds its
// segment by one integer key instead of a text-key lookup and a second one into the table.
constexpr std::string_view kSearch = R"(SELECT s.id AS segment_id, s.note_id, s.workspace_id,
  s.segment_index, s.speaker, s.start_ms, s.end_ms, s.text,
  bm25(local_transcript_fts) AS rank_score
FROM local_transcript_fts
INNER JOIN local_transcript_segments AS s ON s.rowid = local_transcript_fts.rowid
WHERE s.workspace_id = ?1 AND local_transcript_fts MATCH ?2
ORDER BY rank_score ASC
LIMIT ?3)";
// The same over the matches from rowid ?4 on: the newest segments.
constexpr std::string_view kSearchRecent = R"(SELECT s.id AS segment_id, s.note_id,
  s.workspace_id, s.segment_index, s.speaker, s.start_ms, s.end_ms, s.text,
  bm25(local_transcript_fts) AS rank_score
FROM local_transcript_fts
INNER JOIN local_transcript_segments AS s ON s.rowid = local_transcript_fts.rowid
WHERE s.workspace_id = ?1 AND local_transcript_fts MATCH ?2 AND local_transcript_fts.rowid >= ?4
ORDER BY rank_score ASC
LIMIT ?3)";
// The rowid of the n-th newest match (?2 = n - 1): walks the match list from its newest end
// and stops there, without ranking anything.
constexpr std::string_view kNthNewestMatch = R"(SELECT rowid FROM local_transcript_fts
WHERE local_transcript_fts MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET ?2)";
constexpr std::string_view kHighestSegmentRowid =
    "SELECT COALESCE(MAX(rowid), 0) AS top FROM local_transcript_segments";
// Whether the query has more than ?2 matches: a forward walk of the match list (its cheap
// direction) that stops right after that many.
constexpr std::string_view kMatchesBeyond = R"(SELECT rowid FROM local_transcript_fts
WHERE local_transcript_fts MATCH ?1 LIMIT 1 OFFSET ?2)";
constexpr qint64 kSearchLimit = 25;

// Writes one note's segments in file order: index, id and the paired FTS row. The caller
// runs clear() and the adds inside one transaction. The two inserts are prepared once and
// bound value by value; what every row shares (note, workspace, id prefix) is converted to
// UTF-8 once, and each row's speaker and text once for both statements.
class TranscriptIndexWriter final {
public:
  TranscriptIndexWriter(SqliteConnection& db, const QString& noteId, const QString& workspaceId)
      : m_db(db),
        m_noteId(noteId),
        m_workspaceId(workspaceId),
        m_noteIdUtf8(noteId.toUtf8()),
        m_workspaceIdUtf8(workspaceId.toUtf8()),
        m_segmentId((workspaceId + QLatin1Char('_') + noteId + QLatin1Char('_')).toUtf8()),
        m_idPrefixSize(m_segmentId.size()),
        m_insertSegment(db.repeated(kInsertSegment)),
        m_insertFts(db.repeated(kInsertFts)) {}

  void clear() {
    m_db.execute(kDeleteNoteFts, {m_workspaceId, m_noteId});
    m_db.execute(kDeleteNoteSegments, {m_workspaceId, m_noteId});
    m_count = 0;
  }

  void add(const TranscriptSegmentDto& segment) {
    const qint64 index = m_count;
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), index);
    m_segmentId.truncate(m_idPrefixSize);
    m_segmentId.append(digits, written.ptr - digits);
    // Speakers repeat from row to row: convert only when it changes.
    if (m_count == 0 || segment.speaker != m_speaker) {
      m_speaker = segment.speaker;
      m_speakerUtf8 = m_speaker.toUtf8();
    }
    const QByteArray text = segment.text.toUtf8();

    m_insertSegment.bindText(1, m_segmentId);
    m_insertSegment.bindText(2, m_noteIdUtf8);
    m_insertSegment.bindText(3, m_workspaceIdUtf8);
    m_insertSegment.bindInteger(4, index);
    m_insertSegment.bindText(5, m_speakerUtf8);
    m_insertSegment.bindInteger(6, segment.startMs);
    m_insertSegment.bindInteger(7, segment.endMs);
    m_insertSegment.bindText(8, text);
    m_insertSegment.bindReal(9, segment.confidence);
    m_insertSegment.run();

    m_insertFts.bindInteger(1, m_db.lastInsertRowid());
    m_insertFts.bindText(2, m_segmentId);
    m_insertFts.bindText(3, m_noteIdUtf8);
    m_insertFts.bindText(4, m_workspaceIdUtf8);
    m_insertFts.bindText(5, m_speakerUtf8);
    m_insertFts.bindText(6, text);
    m_insertFts.run();
    ++m_count;
  }

  [[nodiscard]] int count() const noexcept { return static_cast<int>(m_count); }

private:
  SqliteConnection& m_db;
  const QString m_noteId;
  const QString m_workspaceId;
  const QByteArray m_noteIdUtf8;
  const QByteArray m_workspaceIdUtf8;
  // "<workspace>_<note>_" followed by the current row's index.
  QByteArray m_segmentId;
  const qsizetype m_idPrefixSize;
  QString m_speaker;
  QByteArray m_speakerUtf8;
  SqliteConnection::Repeated m_insertSegment;
  SqliteConnection::Repeated m_insertFts;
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
  QCoro::Task<OfflineSearchResult> searching =
      searchTranscriptOfflineRanked(std::move(query), std::move(workspaceId));
  OfflineSearchResult result = co_await searching;
  co_return std::move(result.hits);
}

QCoro::Task<OfflineSearchResult> LocalKivoDatabase::searchTranscriptOfflineRanked(
    QString query, QString workspaceId, qint64 rankedMatchFloor) {
  _requireWorkspaceId(workspaceId);
  const QString expression = sanitizeFtsQuery(query);
  const qint64 floor = std::max<qint64>(1, rankedMatchFloor);
  auto job = [expression, workspaceId, floor](SqliteConnection& db) {
    // Ranking costs time in the number of matches: a word in most segments ("yang", "the")
    // would rank hundreds of thousands of rows per key press. Past a bound, only the newest
    // matches are ranked; below it (any query with a word in under 5 % of the segments) the
    // answer is exactly the full ranking.
    const qint64 segments = db.queryOne(kHighestSegmentRowid)->requireInteger(u"top");
    const qint64 bound = std::max(floor, segments / 20);
    // Most queries match few segments and are ranked in full; only past the bound is the
    // newest end of the match list looked for.
    std::optional<SqlRow> boundary;
    if (db.queryOne(kMatchesBeyond, {expression, bound})) {
      boundary = db.queryOne(kNthNewestMatch, {expression, bound});
    }
    OfflineSearchResult result;
    QList<SqlRow> rows;
    if (boundary) {
      result.limitedToRecentMatches = true;
      result.rankedMatches = bound;
      rows = db.query(kSearchRecent,
                      {workspaceId, expression, kSearchLimit, boundary->requireInteger(u"rowid")});
    } else {
      rows = db.query(kSearch, {workspaceId, expression, kSearchLimit});
    }
    result.hits.reserve(rows.size());
    for (const SqlRow& row : rows) result.hits.append(LocalTranscriptSearchHit::fromRow(row));
    return result;
  };
  co_return co_await _executor->submit(std::move(job));
}

}  // namespace kivo
