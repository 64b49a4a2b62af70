#include "core/auth/in_memory_token_storage.h"

namespace kivo {

InMemoryTokenStorage::InMemoryTokenStorage(std::optional<AuthCredentials> initial)
    : m_credentials(std::move(initial)) {}

QCoro::Task<std::optional<AuthCredentials>> InMemoryTokenStorage::read() {
  // A prvalue copy: QCoro 0.8's return_value moves from any non-const lvalue it is given,
  // which would empty the stored session on every read.
  co_return std::optional<AuthCredentials>(m_credentials);
}

QCoro::Task<void> InMemoryTokenStorage::write(AuthCredentials credentials) {
  m_credentials = std::move(credentials);
  co_return;
}

QCoro::Task<void> InMemoryTokenStorage::clear() {
  m_credentials.reset();
  co_return;
}

}  // namespace kivo
