#pragma once

#include "core/errors/kivo_api_exception.h"
#include "core/models/auth_session_response.h"
#include "core/models/wire_json.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// Records of device pairing: the desktop creates a pairing session and polls it, the phone
// looks the session up and claims it.
namespace kivo {

// The server-side state of a pairing session.
enum class QrPairingStatus { pending, claimed, consumed, expired };

namespace qr_pairing_status {
inline constexpr std::size_t kCount = 4;
[[nodiscard]] const std::array<QrPairingStatus, kCount>& values();
// "PENDING", "CLAIMED", "CONSUMED", "EXPIRED".
[[nodiscard]] QString wireName(QrPairingStatus status);
// Trimmed and upper-cased before matching; "APPROVED" (older servers) also means `claimed`.
// None, empty and any other text give `pending`, so an unexpected answer keeps polling.
[[nodiscard]] QrPairingStatus fromWireName(const std::optional<QString>& wire);
}  // namespace qr_pairing_status

// Body of POST /v1/pairing/qr-session.
struct CreateQrPairingSessionRequest {
  inline static const QString kChallengeMethod = QStringLiteral("S256");
  inline static const QString kDesktopDeviceName = QStringLiteral("Kivo AI Desktop/Web");
  inline static const QString kPlatform = QStringLiteral("macos");

  QString codeChallenge;
  QString codeChallengeMethod = kChallengeMethod;
  QString desktopDeviceName = kDesktopDeviceName;
  QString platform = kPlatform;

  // {code_challenge, code_challenge_method, desktop_device_name, platform}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const CreateQrPairingSessionRequest&) const = default;
};

// The pairing session the desktop created.
struct QrPairingSessionResponse {
  static constexpr qint64 kDefaultTtlSec = 120;

  QString sessionId;
  // As the server sent it (truncated); the screen treats 0 or less as the default.
  qint64 ttlSec = kDefaultTtlSec;
  std::optional<QString> state;

  // Required: session_id, expires_at (strings; the expiry is not kept). Optional: ttl_sec
  // (number, default 120), state.
  [[nodiscard]] static QrPairingSessionResponse fromJson(const wire::Json& json);

  // "kivo://pair?sid=<session>&cc=<challenge>", then "&st=<state>" when the server gave a
  // non-empty state. Values are encoded as query components: bytes outside the unreserved set
  // are percent-encoded and a space becomes "+", so base64url values pass unchanged.
  [[nodiscard]] QString buildQrUri(const QString& codeChallenge) const;

  bool operator==(const QrPairingSessionResponse&) const = default;
};

// Body of POST /v1/pairing/poll.
struct PollQrPairingSessionRequest {
  QString sessionId;
  QString codeVerifier;

  // {session_id, code_verifier}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const PollQrPairingSessionRequest&) const = default;
};

// One answer of the pairing poll.
struct QrPairingPollResponse {
  QrPairingStatus status = QrPairingStatus::pending;
  std::optional<AuthSessionResponse> authSession;

  // The status through qr_pairing_status::fromWireName (absent means `pending`); session_id
  // and desktop_device_name must be strings when present. The session is read from the
  // `auth_session` object when there is one, else, for a claimed session whose answer has a
  // string access_token, from the answer itself (the flat form of older servers).
  [[nodiscard]] static QrPairingPollResponse fromJson(const wire::Json& json);

  // A 2xx poll answer, which may still report a failure in its `error` (a code string, or an
  // object with `code` and `details`) or in its `status`. An expired or already used session
  // throws KivoApiException (qrSessionExpired or pairingExpired, 410, session_status
  // "CONSUMED" or "EXPIRED" in the details); a verifier that does not match throws
  // KivoApiException (qrSecretMismatch or pkceVerifyFailed, 403). Otherwise fromJson.
  [[nodiscard]] static QrPairingPollResponse fromAnswer(const wire::Json& answer);

  // The exception the poll raises for an error answer: an expiry whose details say the session
  // was CONSUMED becomes qrSessionExpired, 410, "Sesi pairing QR sudah pernah digunakan." with
  // the same request id and details; any other failure is returned unchanged.
  [[nodiscard]] static KivoApiException mapPollError(const KivoApiException& caught);

  bool operator==(const QrPairingPollResponse&) const = default;
};

// The public details of a pairing session, looked up by the phone before it claims it.
struct QrPairingSessionInfoResponse {
  inline static const QString kDefaultDesktopDeviceName = QStringLiteral("Desktop ZiveRA");
  inline static const QString kDefaultPlatform = QStringLiteral("macos");

  QString sessionId;
  QString desktopDeviceName = kDefaultDesktopDeviceName;
  QString platform = kDefaultPlatform;

  // Required: session_id and expires_at (strings); expires_at must be a date and time
  // (FormatException otherwise) and is not kept. Optional: desktop_device_name, platform,
  // status (read through qr_pairing_status, not kept).
  [[nodiscard]] static QrPairingSessionInfoResponse fromJson(const wire::Json& json);

  bool operator==(const QrPairingSessionInfoResponse&) const = default;
};

// Body of POST /v1/pairing/claim.
struct ClaimQrPairingSessionRequest {
  QString sessionId;
  QString workspaceId;
  QString codeChallenge;
  // The sheet only sends a claim after the user ticked the confirmation.
  bool userConfirmed = true;

  // {session_id, workspace_id, code_challenge, user_confirmed}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const ClaimQrPairingSessionRequest&) const = default;
};

// The claim answer is only checked: the desktop collects the session by polling.
struct ClaimQrPairingSessionResponse {
  // Required: session_id. Optional: status (read through qr_pairing_status), workspace_id,
  // desktop_device_name (strings).
  [[nodiscard]] static ClaimQrPairingSessionResponse fromJson(const wire::Json& json);

  bool operator==(const ClaimQrPairingSessionResponse&) const = default;
};

}  // namespace kivo
