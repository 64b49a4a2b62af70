// Error bodies come from the server, proxies and the object store alike: decoding any bytes
// under any status must give a well-formed KivoApiException, and a session answer must give a
// record or a WireTypeError, never a crash.
#include "core/errors/kivo_error.h"
#include "core/models/auth_models.h"
#include "core/network/json_body.h"
#include "core/network/kivo_api_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const kivo::KivoApiException& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.what());
  std::abort();
}

void checkDecoded(const kivo::KivoApiException& e, int status) {
  if (e.status() != status) fail("status changed", e);
  if (e.requestId().isEmpty() || e.message().isEmpty()) fail("empty request id or message", e);
  if (e.details() && (!e.details()->is_object() || e.details()->empty())) {
    fail("details neither none nor a non-empty object", e);
  }
  if (e.requestId() == QStringLiteral("req_http_%1").arg(status)) {
    if (e.code() != kivo::ErrorCode::unknown ||
        e.message() != QStringLiteral("HTTP %1 error from Worker.").arg(status) ||
        e.retryable() != (status == 429 || status >= 500)) {
      fail("inconsistent fallback", e);
    }
  }
  if (e.toString().isEmpty()) fail("no text form", e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Statuses 100..599 from the first two bytes; the rest is the body.
  const int status = 100 + ((data[0] << 8) | data[1]) % 500;
  const QByteArray body(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

  checkDecoded(kivo::KivoApiClient::_decodeHttpError(status, body), status);

  // The same gate every body passes in the client: JSON nesting beyond a sane depth is
  // refused before any record reader or copy sees it.
  const auto parsed = kivo::parseJsonBody(body);
  if (!parsed) return 0;
  const auto& json = *parsed;
  checkDecoded(kivo::KivoApiException::fromJson(json, status), status);
  try {
    const auto session = kivo::AuthSessionResponse::fromJson(json);
    const auto credentials = kivo::credentialsFromSession(session, QStringLiteral("ws_stored"));
    if (credentials.workspaceId.isEmpty()) std::abort();
  } catch (const kivo::WireTypeError&) {
    // A malformed session answer: the expected outcome for most inputs.
  }
  return 0;
}
