#pragma once

#include "core/models/wire_json.h"

#include <QString>
#include <QStringList>

// The note chat: one question with its linked notes, one answer with the notes it cited.
namespace kivo {

// Body of POST /v1/notes/{noteId}/chat.
struct ChatNoteRequest {
  QString workspaceId;
  QString message;
  // Linked notes in the order they were added; at most five by the chat tab's rule.
  QStringList mentionedNoteIds;

  // {workspace_id, message, mentioned_note_ids}; the list key only when it is not empty.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const ChatNoteRequest&) const = default;
};

struct ChatResponse {
  QString answer;
  QString modelUsed;
  QStringList citedNoteIds;

  // Required: note_id, answer, model_used, ai_key_source_used (note_id and the key source are
  // read, not kept). Optional list cited_note_ids: only its string elements are kept, in
  // order; absent or null gives an empty list.
  [[nodiscard]] static ChatResponse fromJson(const wire::Json& json);

  bool operator==(const ChatResponse&) const = default;
};

}  // namespace kivo
