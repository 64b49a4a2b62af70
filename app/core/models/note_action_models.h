#pragma once

#include "core/models/wire_json.h"

#include <QList>
#include <QString>

#include <optional>

// Records of the AI actions on one note: summary templates, translation, the follow-up e-mail
// draft, the spoken summary and the folder move. The detail screen shows their results and
// never stores them, so each record keeps only what the screen uses; the other keys are still
// type-checked so a malformed answer fails loudly instead of half-reading.
namespace kivo {

// A summary template of the workspace (GET and POST /v1/templates).
struct CustomTemplateDto {
  QString id;
  QString name;
  QString systemPrompt;

  // Required: id, workspace_id, name, system_prompt. Optional strings: output_schema_json,
  // created_by, created_at (read, not kept).
  [[nodiscard]] static CustomTemplateDto fromJson(const wire::Json& json);
  // The `templates` list of a list answer; an absent list is empty, non-objects are skipped.
  [[nodiscard]] static QList<CustomTemplateDto> listFromJson(const wire::Json& response);

  bool operator==(const CustomTemplateDto&) const = default;
};

// Body of POST /v1/templates.
struct CreateCustomTemplateRequest {
  QString workspaceId;
  QString name;
  QString systemPrompt;

  // {workspace_id, name, system_prompt}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const CreateCustomTemplateRequest&) const = default;
};

// Body of POST /v1/notes/{noteId}/translate.
struct TranslateNoteRequest {
  QString workspaceId;
  // The language exactly as its chip reads ("English", "Bahasa Indonesia", ...).
  QString targetLanguage;
  // "summary" or "both".
  QString sourceScope;

  // {workspace_id, target_language, source_scope}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const TranslateNoteRequest&) const = default;
};

struct TranslateNoteResponseDto {
  inline static const QString kDefaultModel = QStringLiteral("gemini-3.5-flash-lite");

  QString targetLanguage;
  std::optional<QString> translatedSummary;
  std::optional<QString> translatedTranscript;
  QString modelUsed = kDefaultModel;

  // Required: note_id, workspace_id, target_language. Optional: source_scope,
  // translated_summary, translated_transcript, model_used (default kDefaultModel),
  // ai_key_source_used.
  [[nodiscard]] static TranslateNoteResponseDto fromJson(const wire::Json& json);

  bool operator==(const TranslateNoteResponseDto&) const = default;
};

// Body of POST /v1/notes/{noteId}/generate-email. Tone and the inclusion of action items are
// fixed by the product, so the only variable is the workspace.
struct GenerateFollowUpEmailRequest {
  QString workspaceId;

  // {workspace_id, tone: "formal", include_action_items: true}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const GenerateFollowUpEmailRequest&) const = default;
};

struct GenerateFollowUpEmailResponseDto {
  QString subject;
  QString bodyText;

  // Required: note_id, workspace_id, subject, body_text. Optional: action_items_included
  // (number), model_used, ai_key_source_used.
  [[nodiscard]] static GenerateFollowUpEmailResponseDto fromJson(const wire::Json& json);

  bool operator==(const GenerateFollowUpEmailResponseDto&) const = default;
};

// Body of POST /v1/notes/{noteId}/tts; the idempotency key travels in its header only.
struct SynthesizeNoteSummaryTtsRequest {
  QString workspaceId;

  // {workspace_id}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const SynthesizeNoteSummaryTtsRequest&) const = default;
};

struct ListenSummaryTtsResponseDto {
  inline static const QString kDefaultModel = QStringLiteral("gemini-3.8-flash-lite-tts");

  QString r2TtsKey;
  bool cached = false;
  qint64 ttsBytes = 0;
  QString playbackUrl;
  QString modelUsed = kDefaultModel;

  // Required: note_id, workspace_id, r2_tts_key, playback_url. Optional: cached (false),
  // tts_bytes (0, truncated), expires_in_sec (number), model_used (kDefaultModel),
  // ai_key_source_used.
  [[nodiscard]] static ListenSummaryTtsResponseDto fromJson(const wire::Json& json);

  bool operator==(const ListenSummaryTtsResponseDto&) const = default;
};

// Body of PATCH /v1/notes/{noteId}/folder.
struct MoveNoteToFolderRequest {
  QString workspaceId;
  // None moves the note to the workspace root.
  std::optional<QString> folderId;

  // {workspace_id, folder_id}; folder_id is always present, null for the root.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const MoveNoteToFolderRequest&) const = default;
};

}  // namespace kivo
