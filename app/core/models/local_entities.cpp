/*
 * Copies rows of the local store into plain records and turns those records into JSON objects.
 * Each fromRow builds its record in a single braced initializer, so a column that throws leaves no
 * half-filled record behind. Each toJson works from the record and not from the row, so a default
 * or conversion applied while reading also shows in the output. The ordered JSON type keeps
 * insertion order, which makes the order of the assignments in toJson the order of the printed
 * keys. No state is shared between the records.
 */
#include "core/models/local_entities.h"

#include "core/database/sql_row.h"

#include <cmath>

namespace kivo {

namespace {

using Json = nlohmann::ordered_json;

// toStdString encodes the text as UTF-8, the encoding the JSON library works in. An empty or null
// QString becomes "" here, not a JSON null.
Json jsonText(const QString& text) {
  return text.toStdString();
}

// Chosen by overload for optional columns. Absence becomes an explicit null and the key stays in
// the object: a note without a folder prints "folder_id": null, while a folder id of empty text
// would print "". Both branches name Json so that the conditional has one type.
Json jsonText(const std::optional<QString>& text) {
  return text ? Json(text->toStdString()) : Json(nullptr);
}

}  // namespace

// Designated initializers must follow the order in which the header declares the fields, so moving
// a field there means moving it here. The list is evaluated from top to bottom: with several bad
// columns, the first one listed is the one reported. The field defaults, such as "pending" for the
// sync status, serve records built in code; a NULL in a required column still throws.
LocalNoteEntity LocalNoteEntity::fromRow(const SqlRow& row) {
  return {
      .id = row.requireText(u"id"),
      .workspaceId = row.requireText(u"workspace_id"),
      .folderId = row.optionalText(u"folder_id"),
      .title = row.requireText(u"title"),
      .sourceType = row.requireText(u"source_type"),
      .status = row.requireText(u"status"),
      .durationSec = row.requireInteger(u"duration_sec"),
      .originalDurationSec = row.requireInteger(u"original_duration_sec"),
      .sourceChecksum = row.optionalText(u"source_checksum"),
      .localAudioPath = row.optionalText(u"local_audio_path"),
      .r2AudioKey = row.optionalText(u"r2_audio_key"),
      .r2TranscriptKey = row.optionalText(u"r2_transcript_key"),
      .vadOffsetMapJson = row.optionalText(u"vad_offset_map_json"),
      .audioGapsJson = row.optionalText(u"audio_gaps_json"),
      .summaryText = row.optionalText(u"summary_text"),
      .mindmapJson = row.optionalText(u"mindmap_json"),
      .syncStatus = row.requireText(u"sync_status"),
      .updatedAt = row.requireText(u"updated_at"),
  };
}

// The columns that hold JSON text are passed on as strings and are not parsed, so a stored []
// prints as "[]" in quotes. Their content therefore cannot make this method fail, and a reader of
// the output has to parse them a second time.
Json LocalNoteEntity::toJson() const {
  Json json = Json::object();
  json["id"] = jsonText(id);
  json["workspace_id"] = jsonText(workspaceId);
  json["folder_id"] = jsonText(folderId);
  json["title"] = jsonText(title);
  json["source_type"] = jsonText(sourceType);
  json["status"] = jsonText(status);
  json["duration_sec"] = durationSec;
  json["original_duration_sec"] = originalDurationSec;
  json["source_checksum"] = jsonText(sourceChecksum);
  json["local_audio_path"] = jsonText(localAudioPath);
  json["r2_audio_key"] = jsonText(r2AudioKey);
  json["r2_transcript_key"] = jsonText(r2TranscriptKey);
  json["vad_offset_map_json"] = jsonText(vadOffsetMapJson);
  json["audio_gaps_json"] = jsonText(audioGapsJson);
  json["summary_text"] = jsonText(summaryText);
  json["mindmap_json"] = jsonText(mindmapJson);
  json["sync_status"] = jsonText(syncStatus);
  json["updated_at"] = jsonText(updatedAt);
  return json;
}

// The gap list is required here although it is optional on a note: a session without gaps must
// store text such as the field's default "[]", since NULL throws. The sample rate and bitrate must
// also come from the row; their defaults do not stand in for NULL.
LocalRecordingSessionEntity LocalRecordingSessionEntity::fromRow(const SqlRow& row) {
  return {
      .sessionId = row.requireText(u"session_id"),
      .workspaceId = row.requireText(u"workspace_id"),
      .title = row.requireText(u"title"),
      .sourceType = row.requireText(u"source_type"),
      .status = row.requireText(u"status"),
      .directoryPath = row.requireText(u"directory_path"),
      .sampleRate = row.requireInteger(u"sample_rate"),
      .bitrateKbps = row.requireInteger(u"bitrate_kbps"),
      .totalRecordedMs = row.optionalInteger(u"total_recorded_ms").value_or(0),
      .audioGapsJson = row.requireText(u"audio_gaps_json"),
      .createdAt = row.requireText(u"created_at"),
      .updatedAt = row.requireText(u"updated_at"),
  };
}

// A recorded total of 0 may stand for a NULL in the row, because fromRow has already merged the
// two.
Json LocalRecordingSessionEntity::toJson() const {
  Json json = Json::object();
  json["session_id"] = jsonText(sessionId);
  json["workspace_id"] = jsonText(workspaceId);
  json["title"] = jsonText(title);
  json["source_type"] = jsonText(sourceType);
  json["status"] = jsonText(status);
  json["directory_path"] = jsonText(directoryPath);
  json["sample_rate"] = sampleRate;
  json["bitrate_kbps"] = bitrateKbps;
  json["total_recorded_ms"] = totalRecordedMs;
  json["audio_gaps_json"] = jsonText(audioGapsJson);
  json["created_at"] = jsonText(createdAt);
  json["updated_at"] = jsonText(updatedAt);
  return json;
}

// The commit flag has no fallback for NULL: the column is required, so the field's default of true
// is never assumed for a stored chunk.
LocalRecordingChunkEntity LocalRecordingChunkEntity::fromRow(const SqlRow& row) {
  return {
      .id = row.requireText(u"id"),
      .sessionId = row.requireText(u"session_id"),
      .workspaceId = row.requireText(u"workspace_id"),
      .chunkIndex = row.requireInteger(u"chunk_index"),
      .aacPath = row.requireText(u"aac_path"),
      .durationMs = row.requireInteger(u"duration_ms"),
      .byteLength = row.requireInteger(u"byte_length"),
      .frameCount = row.requireInteger(u"frame_count"),
      .isCommitted = row.requireInteger(u"is_committed") != 0,
      .createdAt = row.requireText(u"created_at"),
  };
}

Json LocalRecordingChunkEntity::toJson() const {
  Json json = Json::object();
  json["id"] = jsonText(id);
  json["session_id"] = jsonText(sessionId);
  json["workspace_id"] = jsonText(workspaceId);
  json["chunk_index"] = chunkIndex;
  json["aac_path"] = jsonText(aacPath);
  json["duration_ms"] = durationMs;
  json["byte_length"] = byteLength;
  json["frame_count"] = frameCount;
  // Written as a number to match the column, not as a JSON boolean. Only the truth value was kept,
  // so a row that held 2 prints 1.
  json["is_committed"] = isCommitted ? 1 : 0;
  json["created_at"] = jsonText(createdAt);
  return json;
}

// Only the last error code may be NULL. The payload and the idempotency key must be stored with
// the item, or the row cannot be read at all.
LocalSyncQueueItem LocalSyncQueueItem::fromRow(const SqlRow& row) {
  return {
      .id = row.requireText(u"id"),
      .workspaceId = row.requireText(u"workspace_id"),
      .noteId = row.requireText(u"note_id"),
      .stage = row.requireText(u"stage"),
      .idempotencyKey = row.requireText(u"idempotency_key"),
      .payloadJson = row.requireText(u"payload_json"),
      .status = row.requireText(u"status"),
      .attempts = row.requireInteger(u"attempts"),
      .lastErrorCode = row.optionalText(u"last_error_code"),
      .updatedAt = row.requireText(u"updated_at"),
  };
}

Json LocalSyncQueueItem::toJson() const {
  Json json = Json::object();
  json["id"] = jsonText(id);
  json["workspace_id"] = jsonText(workspaceId);
  json["note_id"] = jsonText(noteId);
  json["stage"] = jsonText(stage);
  json["idempotency_key"] = jsonText(idempotencyKey);
  json["payload_json"] = jsonText(payloadJson);
  json["status"] = jsonText(status);
  json["attempts"] = attempts;
  json["last_error_code"] = jsonText(lastErrorCode);
  json["updated_at"] = jsonText(updatedAt);
  return json;
}

// The durations, status and attempt count must be present in the row even though the struct gives
// them defaults. The session, both timing maps, the checksum override and the last error may be
// NULL and then stay unset.
LocalPendingUpload LocalPendingUpload::fromRow(const SqlRow& row) {
  return {
      .id = row.requireText(u"id"),
      .workspaceId = row.requireText(u"workspace_id"),
      .sessionId = row.optionalText(u"session_id"),
      .audioPath = row.requireText(u"audio_path"),
      .title = row.requireText(u"title"),
      .sourceType = row.requireText(u"source_type"),
      .durationSec = row.requireInteger(u"duration_sec"),
      .originalDurationSec = row.requireInteger(u"original_duration_sec"),
      .vadOffsetMapJson = row.optionalText(u"vad_offset_map_json"),
      .audioGapsJson = row.optionalText(u"audio_gaps_json"),
      .sourceChecksumOverride = row.optionalText(u"source_checksum_override"),
      .status = row.requireText(u"status"),
      .attempts = row.requireInteger(u"attempts"),
      .lastErrorCode = row.optionalText(u"last_error_code"),
      .createdAt = row.requireText(u"created_at"),
      .updatedAt = row.requireText(u"updated_at"),
  };
}

// Unset optionals are printed as null instead of being dropped, so an upload without a session has
// the same set of keys as one with a session.
Json LocalPendingUpload::toJson() const {
  Json json = Json::object();
  json["id"] = jsonText(id);
  json["workspace_id"] = jsonText(workspaceId);
  json["session_id"] = jsonText(sessionId);
  json["audio_path"] = jsonText(audioPath);
  json["title"] = jsonText(title);
  json["source_type"] = jsonText(sourceType);
  json["duration_sec"] = durationSec;
  json["original_duration_sec"] = originalDurationSec;
  json["vad_offset_map_json"] = jsonText(vadOffsetMapJson);
  json["audio_gaps_json"] = jsonText(audioGapsJson);
  json["source_checksum_override"] = jsonText(sourceChecksumOverride);
  json["status"] = jsonText(status);
  json["attempts"] = attempts;
  json["last_error_code"] = jsonText(lastErrorCode);
  json["created_at"] = jsonText(createdAt);
  json["updated_at"] = jsonText(updatedAt);
  return json;
}

// SQLite's bm25 gives better matches a smaller, usually negative number. Taking the absolute value
// turns the order round: ranks of -7.5 and -2.0 become scores of 7.5 and 2.0, so rows sorted by
// ascending rank arrive with descending scores.
LocalTranscriptSearchHit LocalTranscriptSearchHit::fromRow(const SqlRow& row) {
  return {
      .segmentId = row.requireText(u"segment_id"),
      .noteId = row.requireText(u"note_id"),
      .speaker = row.requireText(u"speaker"),
      .startMs = row.requireInteger(u"start_ms"),
      .text = row.requireText(u"text"),
      .score = std::abs(row.requireReal(u"rank_score")),
  };
}

// The relevance is printed as "score" and not under its column name rank_score, so this object
// does not mirror its row as the other records do.
Json LocalTranscriptSearchHit::toJson() const {
  Json json = Json::object();
  json["segment_id"] = jsonText(segmentId);
  json["note_id"] = jsonText(noteId);
  json["speaker"] = jsonText(speaker);
  json["start_ms"] = startMs;
  json["text"] = jsonText(text);
  json["score"] = score;
  return json;
}

}  // namespace kivo
