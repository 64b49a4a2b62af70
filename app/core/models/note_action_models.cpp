/*
 * Builds the request bodies and reads the answers of the AI actions on a note. Readers go through
 * the keys in a fixed order and cast to void the results they do not keep; those calls look idle
 * but are the type checks, so removing one loosens what is accepted. Writers emit all their keys
 * each time and validate nothing, which leaves empty text to be sent as it is.
 */
#include "core/models/note_action_models.h"

#include "core/models/wire_object_list.h"

namespace kivo {

using wire::Json;
using wire::toStd;

CustomTemplateDto CustomTemplateDto::fromJson(const Json& json) {
  CustomTemplateDto t;
  t.id = wire::requireString(json, "id");
  (void)wire::requireString(json, "workspace_id");
  t.name = wire::requireString(json, "name");
  t.systemPrompt = wire::requireString(json, "system_prompt");
  (void)wire::optString(json, "output_schema_json");
  (void)wire::optString(json, "created_by");
  (void)wire::optString(json, "created_at");
  return t;
}

// Hands each object in the list to fromJson above, so its required keys apply to every template
// read.
QList<CustomTemplateDto> CustomTemplateDto::listFromJson(const Json& response) {
  return wire::readObjectList<CustomTemplateDto>(response, "templates");
}

Json CreateCustomTemplateRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["name"] = toStd(name);
  j["system_prompt"] = toStd(systemPrompt);
  return j;
}

Json TranslateNoteRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["target_language"] = toStd(targetLanguage);
  j["source_scope"] = toStd(sourceScope);
  return j;
}

TranslateNoteResponseDto TranslateNoteResponseDto::fromJson(const Json& json) {
  TranslateNoteResponseDto r;
  (void)wire::requireString(json, "note_id");
  (void)wire::requireString(json, "workspace_id");
  r.targetLanguage = wire::requireString(json, "target_language");
  (void)wire::optString(json, "source_scope");
  r.translatedSummary = wire::optString(json, "translated_summary");
  r.translatedTranscript = wire::optString(json, "translated_transcript");
  // The assignment overwrites the member's initial value, so the default has to be repeated here
  // for an absent key.
  r.modelUsed = wire::optString(json, "model_used").value_or(kDefaultModel);
  (void)wire::optString(json, "ai_key_source_used");
  return r;
}

// Only the workspace comes from the record; changing the tone or leaving out action items means
// changing these literals.
Json GenerateFollowUpEmailRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["tone"] = "formal";
  j["include_action_items"] = true;
  return j;
}

GenerateFollowUpEmailResponseDto GenerateFollowUpEmailResponseDto::fromJson(const Json& json) {
  GenerateFollowUpEmailResponseDto r;
  (void)wire::requireString(json, "note_id");
  (void)wire::requireString(json, "workspace_id");
  r.subject = wire::requireString(json, "subject");
  r.bodyText = wire::requireString(json, "body_text");
  (void)wire::optDouble(json, "action_items_included");
  (void)wire::optString(json, "model_used");
  (void)wire::optString(json, "ai_key_source_used");
  return r;
}

Json SynthesizeNoteSummaryTtsRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  return j;
}

ListenSummaryTtsResponseDto ListenSummaryTtsResponseDto::fromJson(const Json& json) {
  ListenSummaryTtsResponseDto r;
  (void)wire::requireString(json, "note_id");
  (void)wire::requireString(json, "workspace_id");
  r.r2TtsKey = wire::requireString(json, "r2_tts_key");
  // An absent flag reads as not cached and an absent size as 0, so a size of 0 does not prove that
  // the audio is empty.
  r.cached = wire::optBool(json, "cached").value_or(false);
  r.ttsBytes = wire::optInt(json, "tts_bytes").value_or(0);
  r.playbackUrl = wire::requireString(json, "playback_url");
  (void)wire::optDouble(json, "expires_in_sec");
  r.modelUsed = wire::optString(json, "model_used").value_or(kDefaultModel);
  (void)wire::optString(json, "ai_key_source_used");
  return r;
}

Json MoveNoteToFolderRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  // The key must not be dropped when there is no folder: the explicit null is what asks for the
  // move to the root.
  j["folder_id"] = wire::nullable(folderId);
  return j;
}

}  // namespace kivo
