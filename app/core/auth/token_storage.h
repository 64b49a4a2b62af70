#pragma once

#include "core/auth/auth_credentials.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace kivo {

// Where the session lives. Asynchronous: the desktop's secret store answers over D-Bus.
class TokenStorage {
public:
  virtual ~TokenStorage() = default;

  // The stored credentials, or none.
  virtual QCoro::Task<std::optional<AuthCredentials>> read() = 0;
  // Replaces whatever was stored.
  virtual QCoro::Task<void> write(AuthCredentials credentials) = 0;
  virtual QCoro::Task<void> clear() = 0;
  // Whether a session written here is still there after the app (or kivo-cli) starts again.
  // A store that has not been asked yet answers what it expects.
  [[nodiscard]] virtual bool isPersistent() const = 0;

protected:
  TokenStorage() = default;
  TokenStorage(const TokenStorage&) = default;
  TokenStorage& operator=(const TokenStorage&) = default;
};

}  // namespace kivo
