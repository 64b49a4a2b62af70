/*
 * Reads the server's answers about notes, processing stages, workspaces and AI settings, and
 * writes the matching request bodies. Each fromJson checks that it was given an object before it
 * looks up keys, then reads them one by one, with defaults for absent optional keys chosen here.
 * The note detail hands its nested parts to their own readers, so their requirements apply inside
 * it as well. On the way out, some keys are sent even when unset and others are left out, so the
 * helper used for a key is part of the contract.
 */
#include "core/models/note_models.h"

#include "core/models/wire_flag.h"
#include "core/models/wire_object_list.h"

namespace kivo {

namespace {

using wire::Json;

// Leaves the key out when there is no value, unlike wire::nullable, which keeps it. An optional
// that holds empty text counts as a value and is sent as "".
void putOptional(Json& body, const char* key, const std::optional<QString>& value) {
  if (value) body[key] = wire::toStd(*value);
}

}  // namespace

// Only the two ids are required; the other keys have a fallback or stay unset, so a sparse note
// still reads.
NoteRecordDto NoteRecordDto::fromJson(const Json& json) {
  wire::requireObjectValue(json, "note");
  NoteRecordDto r;
  r.id = wire::requireString(json, "id");
  r.workspaceId = wire::requireString(json, "workspace_id");
  r.folderId = wire::optString(json, "folder_id");
  r.createdBy = wire::optString(json, "created_by").value_or(QString());
  r.title = wire::optString(json, "title").value_or(kDefaultTitle);
  r.emoji = wire::optString(json, "emoji");
  r.sourceType = note_source_type::fromWireName(wire::optString(json, "source_type"));
  // Parsed only when present: an absent status keeps the record's initial value, while a present
  // but unknown one becomes the enum's fallback, uploading. The source type above has no such
  // split, as none and unknown text both give mic.
  if (auto status = wire::optString(json, "status")) {
    r.status = note_status::fromWireName(status);
  }
  r.durationSec = wire::optInt(json, "duration_sec").value_or(0);
  r.originalDurationSec = wire::optInt(json, "original_duration_sec").value_or(0);
  r.r2AudioKey = wire::optString(json, "r2_audio_key");
  r.r2TranscriptKey = wire::optString(json, "r2_transcript_key");
  r.gdriveFileId = wire::optString(json, "gdrive_file_id");
  r.sourceChecksum = wire::optString(json, "source_checksum");
  r.vadOffsetMapJson = wire::optString(json, "vad_offset_map_json");
  r.audioGapsJson = wire::optString(json, "audio_gaps_json");
  r.aiKeySourceUsed = wire::optString(json, "ai_key_source_used");
  r.isTrashed = wire::optFlag(json, "is_trashed");
  r.createdAt = wire::optString(json, "created_at").value_or(QString());
  r.updatedAt = wire::optString(json, "updated_at").value_or(QString());
  return r;
}

// The list may arrive under either of two keys, and the first one that holds an array wins, even
// an empty one. With "notes" null and "items" an array, items is read; with "notes" as [] the
// result is empty whatever items holds. An answer with neither array, or one that is not an
// object, gives an empty list and no error.
QList<NoteRecordDto> NoteRecordDto::listFromJson(const Json& response) {
  for (const char* key : {"notes", "items"}) {
    if (response.is_object()) {
      const auto it = response.find(key);
      if (it != response.end() && it->is_array()) {
        return wire::readObjectList<NoteRecordDto>(response, key);
      }
    }
  }
  return {};
}

NoteSummaryDto NoteSummaryDto::fromJson(const Json& json) {
  wire::requireObjectValue(json, "summary");
  NoteSummaryDto r;
  r.summaryText = wire::requireString(json, "summary_text");
  r.mindmapJson = wire::optString(json, "mindmap_json");
  r.r2TtsKey = wire::optString(json, "r2_tts_key");
  return r;
}

ActionItemDto ActionItemDto::fromJson(const Json& json) {
  wire::requireObjectValue(json, "action_item");
  ActionItemDto r;
  r.id = wire::requireString(json, "id");
  r.title = wire::requireString(json, "title");
  r.assigneeId = wire::optString(json, "assignee_id");
  r.dueAt = wire::optString(json, "due_at");
  r.isCompleted = wire::optFlag(json, "is_completed");
  return r;
}

NoteDetailResponse NoteDetailResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "note_detail");
  NoteDetailResponse r;
  // The note is mandatory, in contrast to the summary below.
  r.note = NoteRecordDto::fromJson(wire::requireObject(json, "note"));
  // A summary that is missing, null or not an object leaves the field unset. Once it is an object
  // it is read strictly, so {} fails for want of summary_text.
  if (const auto it = json.find("summary"); it != json.end() && it->is_object()) {
    r.summary = NoteSummaryDto::fromJson(*it);
  }
  r.actionItems = wire::readObjectList<ActionItemDto>(json, "action_items");
  return r;
}

