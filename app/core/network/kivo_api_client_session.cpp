#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/auth/token_storage.h"
#include "core/errors/kivo_error.h"
#include "core/models/auth_models.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_logging.h"

#include <QCoro/QCoroFuture>

namespace kivo {

namespace {

// A refused refresh means the session is dead: keeping it would only make every later call
// meet the same refusal.
bool refreshWasRefused(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    return e.code() == ErrorCode::tokenRevoked || e.status() == 401;
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<AuthCredentials> KivoApiClient::refreshSession() {
  // A copy of the shared future: the worker forgets the in-flight refresh as soon as it
  // settles, which may happen before the worker call below even returns (no refresh token).
  std::optional<QFuture<AuthCredentials>> flight = m_refreshInFlight;
  if (!flight) {
    auto promise = std::make_shared<QPromise<AuthCredentials>>();
    promise->start();
    flight = promise->future();
    m_refreshInFlight = flight;
    // Not awaited here: the worker settles the shared future, which every caller awaits.
    spawn(_runRefresh(promise), this);
  }
  QFuture<AuthCredentials> shared = *flight;
  co_return co_await shared;
}

QCoro::Task<void> KivoApiClient::_runRefresh(std::shared_ptr<QPromise<AuthCredentials>> promise) {
  const LifetimeGuard guard(this);
  const std::shared_ptr<TokenStorage> storage = m_tokenStorage;
  std::optional<AuthCredentials> fresh;
  std::exception_ptr failure;
  try {
    fresh = co_await _refreshCredentials();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && refreshWasRefused(failure)) {
    qCInfo(lcNetwork) << "session refresh refused; clearing the stored session";
    try {
      co_await storage->clear();
    } catch (...) {
      qCWarning(lcNetwork) << "clearing the refused session failed";
    }
  }
  // Forget the flight before settling it, so a caller that fails afterwards starts anew.
  if (guard.isAlive()) m_refreshInFlight.reset();
  if (failure) {
    promise->setException(failure);
  } else {
    promise->addResult(*fresh);
  }
  promise->finish();
}

QCoro::Task<AuthCredentials> KivoApiClient::_refreshCredentials() {
  const LifetimeGuard guard(this);
  const std::shared_ptr<TokenStorage> storage = m_tokenStorage;
  const std::optional<AuthCredentials> stored = co_await storage->read();
  if (guard.isGone()) {
    throw StateError(QStringLiteral("The API client was destroyed during a refresh."));
  }
  if (!stored || stored->refreshToken.isEmpty()) {
    throw KivoApiException(ErrorCode::tokenRevoked, 401,
                           QStringLiteral("Tidak ada refresh token tersimpan."),
                           QStringLiteral("req_local_auth"), false);
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["refresh_token"] = stored->refreshToken.toStdString();
  body["workspace_id"] = stored->workspaceId.toStdString();
  SendJsonOptions options;
  options.body = std::move(body);
  options.requiresAuth = false;
  options.retryOnTokenRevoked = false;
  const QString method = QStringLiteral("POST");
  const QString path = QStringLiteral("/v1/auth/refresh");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  const AuthCredentials credentials =
      credentialsFromSession(AuthSessionResponse::fromJson(answer), stored->workspaceId);
  co_await storage->write(credentials);
  co_return credentials;
}

}  // namespace kivo
