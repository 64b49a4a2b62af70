/*
 * Turns the JSON of search hits into records and a search request into JSON. The list reader
 * passes the answer to readObjectList, which calls SearchHit::fromJson on its object elements, and
 * an error thrown there reaches the caller.
 */
#include "core/models/search_models.h"

#include "core/models/wire_object_list.h"

#include <cmath>

namespace kivo {

namespace {

// A year of milliseconds: no recording is longer, and the bound keeps the rounding defined.
constexpr double kMaxStartMs = 365.0 * 24 * 3600 * 1000;

}  // namespace

SearchHit SearchHit::fromJson(const wire::Json& json) {
  wire::requireObjectValue(json, "hit");
  SearchHit r;
  r.noteId = wire::requireString(json, "note_id");
  r.title = wire::requireString(json, "title");
  r.score = wire::requireDouble(json, "score");
  r.matchSnippet = wire::requireString(json, "match_snippet");
  const double startMs = wire::requireDouble(json, "start_ms");
  // Tested before rounding. 1499.5 is stored as 1500, while -1 leaves startMs empty and the hit is
  // still returned.
  if (std::isfinite(startMs) && startMs >= 0 && startMs <= kMaxStartMs) {
    r.startMs = std::llround(startMs);
  }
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
