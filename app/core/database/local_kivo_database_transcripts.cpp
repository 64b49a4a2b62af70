// Transcript indexing and offline search of LocalKivoDatabase.

#include "core/database/database_executor.h"
#include "core/database/fts_query_sanitizer.h"
#include "core/database/local_kivo_database.h"
#include "core/models/transcript_segment_dto.h"

#include <string_view>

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

}  // namespace

QCoro::Task<int> LocalKivoDatabase::indexTranscriptJsonl(QString jsonl, QString noteId,
                                                         QString workspaceId) {
  _requireWorkspaceId(workspaceId);
  auto job = [jsonl = std::move(jsonl), noteId, workspaceId](SqliteConnection& db) {
    // A long meeting's transcript takes a while to parse: do it here, off the UI thread.
    const QList<TranscriptSegmentDto> segments = TranscriptSegmentDto::parseJsonl(jsonl);
    const QString idPrefix = workspaceId + QLatin1Char('_') + noteId + QLatin1Char('_');
    db.transaction([&] {
      db.execute(kDeleteNoteFts, {workspaceId, noteId});
      db.execute(kDeleteNoteSegments, {workspaceId, noteId});
      for (qsizetype index = 0; index < segments.size(); ++index) {
        const TranscriptSegmentDto& segment = segments[index];
        const QString segmentId = idPrefix + QString::number(index);
        db.execute(kInsertSegment,
                   {segmentId, noteId, workspaceId, qint64{index}, segment.speaker, segment.startMs,
                    segment.endMs, segment.text, sqlReal(segment.confidence)});
        db.execute(kInsertFts, {db.lastInsertRowid(), segmentId, noteId, workspaceId,
                                segment.speaker, segment.text});
      }
    });
    return static_cast<int>(segments.size());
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
