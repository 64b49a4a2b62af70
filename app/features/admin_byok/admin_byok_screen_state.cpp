#include "features/admin_byok/admin_byok_screen_state.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "core/network/kivo_api_client.h"
#include "features/admin_byok/admin_byok_logging.h"

#include <algorithm>

namespace kivo {

namespace {

// One part of the office data: its value when it arrived, and whether the server refused it
// as not allowed for this user.
template <class T>
struct OfficePart {
  std::optional<T> value;
  bool refused = false;
};

bool isRefusal(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    return e.status() == 403;
  } catch (...) {
  }
  return false;
}

// One part of the office data, already asked for: its value, or whether the server refused
// it (logged either way). `api` lives as long as the request.
template <typename T>
QCoro::Task<OfficePart<T>> officePart([[maybe_unused]] std::shared_ptr<KivoApiClient> api,
                                      QCoro::Task<T> loading, const char* what) {
  OfficePart<T> part;
  try {
    part.value = co_await loading;
  } catch (...) {
    part.refused = isRefusal(std::current_exception());
    qCInfo(lcAdmin) << what << "not loaded:" << errorText(std::current_exception());
  }
  co_return part;
}

// The workspace's system-audio policy as /v1/workspaces states it; none when the list did not
// answer or does not name the workspace.
QCoro::Task<std::optional<bool>> fetchSystemAudioPolicy(std::shared_ptr<KivoApiClient> api,
                                                        QString workspaceId) {
  try {
    const QList<WorkspaceSummary> list = co_await api->listWorkspaces();
    for (const WorkspaceSummary& w : list) {
      if (w.id == workspaceId) co_return w.allowDesktopSystemAudio;
    }
  } catch (...) {
    qCInfo(lcAdmin) << "workspace list not loaded:" << errorText(std::current_exception());
  }
  co_return std::nullopt;
}

}  // namespace

AdminByokSettingsScreenState::AdminByokSettingsScreenState(std::shared_ptr<KivoApiClient> api,
                                                           QString workspaceId, QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_workspaceId(std::move(workspaceId)) {}

bool AdminByokSettingsScreenState::isAdminOnlyRefusal(const KivoApiException& error) {
  if (error.status() != 403) return false;
  if (error.code() == ErrorCode::unknown) return true;
  const auto& details = error.details();
  return details && details->is_object() && details->contains("required_roles");
}

QString AdminByokSettingsScreenState::_resolveKeyTier(const AiSettingsResponse& settings) {
  if (settings.keyTier == QLatin1String("free")) return QStringLiteral("free");
  return QStringLiteral("paid");
}

void AdminByokSettingsScreenState::selectAiMode(AiMode mode) {
  if (m_selectedAiMode == mode) return;
  m_selectedAiMode = mode;
  emit changed();
}

void AdminByokSettingsScreenState::selectKeyTier(const QString& tier) {
  const QString resolved =
      tier == QLatin1String("free") ? QStringLiteral("free") : QStringLiteral("paid");
  if (m_selectedKeyTier == resolved) return;
  m_selectedKeyTier = resolved;
  emit changed();
}

void AdminByokSettingsScreenState::onErrorAction() {
  if (!m_aiSettings) {
    spawn(_loadAiSettings(), this);
    return;
  }
  if (m_error) {
    const ErrorCode code = m_error->exception.code();
    if (code == ErrorCode::quotaExceeded || code == ErrorCode::proAccessDenied) {
      m_selectedAiMode = AiMode::byok;
    }
  }
  m_error.reset();
  emit changed();
}

void AdminByokSettingsScreenState::clearMessages() {
  m_error.reset();
  m_successMessage.reset();
}

void AdminByokSettingsScreenState::storeFailure(const std::exception_ptr& failure,
                                                const char* localRequestId) {
  qCInfo(lcAdmin).noquote() << localRequestId << "failed:" << errorText(failure);
  std::optional<KivoApiException> api;
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    api = e;
  } catch (...) {
  }
  if (api) {
    ErrorUxDescriptor description = ErrorUxMapper::mapErrorCode(api->code(), &*api);
    // A refusal for this user's role says so plainly.
    if (isAdminOnlyRefusal(*api)) {
      description.title = QString::fromUtf8(kAdminOnlyTitle);
      description.message = QString::fromUtf8(kAdminOnlyMessage);
      description.actionLabel =
          m_aiSettings ? QStringLiteral("Tutup") : QString::fromUtf8(failure_ux::kRetryAction);
    }
    m_error = AdminScreenError{*api, description};
    return;
  }
  // The wrapped exception keeps the text for whoever reads it in code; the banner shows the
  // failure's own description, never that text.
  m_error = AdminScreenError{KivoApiException(ErrorCode::unknown, 500, errorText(failure),
                                              QString::fromUtf8(localRequestId), true),
                             describeFailure(failure)};
}

