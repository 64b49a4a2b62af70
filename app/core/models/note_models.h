#pragma once

#include "core/models/note_enums.h"
#include "core/models/wire_json.h"

#include <QList>
#include <QString>

#include <optional>

// Records of the note life cycle (the note as the server keeps it, its detail with summary and
// action items, note creation, the three processing stages and the transcript link) and of the
// workspace context (the workspace list and the AI settings).
// Readers are strict about required keys (WireTypeError names the first key that is missing or
// mistyped), fill optional keys with their defaults, and truncate numbers toward zero where a
// field is an integer. Optional keys may be absent or null; a value of another type still
// throws, so a half-understood answer never passes for a good one.
namespace kivo {

struct NoteRecordDto {
  inline static const QString kDefaultTitle = QStringLiteral("Catatan");

  QString id;
  QString workspaceId;
  std::optional<QString> folderId;
  QString createdBy;
  QString title = kDefaultTitle;
  std::optional<QString> emoji;
  NoteSourceType sourceType = NoteSourceType::mic;
  // A record without a status is a finished note; an unknown status reads as `uploading`.
  NoteStatus status = NoteStatus::ready;
  qint64 durationSec = 0;
  qint64 originalDurationSec = 0;
  std::optional<QString> r2AudioKey;
  std::optional<QString> r2TranscriptKey;
  std::optional<QString> gdriveFileId;
  std::optional<QString> sourceChecksum;
  std::optional<QString> vadOffsetMapJson;
  std::optional<QString> audioGapsJson;
  std::optional<QString> aiKeySourceUsed;
  // Sent as a boolean or as a 0/1 number.
  bool isTrashed = false;
  QString createdAt;
  QString updatedAt;

  // Required: id, workspace_id.
  [[nodiscard]] static NoteRecordDto fromJson(const wire::Json& json);
  // The notes of a GET /v1/notes answer: its `notes` list, else its `items` list, else none.
  // A key whose value is not a list counts as absent; non-object elements are skipped.
  [[nodiscard]] static QList<NoteRecordDto> listFromJson(const wire::Json& response);

  bool operator==(const NoteRecordDto&) const = default;
};

struct NoteSummaryDto {
  QString summaryText;
  std::optional<QString> mindmapJson;
  std::optional<QString> r2TtsKey;

  // Required: summary_text.
  [[nodiscard]] static NoteSummaryDto fromJson(const wire::Json& json);

  bool operator==(const NoteSummaryDto&) const = default;
};

struct ActionItemDto {
  QString id;
  QString title;
  std::optional<QString> assigneeId;
  std::optional<QString> dueAt;
  // Sent as a boolean or as a 0/1 number.
  bool isCompleted = false;

  // Required: id, title.
  [[nodiscard]] static ActionItemDto fromJson(const wire::Json& json);

  bool operator==(const ActionItemDto&) const = default;
};

struct NoteDetailResponse {
  NoteRecordDto note;
  // None when the answer has no summary object (also when `summary` is of another type: a
  // note still being processed may carry a placeholder there).
  std::optional<NoteSummaryDto> summary;
  QList<ActionItemDto> actionItems;

  // Required: note (object). action_items, when present, must be a list; its non-object
  // elements are skipped.
  [[nodiscard]] static NoteDetailResponse fromJson(const wire::Json& json);

  bool operator==(const NoteDetailResponse&) const = default;
};

// The answer of POST /v1/notes.
struct CreateNoteResponse {
  QString noteId;
  // True when the server already had audio with the same checksum: there is nothing to upload.
  bool deduplicated = false;
  NoteStatus status = NoteStatus::uploading;
  std::optional<QString> presignedPutUrl;
  std::optional<QString> r2AudioKey;

  // Required: note_id, deduplicated, status.
  [[nodiscard]] static CreateNoteResponse fromJson(const wire::Json& json);

  bool operator==(const CreateNoteResponse&) const = default;
};

struct TranscribeStageResponse {
  QString r2TranscriptKey;

  // Required: note_id, status, r2_transcript_key, ai_key_source_used (only the key is kept).
  [[nodiscard]] static TranscribeStageResponse fromJson(const wire::Json& json);

  bool operator==(const TranscribeStageResponse&) const = default;
};

struct SummarizeStageResponse {
  NoteStatus status = NoteStatus::uploading;
  QString summaryText;
  QString modelUsed;

  // Required: note_id, status, summary_text, action_items_count (number), model_used,
  // ai_key_source_used.
  [[nodiscard]] static SummarizeStageResponse fromJson(const wire::Json& json);

  bool operator==(const SummarizeStageResponse&) const = default;
};

// The embed stage keeps nothing: the answer is only checked for its shape.
struct EmbedStageResponse {
  // Required: note_id, status, chunks_saved (number), embedding_dimensions (number),
  // ai_key_source_used.
  [[nodiscard]] static EmbedStageResponse fromJson(const wire::Json& json);

