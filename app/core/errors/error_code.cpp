/*
 * Converts between error codes and the names they carry on the wire. One compile-time table serves
 * both directions: a row's position equals its enumerator's number, so going from code to name is
 * a direct index, while going from name to code scans the rows. The build stops if table and enum
 * fall out of step. The list of all codes is derived from the same table.
 */
#include "core/errors/error_code.h"

namespace kivo::error_code {

namespace {

struct Entry {
  ErrorCode code;
  const char* wire;
};

constexpr std::array<Entry, kCount> kEntries{{
    {ErrorCode::byokDenied, "BYOK_DENIED"},
    {ErrorCode::proAccessDenied, "PRO_ACCESS_DENIED"},
    {ErrorCode::officeFreeTierForbidden, "OFFICE_FREE_TIER_FORBIDDEN"},
    {ErrorCode::selfElevationForbidden, "SELF_ELEVATION_FORBIDDEN"},
    {ErrorCode::tenantMismatch, "TENANT_MISMATCH"},
    {ErrorCode::tokenRevoked, "TOKEN_REVOKED"},
    {ErrorCode::qrSecretMismatch, "QR_SECRET_MISMATCH"},
    {ErrorCode::qrSessionExpired, "QR_SESSION_EXPIRED"},
    {ErrorCode::pairingExpired, "PAIRING_EXPIRED"},
    {ErrorCode::pkceVerifyFailed, "PKCE_VERIFY_FAILED"},
    {ErrorCode::rateLimited, "RATE_LIMITED"},
    {ErrorCode::quotaExceeded, "QUOTA_EXCEEDED"},
    {ErrorCode::testKeyRateLimited, "TEST_KEY_RATE_LIMITED"},
    {ErrorCode::d1WriteLimit, "D1_WRITE_LIMIT"},
    {ErrorCode::r2StoragePressure, "R2_STORAGE_PRESSURE"},
    {ErrorCode::fileExpired, "FILE_EXPIRED"},
    {ErrorCode::idempotencyConflict, "IDEMPOTENCY_CONFLICT"},
    {ErrorCode::duplicateSourceChecksum, "DUPLICATE_SOURCE_CHECKSUM"},
    {ErrorCode::ssrfHostForbidden, "SSRF_HOST_FORBIDDEN"},
    {ErrorCode::ftsSyntaxInvalid, "FTS_SYNTAX_INVALID"},
    {ErrorCode::errGwsNotConnected, "ERR_GWS_NOT_CONNECTED"},
    {ErrorCode::errGwsUpstreamFailure, "ERR_GWS_UPSTREAM_FAILURE"},
    {ErrorCode::unauthorized, "UNAUTHORIZED"},
    {ErrorCode::badRequest, "BAD_REQUEST"},
    {ErrorCode::aiUpstreamError, "AI_UPSTREAM_ERROR"},
    {ErrorCode::unknown, "UNKNOWN"},
}};

// Catches a swapped row and also a forgotten one: the array has a fixed size, so a missing last
// row leaves slot 25 zero-filled, its code reads as 0, and 0 != 25 fails the assertion below.
constexpr bool entriesInDeclarationOrder() {
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (static_cast<std::size_t>(kEntries[i].code) != i) return false;
  }
  return true;
}
static_assert(entriesInDeclarationOrder(), "wire-name table must follow the enum order");

}  // namespace

// Built on the first call and shared afterwards, so the returned reference stays valid for later
// use.
const std::array<ErrorCode, kCount>& values() {
  static const std::array<ErrorCode, kCount> all = [] {
    std::array<ErrorCode, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) out[i] = kEntries[i].code;
    return out;
  }();
  return all;
}

// Expects a declared enumerator, because its number is the index: tokenRevoked is 5 and reads row
// 5, "TOKEN_REVOKED".
QString wireName(ErrorCode code) {
  return QString::fromLatin1(kEntries[static_cast<std::size_t>(code)].wire);
}

ErrorCode fromWireName(const std::optional<QString>& wire) {
  if (!wire || wire->isEmpty()) return ErrorCode::unknown;
  for (const Entry& e : kEntries) {
    if (*wire == QLatin1String(e.wire)) return e.code;
  }
  return ErrorCode::unknown;
}

}  // namespace kivo::error_code
