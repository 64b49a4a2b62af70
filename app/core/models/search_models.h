#pragma once

#include "core/models/wire_json.h"

#include <QList>
#include <QString>

#include <optional>

// Records of the server's semantic search (POST /v1/search).
namespace kivo {

// One note-level hit of the server's search.
struct SearchHit {
  QString noteId;
  QString title;
  double score = 0.0;
  QString matchSnippet;
  // Where the matching passage starts on the original recording's timeline, so that opening
  // the hit can land on it; none when start_ms is negative or beyond any recording.
  std::optional<qint64> startMs;

  // Required: note_id, title, match_snippet (strings), score (any number), and start_ms and
  // end_ms, which must be numbers (end_ms is not kept; start_ms is rounded to a millisecond).
  [[nodiscard]] static SearchHit fromJson(const wire::Json& json);
  // The `hits` list of the answer in server order; absent or null is empty, non-objects are
  // skipped, and one malformed hit fails the whole list.
  [[nodiscard]] static QList<SearchHit> listFromJson(const wire::Json& response);

  bool operator==(const SearchHit&) const = default;
};

// Body of POST /v1/search.
struct SearchRequest {
  static constexpr qint64 kDefaultLimit = 20;

  QString workspaceId;
  // Trimmed by the caller but not sanitised: the server has its own query language.
  QString query;
  qint64 limit = kDefaultLimit;

  // {workspace_id, query, limit}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const SearchRequest&) const = default;
};

}  // namespace kivo
