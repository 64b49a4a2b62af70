// The pairing URI arrives from a QR code or from text a person pasted: parsing anything must
// give a record or a FormatException, and a parsed record must come back unchanged when the
// desktop's own URI builder writes it out again.
#include "core/errors/kivo_error.h"
#include "core/models/pairing_models.h"
#include "features/pairing/pkce_pairing_service.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const kivo::PkcePairingService service;
  kivo::ParsedQrPairingUri parsed;
  try {
    parsed = service.parseQrPairingUri(text);
  } catch (const kivo::FormatException&) {
    return 0;
  }
  kivo::QrPairingSessionResponse session;
  session.sessionId = parsed.sessionId;
  session.state = parsed.state;
  const QString rebuilt = session.buildQrUri(parsed.codeChallenge);
  if (!(service.parseQrPairingUri(rebuilt) == parsed)) {
    std::fprintf(stderr, "pairing URI round trip changed: %s\n", rebuilt.toUtf8().constData());
    std::abort();
  }
  return 0;
}
