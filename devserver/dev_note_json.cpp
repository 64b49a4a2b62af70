/*
 * Copies one NoteRow into its API object field by field, reading nothing else and keeping no
 * state. The summary text, mind map and spoken-summary key are not part of this object; the detail
 * route adds them beside it.
 */
#include "dev_note_json.h"

#include "dev_http.h"

namespace kivo::devserver {

nlohmann::ordered_json noteJson(const NoteRow& row) {
  nlohmann::ordered_json n;
  n["id"] = row.id;
  n["workspace_id"] = row.workspaceId;
  if (row.folderId) n["folder_id"] = *row.folderId;
  n["created_by"] = row.createdBy;
  n["title"] = row.title;
  n["source_type"] = row.sourceType;
  n["status"] = row.status;
  n["duration_sec"] = row.durationSec;
  n["original_duration_sec"] = row.originalDurationSec;
  n["r2_audio_key"] = row.audioKey;
  if (row.transcriptKey) n["r2_transcript_key"] = *row.transcriptKey;
  n["source_checksum"] = row.sourceChecksum;
  // Goes out as a JSON string that holds JSON text, just as it was stored, not as a nested value.
  if (row.vadOffsetMapJson) n["vad_offset_map_json"] = *row.vadOffsetMapJson;
  if (row.audioGapsJson) n["audio_gaps_json"] = *row.audioGapsJson;
  if (row.aiKeySourceUsed) n["ai_key_source_used"] = *row.aiKeySourceUsed;
  n["is_trashed"] = row.isTrashed;
  n["created_at"] = isoUtc(row.createdAtMs);
  n["updated_at"] = isoUtc(row.updatedAtMs);
  return n;
}

}  // namespace kivo::devserver
