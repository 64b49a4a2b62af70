/*
 * Converts the live-token exchange to and from JSON. The request carries only the workspace id;
 * the answer must be an object, checked first, before its five required strings are read one after
 * another.
 */
#include "core/models/live_models.h"

namespace kivo {

wire::Json LiveTokenRequest::toJson() const {
  wire::Json body = wire::Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  return body;
}

LiveTokenResponse LiveTokenResponse::fromJson(const wire::Json& json) {
  wire::requireObjectValue(json, "live_token");
  LiveTokenResponse r;
  r.noteId = wire::requireString(json, "note_id");
  r.model = wire::requireString(json, "model");
  r.ephemeralToken = wire::requireString(json, "ephemeral_token");
  r.expiresAt = wire::requireString(json, "expires_at");
  r.wssUrl = wire::requireString(json, "wss_url");
  return r;
}

}  // namespace kivo