// The upload URL and audio key are optional, so callers have to check that a URL came back before
// they upload.
CreateNoteResponse CreateNoteResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "create_note");
  CreateNoteResponse r;
  r.noteId = wire::requireString(json, "note_id");
  r.deduplicated = wire::requireBool(json, "deduplicated");
  // The key must be there, but its text may be unknown: a status this client does not know reads
  // as uploading.
  r.status = note_status::fromWireName(wire::requireString(json, "status"));
  r.presignedPutUrl = wire::optString(json, "presigned_put_url");
  r.r2AudioKey = wire::optString(json, "r2_audio_key");
  return r;
}

// Of the required keys only the transcript key is kept. The status is checked to be a string and
// is not interpreted, so callers cannot learn the note's state from this record.
TranscribeStageResponse TranscribeStageResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "transcribe");
  (void)wire::requireString(json, "note_id");
  (void)wire::requireString(json, "status");
  TranscribeStageResponse r;
  r.r2TranscriptKey = wire::requireString(json, "r2_transcript_key");
  (void)wire::requireString(json, "ai_key_source_used");
  return r;
}

// Keeps the status, unlike the transcription answer, so a caller can update the note from it. The
// item count is checked and dropped; the items themselves are not part of this answer's record.
SummarizeStageResponse SummarizeStageResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "summarize");
  (void)wire::requireString(json, "note_id");
  SummarizeStageResponse r;
  r.status = note_status::fromWireName(wire::requireString(json, "status"));
  r.summaryText = wire::requireString(json, "summary_text");
  (void)wire::requireDouble(json, "action_items_count");
  r.modelUsed = wire::requireString(json, "model_used");
  (void)wire::requireString(json, "ai_key_source_used");
  return r;
}

// Nothing is kept. Getting a record back means only that the five keys were present with the right
// types.
EmbedStageResponse EmbedStageResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "embed");
  (void)wire::requireString(json, "note_id");
  (void)wire::requireString(json, "status");
  (void)wire::requireDouble(json, "chunks_saved");
  (void)wire::requireDouble(json, "embedding_dimensions");
  (void)wire::requireString(json, "ai_key_source_used");
  return {};
}

// The lifetime is checked but not stored, so the record cannot tell a caller when the URL stops
// working.
PlaybackUrlResponse PlaybackUrlResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "playback_url");
  PlaybackUrlResponse r;
  r.url = wire::requireString(json, "url");
  (void)wire::requireDouble(json, "expires_in_sec");
  (void)wire::requireString(json, "key");
  return r;
}

// Stricter than a note: apart from the domain, a missing key fails the read. Unknown text for the
// type or role still passes, as personal and member.
WorkspaceSummary WorkspaceSummary::fromJson(const Json& json) {
  wire::requireObjectValue(json, "workspace");
  WorkspaceSummary r;
  r.id = wire::requireString(json, "id");
  r.slug = wire::requireString(json, "slug");
  r.name = wire::requireString(json, "name");
  r.type = workspace_type::fromWireName(wire::requireString(json, "type"));
  r.domain = wire::optString(json, "domain");
  r.role = role_type::fromWireName(wire::requireString(json, "role"));
  r.effectiveCanUsePro = wire::requireBool(json, "effective_can_use_pro");
  (void)wire::requireBool(json, "effective_can_use_byok");
  r.allowDesktopSystemAudio = wire::requireBool(json, "allow_desktop_system_audio");
  return r;
}

