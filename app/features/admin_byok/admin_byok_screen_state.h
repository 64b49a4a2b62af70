#pragma once

#include "core/errors/error_ux_mapper.h"
#include "core/errors/kivo_api_exception.h"
#include "core/models/admin_models.h"
#include "core/models/note_models.h"
#include "core/models/workspace_admin_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;

// The last failure of the admin screen: the API exception it is kept as (a failure that never
// reached the server is wrapped with the request's local identifier) and what the banner
// shows of it, which never carries the raw text of a transport or local failure.
struct AdminScreenError {
  KivoApiException exception;
  ErrorUxDescriptor description;
};

// What the workspace administration screen knows and does, without any widget: the AI
// settings and the admin's choices, the key test and save, the system-audio policy, and the
// office data (metrics, members, audit log) with the member actions.
class AdminByokSettingsScreenState final : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kSaveSuccess =
      "Kunci BYOK berhasil disimpan dan mode aktif diperbarui!";
  static constexpr const char* kAdminOnlyTitle = "Khusus Admin Workspace";
  static constexpr const char* kAdminOnlyMessage =
      "Hanya admin workspace yang dapat melihat dan mengubah pengaturan ini. Minta admin "
      "workspace Anda untuk mengubahnya.";

  AdminByokSettingsScreenState(std::shared_ptr<KivoApiClient> api, QString workspaceId,
                               QObject* parent = nullptr);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] const std::optional<AiSettingsResponse>& aiSettings() const { return m_aiSettings; }
  [[nodiscard]] AiMode selectedAiMode() const { return m_selectedAiMode; }
  [[nodiscard]] const QString& selectedKeyTier() const { return m_selectedKeyTier; }
  [[nodiscard]] bool systemAudioAllowed() const { return m_systemAudioAllowed; }
  [[nodiscard]] bool loading() const { return m_loading; }
  [[nodiscard]] bool testing() const { return m_testing; }
  [[nodiscard]] bool saving() const { return m_saving; }
  [[nodiscard]] bool policyUpdating() const { return m_policyUpdating; }
  [[nodiscard]] bool memberActionRunning() const { return m_memberActionRunning; }
  [[nodiscard]] const std::optional<TestKeyResponse>& testResult() const { return m_testResult; }
  [[nodiscard]] const std::optional<AdminScreenError>& error() const { return m_error; }
  [[nodiscard]] const std::optional<QString>& successMessage() const { return m_successMessage; }
  [[nodiscard]] const std::optional<WorkspaceTelemetryMetricsDto>& metrics() const {
    return m_metrics;
  }
  [[nodiscard]] const QList<WorkspaceMemberDto>& members() const { return m_members; }
  [[nodiscard]] const QList<AdminAuditLogDto>& auditLogs() const { return m_auditLogs; }
  // The newest office data load has not finished yet.
  [[nodiscard]] bool officeDataLoading() const { return m_officeDataLoading; }
  // The server refused the last office data load as not allowed (this user is no admin).
  [[nodiscard]] bool officeDataRefused() const { return m_officeDataRefused; }

  // A refusal that is about this user's role in the workspace: status 403 with no code of
  // ours, or with the roles the action needs named in its details.
  [[nodiscard]] static bool isAdminOnlyRefusal(const KivoApiException& error);

  // "paid" or "free" as the settings say; every other value reads as "paid".
  [[nodiscard]] static QString _resolveKeyTier(const AiSettingsResponse& settings);

  // The chips change only what is on screen; nothing is sent until a save or a test.
  void selectAiMode(AiMode mode);
  void selectKeyTier(const QString& tier);
  // The banner's action: dismisses the error (switching to BYOK for a quota or Pro refusal)
  // once the settings are loaded; loads again while nothing is loaded.
  void onErrorAction();

  QCoro::Task<void> _loadAiSettings();
  // Metrics, members and audit log at once; each failure is silent and keeps what was there.
  // Only the newest of overlapping loads is applied.
  QCoro::Task<void> _loadExtendedOfficeData();
  // `keyText` is the key field's text; it is trimmed here and goes nowhere but the request.
  QCoro::Task<void> _onSaveKey(QString keyText);
  QCoro::Task<void> _onTestKey(QString keyText);
  QCoro::Task<void> _onSystemAudioPolicyChanged(bool allowed);
  QCoro::Task<void> _onRemoveMember(WorkspaceMemberDto member);
  QCoro::Task<void> _onRevokeMemberSessions(WorkspaceMemberDto member);
  // The invite dialog's operation: sends the invite and returns the new member.
  QCoro::Task<WorkspaceMemberDto> inviteMember(QString email, std::optional<QString> displayName,
                                               RoleType role);
  // The invite dialog closed with `member`: it goes first in the list, replacing any row of
  // the same user, and the office data is loaded again.
  void applyInvitedMember(const WorkspaceMemberDto& member);

signals:
  void changed();
  // A save went through: the key field is emptied.
  void keySaved();
  // The server now holds `allowed` as the workspace's system-audio policy.
  void systemAudioPolicyChanged(const QString& workspaceId, bool allowed);

private:
  void clearMessages();
  void storeFailure(const std::exception_ptr& failure, const char* localRequestId);

  std::shared_ptr<KivoApiClient> m_api;
  QString m_workspaceId;
  std::optional<AiSettingsResponse> m_aiSettings;
  AiMode m_selectedAiMode = AiMode::pro;
  QString m_selectedKeyTier = QStringLiteral("paid");
  bool m_systemAudioAllowed = true;
  bool m_loading = false;
  bool m_testing = false;
  bool m_saving = false;
  bool m_policyUpdating = false;
  bool m_memberActionRunning = false;
  std::optional<TestKeyResponse> m_testResult;
  std::optional<AdminScreenError> m_error;
  std::optional<QString> m_successMessage;
  std::optional<WorkspaceTelemetryMetricsDto> m_metrics;
  QList<WorkspaceMemberDto> m_members;
  QList<AdminAuditLogDto> m_auditLogs;
  bool m_officeDataRefused = false;
  bool m_officeDataLoading = false;
  quint64 m_officeLoadTicket = 0;
};

}  // namespace kivo
