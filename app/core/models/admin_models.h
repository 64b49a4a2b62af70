#pragma once

#include "core/models/note_enums.h"
#include "core/models/wire_json.h"

#include <QString>

#include <optional>

// Workspace administration of the AI plan: the workspace's own Gemini key (save and test) and
// the policy that allows desktop system-audio recording.
namespace kivo {

// Body of PUT /v1/settings/ai/byok-key. Saving with an empty key still sends api_key as "",
// which lets an admin switch the mode without replacing the stored key.
struct UpdateByokKeyRequest {
  QString workspaceId;
  QString apiKey;
  AiMode activeAiMode = AiMode::pro;
  // "paid" or "free".
  QString keyTierHint;

  // {workspace_id, api_key (trimmed), active_ai_mode (wire name), key_tier_hint}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const UpdateByokKeyRequest&) const = default;
};

struct ByokKeyUpdateResponse {
  QString byokMaskedPreview;
  AiMode activeAiMode = AiMode::byok;

  // Required: has_byok_key (bool), byok_masked_preview, byok_key_version (number),
  // active_ai_mode (unknown text reads as byok). The flag and the version are read, not kept.
  [[nodiscard]] static ByokKeyUpdateResponse fromJson(const wire::Json& json);

  bool operator==(const ByokKeyUpdateResponse&) const = default;
};

// Body of POST /v1/settings/ai/test-key.
struct TestByokKeyRequest {
  QString workspaceId;
  // None or blank: the server tests the key it already stores.
  std::optional<QString> apiKeyCandidate;
  QString keyTierHint;

  // {workspace_id, api_key_candidate (trimmed, only when not blank), key_tier_hint}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const TestByokKeyRequest&) const = default;
};

struct TestKeyResponse {
  bool valid = false;
  QString tier = QStringLiteral("unknown");
  qint64 upstreamStatus = 0;

  // Required: valid, upstream_status (truncated to an integer). Optional: tier ("unknown").
  [[nodiscard]] static TestKeyResponse fromJson(const wire::Json& json);

  bool operator==(const TestKeyResponse&) const = default;
};

// Body of PATCH /v1/workspaces/{workspaceId}/system-audio-policy.
struct UpdateSystemAudioPolicyRequest {
  bool allowDesktopSystemAudio = false;

  // {allow_desktop_system_audio}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const UpdateSystemAudioPolicyRequest&) const = default;
};

struct UpdateSystemAudioPolicyResponse {
  bool allowDesktopSystemAudio = false;
  QString auditId;

  // Required: workspace_id (read, not kept), allow_desktop_system_audio. Optional: audit_id
  // ("" when absent).
  [[nodiscard]] static UpdateSystemAudioPolicyResponse fromJson(const wire::Json& json);

  bool operator==(const UpdateSystemAudioPolicyResponse&) const = default;
};

}  // namespace kivo
