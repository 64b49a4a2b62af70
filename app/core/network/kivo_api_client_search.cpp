/*
 * Sends one search as a POST, with the query text and workspace in the request body rather than
 * the address, and decodes the answer into a list of hits.
 */
#include "core/network/kivo_api_client.h"

namespace kivo {

QCoro::Task<QList<SearchHit>> KivoApiClient::searchRemote(QString query, QString workspaceId) {
  SearchRequest request;
  request.workspaceId = std::move(workspaceId);
  request.query = std::move(query);
  SendJsonOptions options;
  options.body = request.toJson();
  QString method = QStringLiteral("POST");
  QString path = QStringLiteral("/v1/search");
  const wire::Json answer =
      co_await _sendJson(std::move(method), std::move(path), std::move(options));
  co_return SearchHit::listFromJson(answer);
}

}  // namespace kivo