  bool operator==(const EmbedStageResponse&) const = default;
};

// A short-lived link to the note's transcript JSONL.
struct PlaybackUrlResponse {
  QString url;

  // Required: url, expires_in_sec (number), key (only the URL is kept).
  [[nodiscard]] static PlaybackUrlResponse fromJson(const wire::Json& json);

  bool operator==(const PlaybackUrlResponse&) const = default;
};

// One workspace the signed-in user belongs to (GET /v1/workspaces).
struct WorkspaceSummary {
  QString id;
  QString slug;
  QString name;
  WorkspaceType type = WorkspaceType::personal;
  std::optional<QString> domain;
  RoleType role = RoleType::member;
  bool effectiveCanUsePro = false;
  bool allowDesktopSystemAudio = false;

  // Required: id, slug, name, type, role (strings), effective_can_use_pro,
  // effective_can_use_byok (read, not kept) and allow_desktop_system_audio (booleans).
  [[nodiscard]] static WorkspaceSummary fromJson(const wire::Json& json);
  // The `workspaces` list of the answer; absent or null is empty, non-objects are skipped.
  [[nodiscard]] static QList<WorkspaceSummary> listFromJson(const wire::Json& response);

  bool operator==(const WorkspaceSummary&) const = default;
};

// The workspace's AI plan, quota and Drive export folder (GET /v1/settings/ai).
struct AiSettingsResponse {
  // The Drive folder exports go to when the server names none; fixed when the client is built.
  inline static const QString kBuiltInDefaultGdriveFolderId =
      QStringLiteral("1KivoAi-ZiveRA_MeetingNotesFolder");
  static constexpr qint64 kDefaultR2SoftLimitBytes = 9126805504;   // 8.5 GiB
  static constexpr qint64 kDefaultR2HardLimitBytes = 10737418240;  // 10 GiB

  bool canUsePro = false;
  bool canUseByok = false;
  AiMode activeAiMode = AiMode::byok;
  std::optional<QString> byokMaskedPreview;
  QString keyTier = QStringLiteral("unknown");
  WorkspaceType workspaceType = WorkspaceType::personal;
  qint64 dailyProQuotaMins = 0;
  qint64 usedProMinsToday = 0;
  QString quotaResetDate;
  QString defaultGdriveFolderId = kBuiltInDefaultGdriveFolderId;
  std::optional<QString> customGdriveFolderId;
  // The folder exports really go to: the server's value, else the custom folder, else the
  // default folder.
  QString effectiveGdriveFolderId = kBuiltInDefaultGdriveFolderId;
  qint64 r2BytesUsed = 0;
  qint64 r2SoftLimitBytes = kDefaultR2SoftLimitBytes;
  qint64 r2HardLimitBytes = kDefaultR2HardLimitBytes;

  // Required: can_use_pro, can_use_byok, has_byok_key (read, not kept) (booleans),
  // active_ai_mode, quota_reset_date (strings), daily_pro_quota_mins, used_pro_mins_today
  // (numbers).
  [[nodiscard]] static AiSettingsResponse fromJson(const wire::Json& json);

  bool operator==(const AiSettingsResponse&) const = default;
};

// Body of POST /v1/notes.
struct CreateNoteRequest {
  QString workspaceId;
  QString title;
  NoteSourceType sourceType = NoteSourceType::mic;
  QString sourceChecksum;
  AllowedAudioContentType contentType = AllowedAudioContentType::mp4;
  qint64 audioSizeBytes = 0;
  qint64 durationSec = 0;
  qint64 originalDurationSec = 0;
  std::optional<QString> vadOffsetMapJson;
  std::optional<QString> audioGapsJson;

  // {workspace_id, title, source_type, source_checksum, content_type, audio_size_bytes,
  // duration_sec, original_duration_sec, vad_offset_map_json (null when none)} and then
  // audio_gaps_json only when there is one.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const CreateNoteRequest&) const = default;
};

// Body of POST /v1/notes/{noteId}/transcribe. The idempotency key travels in the header only.
struct TranscribeNoteRequest {
  QString workspaceId;
  std::optional<QString> modeOverride;

  // {workspace_id} and mode_override only when given.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const TranscribeNoteRequest&) const = default;
};

// Body of POST /v1/notes/{noteId}/summarize. The idempotency key travels in the header only.
struct SummarizeNoteRequest {
  QString workspaceId;
  std::optional<QString> modeOverride;
  std::optional<QString> templateId;
  bool deepAnalysis = false;

  // {workspace_id}, then mode_override and template_id only when given, then
  // deep_analysis: true only when requested (never false).
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const SummarizeNoteRequest&) const = default;
};

// Body of POST /v1/notes/{noteId}/embed. The idempotency key travels in the header only.
struct EmbedNoteRequest {
  QString workspaceId;
  std::optional<QString> modeOverride;

  // {workspace_id} and mode_override only when given.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const EmbedNoteRequest&) const = default;
};

}  // namespace kivo
