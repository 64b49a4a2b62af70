/*
 * Pairs a device without a window: it opens a session with a PKCE challenge, announces the pairing
 * URI, then polls with the matching verifier until the session is claimed or ends. Expired and
 * consumed sessions end in StateError, while unrelated API errors pass through unchanged.
 */
#include "headless_pairing.h"

#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/models/pairing_models.h"
#include "core/network/kivo_api_client.h"
#include "features/pairing/pkce_pairing_service.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <optional>

namespace kivo::cli {

namespace {

const QString kExpired =
    QStringLiteral("Sesi QR Kedaluwarsa: buat kode QR baru untuk menghubungkan perangkat.");
const QString kConsumed = QStringLiteral(
    "Sesi QR Sudah Pernah Digunakan: buat kode QR baru untuk menghubungkan perangkat.");

bool isExpiry(const KivoApiException& error) {
  return error.code() == ErrorCode::pairingExpired || error.code() == ErrorCode::qrSessionExpired ||
         error.status() == 410;
}

bool wasConsumed(const KivoApiException& error) {
  // Missing or oddly shaped details count as not consumed, so the caller falls back to the expired
  // message.
  if (!error.details() || !error.details()->is_object()) return false;
  const auto it = error.details()->find("session_status");
  if (it == error.details()->end() || !it->is_string()) return false;
  return QString::fromStdString(it->get<std::string>()).trimmed().toUpper() ==
         QLatin1String("CONSUMED");
}

}  // namespace

QCoro::Task<AuthSessionResponse> pairWithoutWindow(
    std::shared_ptr<KivoApiClient> api, std::function<void(const QString& pairingUri)> announce,
    std::chrono::milliseconds pollInterval) {
  const PkcePairingService pairing;
  const PkcePairingPair pair = pairing.generatePkcePair();
  const QString challenge = pair.codeChallenge;
  const QrPairingSessionResponse session = co_await api->createQrPairingSession(challenge);
  announce(session.buildQrUri(pair.codeChallenge));

  // A zero or negative lifetime would make the first check in the loop throw at once, hence the
  // default.
  const qint64 ttlSec =
      session.ttlSec > 0 ? session.ttlSec : QrPairingSessionResponse::kDefaultTtlSec;
  // Started after announce returns, so time spent in that callback does not count against the
  // lifetime.
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // Sleeping comes before the lifetime check: with ttlSec 60, the first wake-up at or past 60000
    // ms throws instead of polling again.
    co_await QCoro::sleepFor(pollInterval);
    // The session's lifetime runs out locally too, without asking the server.
    if (clock.elapsed() >= ttlSec * 1000) throw StateError(kExpired);

    std::optional<QrPairingPollResponse> poll;
    std::optional<KivoApiException> refused;
    const QString verifier = pair.codeVerifier;
    const QString sessionId = session.sessionId;
    try {
      poll = co_await api->pollQrPairingSession(verifier, sessionId);
    } catch (const KivoApiException& error) {
      if (!isExpiry(error)) throw;
      refused = error;
    }
    // An HTTP 410 whose session_status is "consumed" in any letter case reports kConsumed; other
    // expiry errors report kExpired.
    if (refused) throw StateError(wasConsumed(*refused) ? kConsumed : kExpired);

    switch (poll->status) {
      case QrPairingStatus::pending:
        // Continues the outer for loop, so the next poll waits a full interval again.
        continue;
      case QrPairingStatus::expired:
        throw StateError(kExpired);
      case QrPairingStatus::consumed:
        throw StateError(kConsumed);
      case QrPairingStatus::claimed:
        if (!poll->authSession) {
          throw StateError(QStringLiteral(
              "The pairing session was claimed, but the server sent no session for this "
              "device."));
        }
        co_return *poll->authSession;
    }
  }
}

}  // namespace kivo::cli
