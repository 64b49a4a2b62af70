/*
 * Covers the Google connection of a workspace: starting the consent, trading its code for a
 * connection, reading or ending that connection, exporting a note and listing calendar events. The
 * consent spans two calls, startGoogleOAuth and then connectGoogleWorkspace, and nothing is kept
 * between them here, so the caller has to hold on to the code verifier and the redirect address.
 * Requests with a body carry the workspace id in it; the others put it in the query.
 */
#include "core/network/kivo_api_client.h"

namespace kivo {

namespace {

QueryParameters workspaceQuery(const QString& workspaceId) {
  return {{QStringLiteral("workspace_id"), workspaceId}};
}

}  // namespace

QCoro::Task<StartGoogleOAuthDto> KivoApiClient::startGoogleOAuth(QString codeChallenge,
                                                                 QString redirectUri, QString state,
                                                                 QString workspaceId) {
  // All four values are strings matched by position, in another order than the parameters, so a
  // swap would compile unnoticed.
  const StartGoogleOAuthRequest request{workspaceId, redirectUri, codeChallenge, state};
  SendJsonOptions options;
  options.body = request.toJson();
  const wire::Json answer =
      co_await _sendJson(QStringLiteral("POST"),
                         QStringLiteral("/v1/integrations/google/oauth-start"), std::move(options));
  co_return StartGoogleOAuthDto::fromJson(answer);
}

QCoro::Task<GoogleWorkspaceStatusDto> KivoApiClient::getGoogleWorkspaceStatus(QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = workspaceQuery(workspaceId);
  const wire::Json answer = co_await _sendJson(
      QStringLiteral("GET"), QStringLiteral("/v1/integrations/google/status"), std::move(options));
  co_return GoogleWorkspaceStatusDto::fromJson(answer);
}

QCoro::Task<GoogleWorkspaceStatusDto> KivoApiClient::connectGoogleWorkspace(QString code,
                                                                            QString codeVerifier,
                                                                            QString redirectUri,
                                                                            QStringList scopes,
                                                                            QString workspaceId) {
  // A consent that reported no scopes was still granted the ones it asked for; an empty list
  // would register a connection that may do nothing.
  if (scopes.isEmpty()) scopes = defaultGoogleOAuthScopes();
  // The verifier must be the one whose challenge went to startGoogleOAuth, and the redirect
  // address the same as there, or the OAuth code exchange is refused. After the fallback above,
  // scopes can be empty only if defaultGoogleOAuthScopes returns an empty list.
  const ConnectGoogleWorkspaceRequest request{workspaceId, code, redirectUri, codeVerifier, scopes};
  SendJsonOptions options;
  options.body = request.toJson();
  const wire::Json answer =
      co_await _sendJson(QStringLiteral("POST"), QStringLiteral("/v1/integrations/google/connect"),
                         std::move(options));
  co_return GoogleWorkspaceStatusDto::fromJson(answer);
}

// Decodes the same type as the status and connect calls, so one handler can take the answers of
// all three.
QCoro::Task<GoogleWorkspaceStatusDto> KivoApiClient::disconnectGoogleWorkspace(
    QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = workspaceQuery(workspaceId);
  const wire::Json answer =
      co_await _sendJson(QStringLiteral("DELETE"),
                         QStringLiteral("/v1/integrations/google/disconnect"), std::move(options));
  co_return GoogleWorkspaceStatusDto::fromJson(answer);
}

QCoro::Task<ExportGoogleDocResultDto> KivoApiClient::exportNoteToGoogleDocs(QString noteId,
                                                                            QString workspaceId) {
  // The note is named in the path, so the workspace is the only value the request takes.
  const ExportNoteToGoogleDocsRequest request{workspaceId};
  SendJsonOptions options;
  options.body = request.toJson();
  const QString path =
      QStringLiteral("/v1/notes/") + _pathSegment(noteId) + QStringLiteral("/export-gdoc");
  const wire::Json answer = co_await _sendJson(QStringLiteral("POST"), path, std::move(options));
  co_return ExportGoogleDocResultDto::fromJson(answer);
}

// No date range is sent, so the period covered is not chosen on this side.
QCoro::Task<CalendarEventsResultDto> KivoApiClient::listCalendarEvents(QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = workspaceQuery(workspaceId);
  const wire::Json answer = co_await _sendJson(
      QStringLiteral("GET"), QStringLiteral("/v1/calendar/events"), std::move(options));
  co_return CalendarEventsResultDto::fromJson(answer);
}

}  // namespace kivo
