#include "features/admin_byok/admin_byok_texts.h"

#include <algorithm>
#include <cmath>

namespace kivo::admin_byok {

namespace {

constexpr qint64 kGiB = 1073741824;
constexpr qint64 kMiB = 1048576;
constexpr qint64 kKiB = 1024;

QString number(qint64 n) {
  return QString::number(n);
}

std::optional<QString> present(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

QString _formatBytes(qint64 bytes) {
  const double n = static_cast<double>(bytes);
  if (bytes >= kGiB) return QString::number(n / kGiB, 'f', 2) + QStringLiteral(" GB");
  if (bytes >= kMiB) return QString::number(n / kMiB, 'f', 1) + QStringLiteral(" MB");
  if (bytes >= kKiB) return QString::number(n / kKiB, 'f', 1) + QStringLiteral(" KB");
  return number(bytes) + QStringLiteral(" B");
}

double quotaRatio(qint64 usedMinutes, qint64 quotaMinutes) {
  if (quotaMinutes < 1) return 0.0;
  return std::clamp(static_cast<double>(usedMinutes) / static_cast<double>(quotaMinutes), 0.0, 1.0);
}

QString percentText(double ratio) {
  return QString::number(static_cast<qint64>(std::llround(ratio * 100.0))) + QStringLiteral("%");
}

bool looksMasked(const QString& preview) {
  return preview.contains(QChar(0x2022)) || preview.contains(QLatin1Char('*')) ||
         preview.contains(QChar(0x2026)) || preview.contains(QLatin1String("..."));
}

QString maskedPreviewText(const std::optional<QString>& preview) {
  if (!preview || preview->trimmed().isEmpty()) return QStringLiteral("Belum ada kunci");
  if (looksMasked(*preview)) return *preview;
  const QString dots = QStringLiteral("••••");
  // Four characters or fewer would be the whole text: show none of them.
  if (preview->size() <= 4) return dots;
  return dots + preview->right(4);
}

StorageFigures storageFigures(const std::optional<WorkspaceTelemetryMetricsDto>& metrics,
                              const std::optional<AiSettingsResponse>& settings) {
  StorageFigures f;
  if (metrics) {
    f.used = metrics->r2BytesUsed;
    f.softLimit = metrics->r2SoftLimitBytes;
    f.hardLimit = metrics->r2HardLimitBytes;
  } else if (settings) {
    f.used = settings->r2BytesUsed;
    f.softLimit = settings->r2SoftLimitBytes;
    f.hardLimit = settings->r2HardLimitBytes;
  } else {
    f.softLimit = WorkspaceTelemetryMetricsDto::kDefaultR2SoftLimitBytes;
    f.hardLimit = WorkspaceTelemetryMetricsDto::kDefaultR2HardLimitBytes;
  }
  f.pressure = metrics ? metrics->r2PressureMode : f.used >= f.softLimit;
  f.ratio =
      f.hardLimit < 1
          ? 0.0
          : std::clamp(static_cast<double>(f.used) / static_cast<double>(f.hardLimit), 0.0, 1.0);
  return f;
}

QString storageLine(const StorageFigures& storage) {
  return QStringLiteral("R2 Terpakai: ") + _formatBytes(storage.used) + QStringLiteral(" / ") +
         _formatBytes(storage.softLimit) + QStringLiteral(" Ambang Peringatan (") +
         _formatBytes(storage.hardLimit) + QStringLiteral(" Batas Free Tier)");
}

QString pressureBadgeText(const StorageFigures& storage) {
  return QStringLiteral("Tekanan R2 ≥ ") + _formatBytes(storage.softLimit);
}

QString d1Line(const std::optional<WorkspaceTelemetryMetricsDto>& metrics) {
  const WorkspaceTelemetryMetricsDto m = metrics.value_or(WorkspaceTelemetryMetricsDto{});
  return QStringLiteral("Anggaran Tulis D1 Harian: ") + number(m.d1WriteAlarmThreshold) +
         QStringLiteral(" / ") + number(m.d1DailyWriteLimit) +
         QStringLiteral(" baris · TTS R2 Cache: ") + number(m.ttsCachedCount) +
         QStringLiteral(" · Arsip Drive: ") + number(m.notesArchivedGdriveCount) +
         QStringLiteral(" · Folder Tim: ") + number(m.sharedFoldersCount);
}

QString comparisonLine(const std::optional<WorkspaceTelemetryMetricsDto>& metrics) {
  const ProVsByokSummaryDto s = metrics ? metrics->proVsByok : ProVsByokSummaryDto{};
  return QStringLiteral("Perbandingan Pro vs BYOK: ") + number(s.proNotesProcessedCount) +
         QStringLiteral(" catatan Pro · ") + number(s.byokNotesProcessedCount) +
         QStringLiteral(" catatan BYOK");
}

QString costLine(const std::optional<WorkspaceTelemetryMetricsDto>& metrics,
                 const std::optional<AiSettingsResponse>& settings) {
  const ProVsByokSummaryDto s = metrics ? metrics->proVsByok : ProVsByokSummaryDto{};
  const qint64 paid = metrics ? s.byokPaidTierCount
                              : (settings && settings->keyTier == QLatin1String("paid") ? 1 : 0);
  return QStringLiteral("Estimasi Biaya Pro Hari Ini: $") +
         QString::number(s.estimatedProCostUsdToday, 'f', 2) +
         QStringLiteral(" · Kunci BYOK Paid Tier: ") + number(paid) +
         QStringLiteral(" · Anggota Pro Aktif: ") + number(s.proEnabledMembers) +
         QStringLiteral("/") + number(s.totalMembers);
}

QString memberTitle(const WorkspaceMemberDto& member) {
  if (member.displayName.isEmpty()) return member.email;
  return member.displayName + QStringLiteral(" (") + member.email + QStringLiteral(")");
}

QString memberDetails(const WorkspaceMemberDto& member) {
  return QStringLiteral("Role: ") + role_type::wireName(member.role) +
         QStringLiteral(" · token_version: v") + number(member.tokenVersion) +
         QStringLiteral(" · Pro: ") + number(member.usedProMinsToday) + QStringLiteral("/") +
         number(member.effectiveDailyQuotaMins) + QStringLiteral("m · key_tier: ") + member.keyTier;
}

QString memberLabel(const WorkspaceMemberDto& member) {
  if (member.email.isEmpty()) {
    return member.displayName.isEmpty() ? member.userId : member.displayName;
  }
  return memberTitle(member);
}

QString auditSubtitle(const AdminAuditLogDto& entry) {
  const QString actor = present(entry.actorEmail).value_or(entry.actorUserId);
  const QString target =
      present(entry.targetUserId)
          .value_or(present(entry.targetResourceId).value_or(QStringLiteral("-")));
  return QStringLiteral("Aktor: ") + actor + QStringLiteral(" · Target: ") + target;
}

QString auditDate(const AdminAuditLogDto& entry) {
  return entry.createdAt.left(10);
}

}  // namespace kivo::admin_byok
