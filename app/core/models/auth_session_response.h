#pragma once

#include "core/models/wire_json.h"

#include <QString>

namespace kivo {

// A session the server hands out: the answer of a session renewal, and of a pairing poll
// once a phone has claimed the pairing session.
struct AuthSessionResponse {
  QString accessToken;
  QString refreshToken;
  QString userId;
  // The workspace the session was issued for; "" when the answer names none.
  QString workspaceId;

  // Required: access_token, refresh_token, user_id (strings), expires_in_sec (number, read and
  // not kept). The workspace is active_workspace_id, else workspace_id, else "".
  [[nodiscard]] static AuthSessionResponse fromJson(const wire::Json& json);

  bool operator==(const AuthSessionResponse&) const = default;
};

}  // namespace kivo
