#include "features/pairing/mobile_qr_scanner_sheet_state.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/network/kivo_api_client.h"

#include <QLoggingCategory>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcPairingSheet, "kivo.pairing.sheet")

const QString kConsumedText = QStringLiteral(
    "Sesi QR sudah pernah digunakan (consumed). Buat kode QR baru untuk menghubungkan perangkat "
    "lain.");
const QString kExpiredText =
    QStringLiteral("Sesi QR telah kedaluwarsa (expired). Batas waktu 120 detik telah habis.");

// Either error code or a bare HTTP 410 (Gone) counts, so an expired session is recognised even
// when the code is a different one.
bool isExpiry(const KivoApiException& e) {
  return e.code() == ErrorCode::qrSessionExpired || e.code() == ErrorCode::pairingExpired ||
         e.status() == 410;
}

// Gives an empty string when the details are absent, not an object, or lack a string
// "session_status". Trimming and upper-casing let " consumed " match "CONSUMED".
QString sessionStatusOf(const KivoApiException& e) {
  const auto& details = e.details();
  if (!details || !details->is_object()) return {};
  const auto it = details->find("session_status");
  if (it == details->end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).trimmed().toUpper();
}

}  // namespace

MobileQrScannerSheetState::MobileQrScannerSheetState(std::shared_ptr<KivoApiClient> api,
                                                     QString workspaceId, QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_workspaceId(std::move(workspaceId)) {}

void MobileQrScannerSheetState::setConfirmed(bool confirmed) {
  if (confirmed == m_confirmed) return;
  m_confirmed = confirmed;
  emit changed();
}

void MobileQrScannerSheetState::_tryParsePayload(const QString& text) {
  m_errorMessage.reset();
  m_sessionInfo.reset();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    m_parsedUri.reset();
    m_errorMessage = QStringLiteral("Silakan masukkan teks atau tautan QR.");
    emit changed();
    return;
  }
  try {
    m_parsedUri = _pairingService.parseQrPairingUri(trimmed);
  } catch (const FormatException& e) {
    m_parsedUri.reset();
    m_errorMessage = e.message();
  } catch (...) {
    m_parsedUri.reset();
    qCInfo(lcPairingSheet).noquote()
        << "pairing payload not read:" << errorText(std::current_exception());
    m_errorMessage = QStringLiteral("Format QR tidak valid: ") +
                     describeFailure(std::current_exception()).message;
  }
  emit changed();
  if (m_parsedUri) spawn(_fetchSessionInfo(m_parsedUri->sessionId), this);
}

// Takes the id by value: m_parsedUri may be replaced while the request is pending, and a reference
// into it would dangle.
QCoro::Task<void> MobileQrScannerSheetState::_fetchSessionInfo(QString sessionId) {
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  // A newer payload replaced the one this answer is about.
  const auto stillCurrent = [&] {
    // The guard comes first, so the && stops before reading members of a destroyed object.
    return guard.isAlive() && m_parsedUri && m_parsedUri->sessionId == sessionId;
  };
  try {
    QCoro::Task<QrPairingSessionInfoResponse> request = api->getQrPairingSessionInfo(sessionId);
    QrPairingSessionInfoResponse info = co_await request;
    if (!stillCurrent()) co_return;
    m_sessionInfo = std::move(info);
    emit changed();
  } catch (const KivoApiException& e) {
    // Other API errors stay silent, since the details are optional and the URI can still be
    // claimed.
    if (!stillCurrent() || !isExpiry(e)) co_return;
    m_errorMessage = sessionStatusOf(e) == QLatin1String("CONSUMED") ? kConsumedText : kExpiredText;
    emit changed();
  } catch (...) {
    // Best effort: without the details the sheet just leaves out the desktop row.
    qCDebug(lcPairingSheet) << "pairing session details unavailable:"
                            << errorText(std::current_exception());
  }
}

QCoro::Task<void> MobileQrScannerSheetState::_claimSession() {
  if (!canClaim()) co_return;
  const LifetimeGuard guard(this);
  const std::shared_ptr<KivoApiClient> api = m_api;
  const ParsedQrPairingUri uri = *m_parsedUri;
  m_claiming = true;
  m_errorMessage.reset();
  emit changed();
  try {
    QCoro::Task<ClaimQrPairingSessionResponse> request =
        api->claimQrPairingSession(uri.codeChallenge, uri.sessionId, m_workspaceId);
    (void)co_await request;
    if (guard.isGone()) co_return;
    m_claiming = false;
    m_claimed = true;
    qCInfo(lcPairingSheet) << "pairing session claimed for workspace" << m_workspaceId;
  } catch (const KivoApiException&) {
    if (guard.isGone()) co_return;
    m_claiming = false;
    // The server's own words, or its code's explanation when it gave none.
    m_errorMessage = describeFailure(std::current_exception()).message;
  } catch (...) {
    if (guard.isGone()) co_return;
    m_claiming = false;
    qCInfo(lcPairingSheet).noquote()
        << "pairing claim failed:" << errorText(std::current_exception());
    m_errorMessage = QStringLiteral("Gagal memproses klaim pairing: ") +
                     describeFailure(std::current_exception()).message;
  }
  emit changed();
}

}  // namespace kivo
