#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kivo {

class SqlRow;

// Rows of the local store. fromRow reads columns by name and throws FormatException naming
// the column when a required one is missing or NULL. toJson gives the column names (in
// column order) as keys, NULL as null: kivo-cli prints rows this way.

struct LocalNoteEntity {
  QString id;
  QString workspaceId;
  std::optional<QString> folderId;
  QString title;
  QString sourceType;
  QString status;
  qint64 durationSec = 0;
  qint64 originalDurationSec = 0;
  std::optional<QString> sourceChecksum;
  std::optional<QString> localAudioPath;
  std::optional<QString> r2AudioKey;
  std::optional<QString> r2TranscriptKey;
  std::optional<QString> vadOffsetMapJson;
  std::optional<QString> audioGapsJson;
  std::optional<QString> summaryText;
  std::optional<QString> mindmapJson;
  QString syncStatus = QStringLiteral("pending");
  QString updatedAt;

  [[nodiscard]] static LocalNoteEntity fromRow(const SqlRow& row);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  bool operator==(const LocalNoteEntity&) const = default;
};

struct LocalRecordingSessionEntity {
  QString sessionId;
  QString workspaceId;
  QString title;
  QString sourceType;
  QString status;
  QString directoryPath;
  qint64 sampleRate = 24000;
  qint64 bitrateKbps = 64;
  qint64 totalRecordedMs = 0;  // a NULL in the row reads as 0
  QString audioGapsJson = QStringLiteral("[]");
  QString createdAt;
  QString updatedAt;

  [[nodiscard]] static LocalRecordingSessionEntity fromRow(const SqlRow& row);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  bool operator==(const LocalRecordingSessionEntity&) const = default;
};

struct LocalRecordingChunkEntity {
  QString id;
  QString sessionId;
  QString workspaceId;
  qint64 chunkIndex = 0;
  QString aacPath;
  qint64 durationMs = 0;
  qint64 byteLength = 0;
  qint64 frameCount = 0;
  bool isCommitted = true;  // stored as 1/0; any non-zero integer reads as committed
  QString createdAt;

  [[nodiscard]] static LocalRecordingChunkEntity fromRow(const SqlRow& row);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  bool operator==(const LocalRecordingChunkEntity&) const = default;
};

struct LocalSyncQueueItem {
  QString id;
  QString workspaceId;
  QString noteId;
  QString stage;
  QString idempotencyKey;
  QString payloadJson;
  QString status;
  qint64 attempts = 0;
  std::optional<QString> lastErrorCode;
  QString updatedAt;

  [[nodiscard]] static LocalSyncQueueItem fromRow(const SqlRow& row);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  bool operator==(const LocalSyncQueueItem&) const = default;
};

// One offline search result. score is |bm25|: larger means more relevant.
// A recording packed and waiting until the server holds its audio: written right after
// packing, before the upload starts, and deleted once the note exists on the server with its
// audio. `status` is "pending" (the scheduler retries it) or "failed" (it will not).
struct LocalPendingUpload {
  QString id;
  QString workspaceId;
  // The recording session the audio was packed from; none for audio from elsewhere (the
  // watch, a file given to kivo-cli), which cannot be packed again.
  std::optional<QString> sessionId;
  QString audioPath;
  QString title;
  QString sourceType;
  qint64 durationSec = 0;
  qint64 originalDurationSec = 0;
  std::optional<QString> vadOffsetMapJson;
  std::optional<QString> audioGapsJson;
  std::optional<QString> sourceChecksumOverride;
  QString status = QStringLiteral("pending");
  qint64 attempts = 0;
  std::optional<QString> lastErrorCode;
  QString createdAt;
  QString updatedAt;

  [[nodiscard]] static LocalPendingUpload fromRow(const SqlRow& row);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  bool operator==(const LocalPendingUpload&) const = default;
};

struct LocalTranscriptSearchHit {
  QString segmentId;
  QString noteId;
  QString speaker;
  qint64 startMs = 0;
  QString text;
  double score = 0.0;

  // Reads the search statement's columns: segment_id, note_id, speaker, start_ms, text and
  // rank_score (whose absolute value becomes the score).
  [[nodiscard]] static LocalTranscriptSearchHit fromRow(const SqlRow& row);
  // Keys segment_id, note_id, speaker, start_ms, text, score.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  bool operator==(const LocalTranscriptSearchHit&) const = default;
};

// An offline search's hits, and whether the query was so common that only its newest
// matches were ranked.
struct OfflineSearchResult {
  QList<LocalTranscriptSearchHit> hits;
  bool limitedToRecentMatches = false;
  // How many of the newest matches were ranked, when limited.
  qint64 rankedMatches = 0;
};

}  // namespace kivo
