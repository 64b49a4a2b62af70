#pragma once

#include "core/auth/token_storage.h"

namespace kivo {

// Keeps the session in process memory only: nothing touches the disk, so every start begins
// without a session until pairing stores one.
class InMemoryTokenStorage final : public TokenStorage {
public:
  InMemoryTokenStorage() = default;
  explicit InMemoryTokenStorage(std::optional<AuthCredentials> initial);

  QCoro::Task<std::optional<AuthCredentials>> read() override;
  QCoro::Task<void> write(AuthCredentials credentials) override;
  QCoro::Task<void> clear() override;
  [[nodiscard]] bool isPersistent() const override { return false; }

private:
  std::optional<AuthCredentials> m_credentials;
};

}  // namespace kivo
