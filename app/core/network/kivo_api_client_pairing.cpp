#include "core/auth/token_storage.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_logging.h"

namespace kivo {

namespace {

// The desktop creates and polls its pairing session before it has a session of its own, and
// the phone looks a session up before claiming it: these calls carry no bearer token, so
// there is nothing to renew either.
SendJsonOptions withoutSession(std::optional<nlohmann::ordered_json> body) {
  SendJsonOptions options;
  options.body = std::move(body);
  options.requiresAuth = false;
  options.retryOnTokenRevoked = false;
  return options;
}

}  // namespace

QCoro::Task<QrPairingSessionResponse> KivoApiClient::createQrPairingSession(QString codeChallenge) {
  CreateQrPairingSessionRequest request;
  request.codeChallenge = std::move(codeChallenge);
  SendJsonOptions options = withoutSession(request.toJson());
  const QString method = QStringLiteral("POST");
  const QString path = QStringLiteral("/v1/pairing/qr-session");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return QrPairingSessionResponse::fromJson(answer);
}

QCoro::Task<QrPairingPollResponse> KivoApiClient::pollQrPairingSession(QString codeVerifier,
                                                                       QString sessionId) {
  // Held before the first await: the storage must outlive the request even if the client
  // does not, or a phone's claim could be lost halfway.
  const std::shared_ptr<TokenStorage> storage = m_tokenStorage;
  const PollQrPairingSessionRequest request{std::move(sessionId), std::move(codeVerifier)};
  SendJsonOptions options = withoutSession(request.toJson());
  const QString method = QStringLiteral("POST");
  const QString path = QStringLiteral("/v1/pairing/poll");
  nlohmann::ordered_json answer;
  try {
    answer = co_await _sendJson(method, path, std::move(options));
  } catch (const KivoApiException& error) {
    throw QrPairingPollResponse::mapPollError(error);
  }
  QrPairingPollResponse poll = QrPairingPollResponse::fromAnswer(answer);
  if (poll.status == QrPairingStatus::claimed && poll.authSession) {
    // Stored before the screen hears of the claim, so anything it starts next is authorised.
    const AuthSessionResponse& session = *poll.authSession;
    AuthCredentials credentials{session.accessToken, session.refreshToken, session.workspaceId};
    co_await storage->write(std::move(credentials));
    qCInfo(lcNetwork) << "pairing session claimed; desktop session stored";
  }
  co_return poll;
}

QCoro::Task<QrPairingSessionInfoResponse> KivoApiClient::getQrPairingSessionInfo(
    QString sessionId) {
  SendJsonOptions options = withoutSession(std::nullopt);
  const QString method = QStringLiteral("GET");
  const QString path = QStringLiteral("/v1/pairing/session/") + _pathSegment(sessionId);
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return QrPairingSessionInfoResponse::fromJson(answer);
}

QCoro::Task<ClaimQrPairingSessionResponse> KivoApiClient::claimQrPairingSession(
    QString codeChallenge, QString sessionId, QString workspaceId) {
  ClaimQrPairingSessionRequest request;
  request.sessionId = std::move(sessionId);
  request.workspaceId = std::move(workspaceId);
  request.codeChallenge = std::move(codeChallenge);
  SendJsonOptions options;
  options.body = request.toJson();
  const QString method = QStringLiteral("POST");
  const QString path = QStringLiteral("/v1/pairing/claim");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return ClaimQrPairingSessionResponse::fromJson(answer);
}

}  // namespace kivo
