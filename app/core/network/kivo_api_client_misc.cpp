/*
 * Issues live tokens for a note and lists or creates folders, each as one JSON request through
 * _sendJson whose answer is decoded into the result type. Listing and creating folders share a
 * path and differ by HTTP method, with the workspace id in the query for the first and in the
 * request body for the second.
 */
#include "core/network/kivo_api_client.h"

namespace kivo {

QCoro::Task<LiveTokenResponse> KivoApiClient::issueLiveToken(QString idempotencyKey, QString noteId,
                                                             QString workspaceId) {
  LiveTokenRequest request;
  // The string is given away here, so workspaceId must not be read again below. noteId is left
  // intact because the path still needs it.
  request.workspaceId = std::move(workspaceId);
  SendJsonOptions options;
  // In the header only: a second tap with a fresh key asks for a fresh token, while a
  // retried request with the same key gets the token already issued.
  options.extraHeaders.emplace_back(QStringLiteral("Idempotency-Key"), idempotencyKey);
  options.body = request.toJson();
  QString method = QStringLiteral("POST");
  QString path =
      QStringLiteral("/v1/notes/") + _pathSegment(noteId) + QStringLiteral("/live-token");
  const wire::Json answer =
      co_await _sendJson(std::move(method), std::move(path), std::move(options));
  co_return LiveTokenResponse::fromJson(answer);
}

QCoro::Task<QList<FolderDto>> KivoApiClient::listFolders(QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = {{QStringLiteral("workspace_id"), workspaceId}};
  QString method = QStringLiteral("GET");
  QString path = QStringLiteral("/v1/folders");
  const wire::Json answer =
      co_await _sendJson(std::move(method), std::move(path), std::move(options));
  co_return FolderDto::listFromJson(answer);
}

QCoro::Task<FolderDto> KivoApiClient::createFolder(bool isShared, QString name,
                                                   QString workspaceId) {
  CreateFolderRequest request;
  // Fields are set by name, so the parameter order, with the flag first, has no bearing on what is
  // sent.
  request.workspaceId = std::move(workspaceId);
  request.name = std::move(name);
  request.isShared = isShared;
  SendJsonOptions options;
  options.body = request.toJson();
  QString method = QStringLiteral("POST");
  QString path = QStringLiteral("/v1/folders");
  const wire::Json answer =
      co_await _sendJson(std::move(method), std::move(path), std::move(options));
  co_return FolderDto::fromJson(answer);
}

}  // namespace kivo