QList<WorkspaceSummary> WorkspaceSummary::listFromJson(const Json& response) {
  return wire::readObjectList<WorkspaceSummary>(response, "workspaces");
}

AiSettingsResponse AiSettingsResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "ai_settings");
  AiSettingsResponse r;
  r.canUsePro = wire::requireBool(json, "can_use_pro");
  r.canUseByok = wire::requireBool(json, "can_use_byok");
  r.activeAiMode = ai_mode::fromWireName(wire::requireString(json, "active_ai_mode"));
  (void)wire::requireBool(json, "has_byok_key");
  r.byokMaskedPreview = wire::optString(json, "byok_masked_preview");
  r.keyTier = wire::optString(json, "key_tier").value_or(QStringLiteral("unknown"));
  // The text used for an absent key equals the parser's own fallback, so absent and unknown types
  // both end as personal.
  r.workspaceType = workspace_type::fromWireName(
      wire::optString(json, "workspace_type").value_or(QStringLiteral("personal")));
  r.dailyProQuotaMins = wire::requireInt(json, "daily_pro_quota_mins");
  r.usedProMinsToday = wire::requireInt(json, "used_pro_mins_today");
  r.quotaResetDate = wire::requireString(json, "quota_reset_date");
  r.defaultGdriveFolderId =
      wire::optString(json, "default_gdrive_folder_id").value_or(kBuiltInDefaultGdriveFolderId);
  r.customGdriveFolderId = wire::optString(json, "custom_gdrive_folder_id");
  // Must come after the default and custom folders, since it falls back on both. If the answer
  // omits the effective folder, a custom folder "abc" is used; without that, the default folder
  // is, which is itself the built-in one when the server sent none.
  r.effectiveGdriveFolderId =
      wire::optString(json, "effective_gdrive_folder_id")
          .value_or(r.customGdriveFolderId.value_or(r.defaultGdriveFolderId));
  r.r2BytesUsed = wire::optInt(json, "r2_bytes_used").value_or(0);
  // The limits fall back to constants only when the key is absent; a limit that the server did
  // send is kept as it is.
  r.r2SoftLimitBytes = wire::optInt(json, "r2_soft_limit_bytes").value_or(kDefaultR2SoftLimitBytes);
  r.r2HardLimitBytes = wire::optInt(json, "r2_hard_limit_bytes").value_or(kDefaultR2HardLimitBytes);
  return r;
}

Json CreateNoteRequest::toJson() const {
  Json body = Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  body["title"] = wire::toStd(title);
  body["source_type"] = wire::toStd(note_source_type::wireName(sourceType));
  body["source_checksum"] = wire::toStd(sourceChecksum);
  body["content_type"] = wire::toStd(allowed_audio_content_type::wireName(contentType));
  body["audio_size_bytes"] = audioSizeBytes;
  body["duration_sec"] = durationSec;
  body["original_duration_sec"] = originalDurationSec;
  // This key is sent as null when there is no map, while the gap list on the next line disappears
  // when unset. A note with neither therefore has nine keys, the last one null.
  body["vad_offset_map_json"] = wire::nullable(vadOffsetMapJson);
  putOptional(body, "audio_gaps_json", audioGapsJson);
  return body;
}

Json TranscribeNoteRequest::toJson() const {
  Json body = Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  putOptional(body, "mode_override", modeOverride);
  return body;
}

// The override and the template are omitted when unset, which leaves the choice to the server.
Json SummarizeNoteRequest::toJson() const {
  Json body = Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  putOptional(body, "mode_override", modeOverride);
  putOptional(body, "template_id", templateId);
  // Sent only when true, so false and "not asked for" look the same to the server.
  if (deepAnalysis) body["deep_analysis"] = true;
  return body;
}

// Produces the same body as the transcription request: the workspace, plus the mode override when
// one is set.
Json EmbedNoteRequest::toJson() const {
  Json body = Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  putOptional(body, "mode_override", modeOverride);
  return body;
}

}  // namespace kivo