QCoro::Task<void> AdminByokSettingsScreenState::_loadAiSettings() {
  const LifetimeGuard guard(this);
  if (m_loading) co_return;
  m_loading = true;
  m_error.reset();
  emit changed();
  // The policy is read beside the settings: the switch starts from what the workspace holds.
  QCoro::Task<std::optional<bool>> policy = fetchSystemAudioPolicy(m_api, m_workspaceId);
  try {
    const AiSettingsResponse settings = co_await m_api->getAiSettings(m_workspaceId);
    if (guard.isGone()) co_return;
    const std::optional<bool> allowed = co_await policy;
    if (guard.isGone()) co_return;
    m_aiSettings = settings;
    m_selectedAiMode = settings.activeAiMode;
    m_selectedKeyTier = _resolveKeyTier(settings);
    if (allowed) m_systemAudioAllowed = *allowed;
    m_loading = false;
    emit changed();
    spawn(_loadExtendedOfficeData(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    storeFailure(std::current_exception(), "req_local_fetch");
    m_loading = false;
    emit changed();
  }
}

QCoro::Task<void> AdminByokSettingsScreenState::_loadExtendedOfficeData() {
  const LifetimeGuard guard(this);
  const quint64 ticket = ++m_officeLoadTicket;
  if (!m_officeDataLoading) {
    m_officeDataLoading = true;
    emit changed();
  }
  auto metrics = officePart(m_api, m_api->getWorkspaceTelemetryMetrics(m_workspaceId), "metrics");
  auto members = officePart(m_api, m_api->listWorkspaceMembers(m_workspaceId), "members");
  auto logs = officePart(m_api, m_api->listAdminAuditLogs(m_workspaceId), "audit log");
  OfficePart<WorkspaceTelemetryMetricsDto> m = co_await metrics;
  OfficePart<QList<WorkspaceMemberDto>> list = co_await members;
  OfficePart<QList<AdminAuditLogDto>> audit = co_await logs;
  // A load that an action's reload overtook would bring back what the action changed.
  if (guard.isGone() || ticket != m_officeLoadTicket) co_return;
  if (m.value) m_metrics = std::move(m.value);
  if (list.value) m_members = std::move(*list.value);
  if (audit.value) m_auditLogs = std::move(*audit.value);
  m_officeDataRefused = m.refused || list.refused || audit.refused;
  m_officeDataLoading = false;
  emit changed();
}

QCoro::Task<void> AdminByokSettingsScreenState::_onSaveKey(QString keyText) {
  const LifetimeGuard guard(this);
  if (m_saving || m_testing) co_return;
  const QString key = keyText.trimmed();
  m_saving = true;
  clearMessages();
  emit changed();
  try {
    const ByokKeyUpdateResponse answer =
        co_await m_api->updateByokKey(m_selectedAiMode, key, m_selectedKeyTier, m_workspaceId);
    if (guard.isGone()) co_return;
    if (m_aiSettings) {
      m_aiSettings->activeAiMode = answer.activeAiMode;
      m_aiSettings->byokMaskedPreview = answer.byokMaskedPreview;
      m_aiSettings->keyTier = m_selectedKeyTier;
    }
    m_selectedAiMode = answer.activeAiMode;
    m_saving = false;
    m_successMessage = QString::fromUtf8(kSaveSuccess);
    emit keySaved();
    emit changed();
    spawn(_loadExtendedOfficeData(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    storeFailure(std::current_exception(), "req_local_save");
    m_saving = false;
    emit changed();
  }
}

QCoro::Task<void> AdminByokSettingsScreenState::_onTestKey(QString keyText) {
  const LifetimeGuard guard(this);
  if (m_saving || m_testing) co_return;
  const QString trimmed = keyText.trimmed();
  const std::optional<QString> candidate =
      trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
  m_testing = true;
  clearMessages();
  m_testResult.reset();
  emit changed();
  try {
    const TestKeyResponse result =
        co_await m_api->testByokKey(candidate, m_selectedKeyTier, m_workspaceId);
    if (guard.isGone()) co_return;
    m_testResult = result;
    m_testing = false;
    emit changed();
  } catch (...) {
    if (guard.isGone()) co_return;
    storeFailure(std::current_exception(), "req_local_test");
    m_testing = false;
    emit changed();
  }
}

QCoro::Task<void> AdminByokSettingsScreenState::_onSystemAudioPolicyChanged(bool allowed) {
  const LifetimeGuard guard(this);
  if (m_policyUpdating) co_return;
  m_policyUpdating = true;
  clearMessages();
  emit changed();
  try {
    const UpdateSystemAudioPolicyResponse answer =
        co_await m_api->updateWorkspaceSystemAudioPolicy(allowed, m_workspaceId);
    if (guard.isGone()) co_return;
    m_systemAudioAllowed = answer.allowDesktopSystemAudio;
    m_policyUpdating = false;
    m_successMessage =
        (answer.allowDesktopSystemAudio
             ? QStringLiteral("Kebijakan System Audio Loopback diaktifkan (Audit ID: ")
             : QStringLiteral("Kebijakan System Audio Loopback dimatikan (Audit ID: ")) +
        answer.auditId + QStringLiteral(").");
    emit systemAudioPolicyChanged(m_workspaceId, answer.allowDesktopSystemAudio);
    emit changed();
    // The change is written to the audit log: show its entry.
    spawn(_loadExtendedOfficeData(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    storeFailure(std::current_exception(), "req_audio_policy");
    m_policyUpdating = false;
    emit changed();
  }
}

QCoro::Task<void> AdminByokSettingsScreenState::_onRemoveMember(WorkspaceMemberDto member) {
  const LifetimeGuard guard(this);
  if (m_memberActionRunning) co_return;
  m_memberActionRunning = true;
  clearMessages();
  emit changed();
  try {
    co_await m_api->removeWorkspaceMember(member.userId, m_workspaceId);
    if (guard.isGone()) co_return;
    m_members.removeIf([&](const WorkspaceMemberDto& m) { return m.userId == member.userId; });
    m_successMessage = QStringLiteral("Akses anggota ") + member.email +
                       QStringLiteral(" dihapus dan kunci BYOK di-purge.");
    m_memberActionRunning = false;
    emit changed();
    spawn(_loadExtendedOfficeData(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    storeFailure(std::current_exception(), "req_remove_member");
    m_memberActionRunning = false;
    emit changed();
  }
}

QCoro::Task<void> AdminByokSettingsScreenState::_onRevokeMemberSessions(WorkspaceMemberDto member) {
  const LifetimeGuard guard(this);
  if (m_memberActionRunning) co_return;
  m_memberActionRunning = true;
  clearMessages();
  emit changed();
  try {
    const RevokeMemberSessionsResultDto result =
        co_await m_api->revokeMemberSessions(member.userId, m_workspaceId);
    if (guard.isGone()) co_return;
    m_successMessage = QStringLiteral("Sesi ") + member.email +
                       QStringLiteral(" dicabut instan (token_version -> v") +
                       QString::number(result.newTokenVersion) +
                       QStringLiteral(", perangkat dicabut: ") +
                       QString::number(result.devicesRevokedCount) + QStringLiteral(").");
    m_memberActionRunning = false;
    emit changed();
    spawn(_loadExtendedOfficeData(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    storeFailure(std::current_exception(), "req_revoke_sessions");
    m_memberActionRunning = false;
    emit changed();
  }
}

QCoro::Task<WorkspaceMemberDto> AdminByokSettingsScreenState::inviteMember(
    QString email, std::optional<QString> displayName, RoleType role) {
  std::shared_ptr<KivoApiClient> api = m_api;
  const QString workspaceId = m_workspaceId;
  co_return co_await api->inviteWorkspaceMember(std::move(displayName), std::move(email), role,
                                                workspaceId);
}

void AdminByokSettingsScreenState::applyInvitedMember(const WorkspaceMemberDto& member) {
  QList<WorkspaceMemberDto> next{member};
  for (const WorkspaceMemberDto& m : std::as_const(m_members)) {
    if (m.userId != member.userId) next.append(m);
  }
  m_members = std::move(next);
  m_successMessage = QStringLiteral("Anggota ") + member.email +
                     QStringLiteral(" ditambahkan sebagai ") + role_type::wireName(member.role) +
                     QStringLiteral(".");
  emit changed();
  spawn(_loadExtendedOfficeData(), this);
}

}  // namespace kivo
