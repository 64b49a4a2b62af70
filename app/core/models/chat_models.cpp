/*
 * Builds the body of a chat question and reads the answer with its cited notes.
 */
#include "core/models/chat_models.h"

namespace kivo {

using wire::Json;
using wire::toStd;

Json ChatNoteRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["message"] = toStd(message);
  if (!mentionedNoteIds.isEmpty()) {
    Json ids = Json::array();
    for (const QString& id : mentionedNoteIds) ids.push_back(toStd(id));
    j["mentioned_note_ids"] = std::move(ids);
  }
  return j;
}

ChatResponse ChatResponse::fromJson(const Json& json) {
  ChatResponse r;
  (void)wire::requireString(json, "note_id");
  r.answer = wire::requireString(json, "answer");
  r.modelUsed = wire::requireString(json, "model_used");
  (void)wire::requireString(json, "ai_key_source_used");
  if (const Json* cited = wire::optArray(json, "cited_note_ids")) {
    for (const Json& item : *cited) {
      // The type test must come first, since get_ref throws when the element is not a string. A
      // list of "a", 3, "b" therefore gives "a" and "b".
      if (item.is_string()) r.citedNoteIds << wire::toQString(item.get_ref<const std::string&>());
    }
  }
  return r;
}

}  // namespace kivo
