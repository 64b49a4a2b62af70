#pragma once

#include "core/models/note_models.h"
#include "core/models/workspace_admin_models.h"

#include <QString>

#include <optional>

// The numbers and texts the admin screen derives from what the server sent. Kept apart from
// the widgets so each rule can be checked on its own.
namespace kivo::admin_byok {

// Bytes as "1.00 GB" (two decimals), "1.5 MB", "1.0 KB" (one decimal) or "1023 B".
[[nodiscard]] QString _formatBytes(qint64 bytes);

// Used Pro minutes over the daily quota, clamped to 0..1; 0 for a quota below one minute.
[[nodiscard]] double quotaRatio(qint64 usedMinutes, qint64 quotaMinutes);
// The ratio as a whole percent with "%", rounded to the nearest integer.
[[nodiscard]] QString percentText(double ratio);

// What the key badge may show of the stored key. A preview that already hides the key is
// shown as it came; anything else is taken for the key itself and only its last four
// characters are kept ("••••" + last 4; a text of four characters or fewer shows none).
// None: "Belum ada kunci".
[[nodiscard]] QString maskedPreviewText(const std::optional<QString>& preview);
[[nodiscard]] bool looksMasked(const QString& preview);

// Storage of the metrics card: taken from the metrics when loaded, otherwise from the AI
// settings; used ÷ hard limit clamped to 0..1 (0 for a hard limit below one byte).
struct StorageFigures {
  qint64 used = 0;
  qint64 softLimit = 0;
  qint64 hardLimit = 0;
  bool pressure = false;
  double ratio = 0.0;
};
[[nodiscard]] StorageFigures storageFigures(
    const std::optional<WorkspaceTelemetryMetricsDto>& metrics,
    const std::optional<AiSettingsResponse>& settings);

// "R2 Terpakai: <used> / <soft> Ambang Peringatan (<hard> Batas Free Tier)", the limits as
// the server stated them.
[[nodiscard]] QString storageLine(const StorageFigures& storage);
// "Tekanan R2 ≥ <soft>".
[[nodiscard]] QString pressureBadgeText(const StorageFigures& storage);
[[nodiscard]] QString d1Line(const std::optional<WorkspaceTelemetryMetricsDto>& metrics);
[[nodiscard]] QString comparisonLine(const std::optional<WorkspaceTelemetryMetricsDto>& metrics);
[[nodiscard]] QString costLine(const std::optional<WorkspaceTelemetryMetricsDto>& metrics,
                               const std::optional<AiSettingsResponse>& settings);

// The member row's two lines.
[[nodiscard]] QString memberTitle(const WorkspaceMemberDto& member);
[[nodiscard]] QString memberDetails(const WorkspaceMemberDto& member);
// Who a confirmation names: the display name and e-mail, else the e-mail, else the user id.
[[nodiscard]] QString memberLabel(const WorkspaceMemberDto& member);

// The audit row: subtitle "Aktor: … · Target: …" and the date part of created_at.
[[nodiscard]] QString auditSubtitle(const AdminAuditLogDto& entry);
[[nodiscard]] QString auditDate(const AdminAuditLogDto& entry);

}  // namespace kivo::admin_byok
