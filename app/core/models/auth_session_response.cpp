/*
 * Reads a session answer into a struct, checking first that the value is an object.
 */
#include "core/models/auth_session_response.h"

namespace kivo {

AuthSessionResponse AuthSessionResponse::fromJson(const wire::Json& json) {
  wire::requireObjectValue(json, "auth_session");
  AuthSessionResponse r;
  r.accessToken = wire::requireString(json, "access_token");
  r.refreshToken = wire::requireString(json, "refresh_token");
  (void)wire::requireDouble(json, "expires_in_sec");
  r.userId = wire::requireString(json, "user_id");
  // Tests for a value, not for text: workspace_id is consulted only when active_workspace_id
  // yields none.
  if (auto active = wire::optString(json, "active_workspace_id")) {
    r.workspaceId = *active;
  } else {
    r.workspaceId = wire::optString(json, "workspace_id").value_or(QString());
  }
  return r;
}

}  // namespace kivo
