#pragma once

#include "core/auth/auth_credentials.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace kivo {

// Where the session lives. Asynchronous so that a keychain-backed store could stand in for
// the in-memory one without touching its callers.
class TokenStorage {
public:
  virtual ~TokenStorage() = default;

  // The stored credentials, or none.
  virtual QCoro::Task<std::optional<AuthCredentials>> read() = 0;
  // Replaces whatever was stored.
  virtual QCoro::Task<void> write(AuthCredentials credentials) = 0;
  virtual QCoro::Task<void> clear() = 0;

protected:
  TokenStorage() = default;
  TokenStorage(const TokenStorage&) = default;
  TokenStorage& operator=(const TokenStorage&) = default;
};

}  // namespace kivo
