/*
 * Sends the workspace administration requests: AI keys, the system audio policy, members, audit
 * logs and metrics. Each method builds its options and a path, awaits _sendJson and decodes the
 * JSON answer into its result type, except member removal, which drops the answer. No client field
 * is touched and nothing is caught here, so a failure in _sendJson or in decoding reaches whoever
 * awaits the task.
 */
#include "core/network/kivo_api_client.h"

namespace kivo {

namespace {

// Only the id goes through _pathSegment. The tail is appended as it stands, so it must begin with
// a slash, and any id inside it must already have been through _pathSegment.
QString workspacePath(const QString& workspaceId, const QString& tail) {
  return QStringLiteral("/v1/workspaces/") + KivoApiClient::_pathSegment(workspaceId) + tail;
}

// With w1 and u7, taken as ids that _pathSegment leaves unchanged, and the tail /revoke-sessions,
// this gives /v1/workspaces/w1/members/u7/revoke-sessions. Without a tail it stops at u7, the
// member itself.
QString memberPath(const QString& workspaceId, const QString& userId, const QString& tail = {}) {
  return workspacePath(workspaceId, QStringLiteral("/members/")) +
         KivoApiClient::_pathSegment(userId) + tail;
}

}  // namespace

// The strings are taken by value because a coroutine keeps its own copy across a suspension,
// whereas a reference could outlive the caller's string.
QCoro::Task<ByokKeyUpdateResponse> KivoApiClient::updateByokKey(AiMode mode, QString apiKey,
                                                                QString keyTierHint,
                                                                QString workspaceId) {
  // Filled by position, in another order than the parameters. Three of the four values are
  // QStrings, so swapping two of them would still compile and send the key as a different field.
  const UpdateByokKeyRequest request{workspaceId, apiKey, mode, keyTierHint};
  SendJsonOptions options;
  options.body = request.toJson();
  const wire::Json answer = co_await _sendJson(
      QStringLiteral("PUT"), QStringLiteral("/v1/settings/ai/byok-key"), std::move(options));
  co_return ByokKeyUpdateResponse::fromJson(answer);
}

QCoro::Task<TestKeyResponse> KivoApiClient::testByokKey(std::optional<QString> apiKeyCandidate,
                                                        QString keyTierHint, QString workspaceId) {
  // An absent candidate stays nullopt and is not turned into an empty string, so toJson can still
  // tell the two apart.
  const TestByokKeyRequest request{workspaceId, apiKeyCandidate, keyTierHint};
  SendJsonOptions options;
  options.body = request.toJson();
  const wire::Json answer = co_await _sendJson(
      QStringLiteral("POST"), QStringLiteral("/v1/settings/ai/test-key"), std::move(options));
  co_return TestKeyResponse::fromJson(answer);
}

QCoro::Task<UpdateSystemAudioPolicyResponse> KivoApiClient::updateWorkspaceSystemAudioPolicy(
    bool allowed, QString workspaceId) {
  const UpdateSystemAudioPolicyRequest request{allowed};
  SendJsonOptions options;
  options.body = request.toJson();
  const QString path = workspacePath(workspaceId, QStringLiteral("/system-audio-policy"));
  const wire::Json answer = co_await _sendJson(QStringLiteral("PATCH"), path, std::move(options));
  co_return UpdateSystemAudioPolicyResponse::fromJson(answer);
}

QCoro::Task<QList<WorkspaceMemberDto>> KivoApiClient::listWorkspaceMembers(QString workspaceId) {
  const QString path = workspacePath(workspaceId, QStringLiteral("/members"));
  SendJsonOptions options;
  const wire::Json answer = co_await _sendJson(QStringLiteral("GET"), path, std::move(options));
  co_return WorkspaceMemberDto::listFromJson(answer);
}

QCoro::Task<QList<AdminAuditLogDto>> KivoApiClient::listAdminAuditLogs(QString workspaceId) {
  SendJsonOptions options;
  // Asks for 15 entries and sends no offset or cursor, so this method has no way to request older
  // ones.
  options.queryParameters = {{QStringLiteral("limit"), QStringLiteral("15")}};
  const QString path = workspacePath(workspaceId, QStringLiteral("/audit-logs"));
  const wire::Json answer = co_await _sendJson(QStringLiteral("GET"), path, std::move(options));
  co_return AdminAuditLogDto::listFromJson(answer);
}

QCoro::Task<WorkspaceTelemetryMetricsDto> KivoApiClient::getWorkspaceTelemetryMetrics(
    QString workspaceId) {
  const QString path = workspacePath(workspaceId, QStringLiteral("/metrics"));
  SendJsonOptions options;
  const wire::Json answer = co_await _sendJson(QStringLiteral("GET"), path, std::move(options));
  co_return WorkspaceTelemetryMetricsDto::fromJson(answer);
}

QCoro::Task<WorkspaceMemberDto> KivoApiClient::inviteWorkspaceMember(
    std::optional<QString> displayName, QString email, RoleType role, QString workspaceId) {
  const InviteWorkspaceMemberRequest request{email, displayName, role};
  SendJsonOptions options;
  options.body = request.toJson();
  const QString path = workspacePath(workspaceId, QStringLiteral("/members"));
  const wire::Json answer = co_await _sendJson(QStringLiteral("POST"), path, std::move(options));
  co_return WorkspaceMemberDto::fromJson(answer);
}

QCoro::Task<void> KivoApiClient::removeWorkspaceMember(QString userId, QString workspaceId) {
  // The helper takes the workspace first while this method takes the user first; both are
  // QStrings, so the compiler would not notice a swap.
  const QString path = memberPath(workspaceId, userId);
  SendJsonOptions options;
  // The answer carries nothing the screen uses; only success or failure counts.
  (void)co_await _sendJson(QStringLiteral("DELETE"), path, std::move(options));
}

QCoro::Task<RevokeMemberSessionsResultDto> KivoApiClient::revokeMemberSessions(
    QString userId, QString workspaceId) {
  const QString path = memberPath(workspaceId, userId, QStringLiteral("/revoke-sessions"));
  // No body: the path names everything the server needs.
  SendJsonOptions options;
  const wire::Json answer = co_await _sendJson(QStringLiteral("POST"), path, std::move(options));
  co_return RevokeMemberSessionsResultDto::fromJson(answer);
}

}  // namespace kivo
