/*
 * Converts the AI key and audio policy requests to JSON bodies and reads the server's answers into
 * structs. The wire helpers separate required keys from optional ones, and some required keys are
 * read only to check them.
 */
#include "core/models/admin_models.h"

namespace kivo {

using wire::Json;
using wire::toStd;

Json UpdateByokKeyRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  // Strips whitespace picked up when pasting: " abc\n" is sent as "abc", and a blank entry becomes
  // "".
  j["api_key"] = toStd(apiKey.trimmed());
  j["active_ai_mode"] = toStd(ai_mode::wireName(activeAiMode));
  j["key_tier_hint"] = toStd(keyTierHint);
  return j;
}

ByokKeyUpdateResponse ByokKeyUpdateResponse::fromJson(const Json& json) {
  ByokKeyUpdateResponse r;
  (void)wire::requireBool(json, "has_byok_key");
  r.byokMaskedPreview = wire::requireString(json, "byok_masked_preview");
  (void)wire::requireDouble(json, "byok_key_version");
  r.activeAiMode = ai_mode::fromWireName(wire::requireString(json, "active_ai_mode"));
  return r;
}

Json TestByokKeyRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  // A candidate of only spaces trims to "" and is left out like a missing one, whereas
  // UpdateByokKeyRequest sends its empty key.
  if (apiKeyCandidate) {
    const QString key = apiKeyCandidate->trimmed();
    if (!key.isEmpty()) j["api_key_candidate"] = toStd(key);
  }
  j["key_tier_hint"] = toStd(keyTierHint);
  return j;
}

TestKeyResponse TestKeyResponse::fromJson(const Json& json) {
  TestKeyResponse r;
  r.valid = wire::requireBool(json, "valid");
  r.tier = wire::optString(json, "tier").value_or(QStringLiteral("unknown"));
  r.upstreamStatus = wire::requireInt(json, "upstream_status");
  return r;
}

Json UpdateSystemAudioPolicyRequest::toJson() const {
  Json j = Json::object();
  // Written for false as well, so switching the policy off is explicit.
  j["allow_desktop_system_audio"] = allowDesktopSystemAudio;
  return j;
}

UpdateSystemAudioPolicyResponse UpdateSystemAudioPolicyResponse::fromJson(const Json& json) {
  UpdateSystemAudioPolicyResponse r;
  (void)wire::requireString(json, "workspace_id");
  r.allowDesktopSystemAudio = wire::requireBool(json, "allow_desktop_system_audio");
  r.auditId = wire::optString(json, "audit_id").value_or(QString());
  return r;
}

}  // namespace kivo
