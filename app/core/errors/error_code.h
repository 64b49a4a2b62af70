#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kivo {

// Machine-readable kinds of failure, in declaration order; each has a wire name.
enum class ErrorCode {
  byokDenied,
  proAccessDenied,
  officeFreeTierForbidden,
  selfElevationForbidden,
  tenantMismatch,
  tokenRevoked,
  qrSecretMismatch,
  qrSessionExpired,
  pairingExpired,
  pkceVerifyFailed,
  rateLimited,
  quotaExceeded,
  testKeyRateLimited,
  d1WriteLimit,
  r2StoragePressure,
  fileExpired,
  idempotencyConflict,
  duplicateSourceChecksum,
  ssrfHostForbidden,
  ftsSyntaxInvalid,
  errGwsNotConnected,
  errGwsUpstreamFailure,
  unauthorized,
  badRequest,
  aiUpstreamError,
  unknown,
};

namespace error_code {

inline constexpr std::size_t kCount = 26;

[[nodiscard]] const std::array<ErrorCode, kCount>& values();
[[nodiscard]] QString wireName(ErrorCode code);
// Empty, absent or unknown text gives `unknown`; matching is exact and case-sensitive.
[[nodiscard]] ErrorCode fromWireName(const std::optional<QString>& wire);

}  // namespace error_code
}  // namespace kivo
