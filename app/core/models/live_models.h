#pragma once

#include "core/models/wire_json.h"

#include <QString>

// Records of the live mode's token (POST /v1/notes/{noteId}/live-token).
namespace kivo {

// Body of the live-token request. The idempotency key travels in the header only.
struct LiveTokenRequest {
  QString workspaceId;

  // {workspace_id}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const LiveTokenRequest&) const = default;
};

// A short-lived token for the live socket of one note.
struct LiveTokenResponse {
  QString noteId;
  QString model;
  QString ephemeralToken;
  QString expiresAt;
  QString wssUrl;

  // Required, all strings: note_id, model, ephemeral_token, expires_at, wss_url.
  [[nodiscard]] static LiveTokenResponse fromJson(const wire::Json& json);

  bool operator==(const LiveTokenResponse&) const = default;
};

}  // namespace kivo
