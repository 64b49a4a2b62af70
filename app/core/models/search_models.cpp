#include "core/models/search_models.h"

#include "core/models/wire_object_list.h"

namespace kivo {

SearchHit SearchHit::fromJson(const wire::Json& json) {
  wire::requireObjectValue(json, "hit");
  SearchHit r;
  r.noteId = wire::requireString(json, "note_id");
  r.title = wire::requireString(json, "title");
  r.score = wire::requireDouble(json, "score");
  r.matchSnippet = wire::requireString(json, "match_snippet");
  (void)wire::requireDouble(json, "start_ms");
  (void)wire::requireDouble(json, "end_ms");
  return r;
}

QList<SearchHit> SearchHit::listFromJson(const wire::Json& response) {
  return wire::readObjectList<SearchHit>(response, "hits");
}

wire::Json SearchRequest::toJson() const {
  wire::Json body = wire::Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  body["query"] = wire::toStd(query);
  body["limit"] = limit;
  return body;
}

}  // namespace kivo
