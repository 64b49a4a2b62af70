#pragma once

#include "core/errors/error_code.h"
#include "core/errors/kivo_error.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kivo {

// The one error model of the client: raised for server error answers and by local
// checks that should read like them ("local_db", "local_fts", "req_local_auth").
class KivoApiException final : public KivoError {
public:
  KivoApiException(ErrorCode code, int status, QString message, QString requestId, bool retryable,
                   std::optional<nlohmann::ordered_json> details = std::nullopt);

  // The exception for an error answer whose body decoded to the JSON object `body`. The
  // standard shape {"error": {code, message, request_id, retryable, details}} gives the
  // server's values (each key may be missing or mistyped and then takes its default);
  // an object without an `error` object gives `unknown` with the contract message,
  // retryable for 5xx. Never throws; the API client hands it bodies whose nesting depth it
  // has already bounded (the details object is copied).
  [[nodiscard]] static KivoApiException fromJson(const nlohmann::ordered_json& body, int status);

  [[nodiscard]] ErrorCode code() const noexcept { return m_code; }
  [[nodiscard]] int status() const noexcept { return m_status; }
  [[nodiscard]] const QString& message() const noexcept { return m_message; }
  [[nodiscard]] const QString& requestId() const noexcept { return m_requestId; }
  [[nodiscard]] bool retryable() const noexcept { return m_retryable; }
  // A JSON object, or none.
  [[nodiscard]] const std::optional<nlohmann::ordered_json>& details() const noexcept {
    return m_details;
  }

private:
  ErrorCode m_code;
  int m_status;
  QString m_message;
  QString m_requestId;
  bool m_retryable;
  std::optional<nlohmann::ordered_json> m_details;
};

}  // namespace kivo
