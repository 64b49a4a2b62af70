/*
 * Turns pairing records into JSON request bodies and reads server answers back into structs,
 * throwing when a required key is missing or mistyped. Status text is mapped leniently, with
 * unknown words read as pending. A successful poll answer enters through fromAnswer, which first
 * looks for a failure carried in the body and raises it as an exception, then hands what is left
 * to fromJson. An exception already raised by a poll goes through mapPollError, which singles out
 * sessions that were already used. The functions share only constant tables and strings, so they
 * need no set-up order among themselves.
 */
#include "core/models/pairing_models.h"

#include "core/errors/kivo_error.h"

#include <QDateTime>
#include <QLatin1String>

namespace kivo {

namespace {

using wire::Json;

// Indexed by the numeric value of QrPairingStatus, so the order here must follow the enum.
// wireName and fromWireName both rely on it.
constexpr std::array<const char*, qr_pairing_status::kCount> kStatusNames{"PENDING", "CLAIMED",
                                                                          "CONSUMED", "EXPIRED"};

// Must stay upper-case: it is compared with text that normalised() has already upper-cased.
const QString kConsumed = QStringLiteral("CONSUMED");
const QString kExpired = QStringLiteral("EXPIRED");
const QString kQrSessionExpired = QStringLiteral("QR_SESSION_EXPIRED");
const QString kPairingExpired = QStringLiteral("PAIRING_EXPIRED");
const QString kQrSecretMismatch = QStringLiteral("QR_SECRET_MISMATCH");
const QString kPkceVerifyFailed = QStringLiteral("PKCE_VERIFY_FAILED");

// A missing value and a blank one both come out as an empty string, so callers need no separate
// null check.
QString normalised(const std::optional<QString>& text) {
  return text ? text->trimmed().toUpper() : QString();
}

// RFC 3986 unreserved characters pass; a space becomes "+", every other byte of the UTF-8
// form is percent-encoded.
QString encodeQueryComponent(const QString& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString out;
  for (const char byte : value.toUtf8()) {
    // Bytes of 0x80 and above may be negative as plain char, and the shift below would then give a
    // negative index into kHex.
    const auto c = static_cast<unsigned char>(byte);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += QLatin1Char(static_cast<char>(c));
    } else if (c == ' ') {
      out += QLatin1Char('+');
    } else {
      out += QLatin1Char('%');
      // The high four bits come first, then the low four. For example "é" is the UTF-8 bytes C3 A9
      // and becomes "%C3%A9".
      out += QLatin1Char(kHex[c >> 4]);
      out += QLatin1Char(kHex[c & 0x0F]);
    }
  }
  return out;
}

// `session_status` of an error's details, when the details are an object holding a string.
std::optional<QString> sessionStatusIn(const Json* details) {
  if (!details || !details->is_object()) return std::nullopt;
  const auto it = details->find("session_status");
  if (it == details->end() || !it->is_string()) return std::nullopt;
  return wire::toQString(it->get_ref<const std::string&>());
}

// details points into the answer that was parsed and owns nothing, so the answer must outlive this
// struct.
struct PollAnswerError {
  std::optional<QString> rawCode;
  const Json* details = nullptr;
};

// Accepts both shapes of `error`. An absent or null `error` leaves both fields empty, which means
// no failure was reported there; a number, boolean or list throws.
PollAnswerError pollAnswerError(const Json& answer) {
  PollAnswerError out;
  const auto it = answer.find("error");
  if (it == answer.end() || it->is_null()) return out;
  if (it->is_object()) {
    out.rawCode = wire::optString(*it, "code");
    if (const auto details = it->find("details"); details != it->end()) out.details = &*details;
  } else if (it->is_string()) {
    out.rawCode = wire::toQString(it->get_ref<const std::string&>());
  } else {
    throw WireTypeError(QStringLiteral("error"), QStringLiteral("string or object"));
  }
  return out;
}

}  // namespace

namespace qr_pairing_status {

const std::array<QrPairingStatus, kCount>& values() {
  // Built once on the first call, so the returned reference stays valid for later callers.
  static const std::array<QrPairingStatus, kCount> all{
      QrPairingStatus::pending, QrPairingStatus::claimed, QrPairingStatus::consumed,
      QrPairingStatus::expired};
  return all;
}

QString wireName(QrPairingStatus status) {
  return QString::fromLatin1(kStatusNames[static_cast<std::size_t>(status)]);
}

QrPairingStatus fromWireName(const std::optional<QString>& wire) {
  const QString text = normalised(wire);
  // Tested before the table because this alias has no entry there and would otherwise fall through
  // to pending.
  if (text == QLatin1String("APPROVED")) return QrPairingStatus::claimed;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (text == QLatin1String(kStatusNames[i])) return static_cast<QrPairingStatus>(i);
  }
  return QrPairingStatus::pending;
}

}  // namespace qr_pairing_status

Json CreateQrPairingSessionRequest::toJson() const {
  Json body = Json::object();
  body["code_challenge"] = wire::toStd(codeChallenge);
  body["code_challenge_method"] = wire::toStd(codeChallengeMethod);
  body["desktop_device_name"] = wire::toStd(desktopDeviceName);
  body["platform"] = wire::toStd(platform);
  return body;
}

QrPairingSessionResponse QrPairingSessionResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "pairing_session");
  QrPairingSessionResponse r;
  r.sessionId = wire::requireString(json, "session_id");
  r.ttlSec = wire::optInt(json, "ttl_sec").value_or(kDefaultTtlSec);
  (void)wire::requireString(json, "expires_at");
  r.state = wire::optString(json, "state");
  return r;
}

QString QrPairingSessionResponse::buildQrUri(const QString& codeChallenge) const {
  // The session id and challenge are encoded separately so that a "&" or "=" inside them cannot
  // split the query. An id of "a b/c" gives "sid=a+b%2Fc".
  QString uri = QStringLiteral("kivo://pair?sid=") + encodeQueryComponent(sessionId) +
                QStringLiteral("&cc=") + encodeQueryComponent(codeChallenge);
  if (state && !state->isEmpty()) uri += QStringLiteral("&st=") + encodeQueryComponent(*state);
  return uri;
}

Json PollQrPairingSessionRequest::toJson() const {
  Json body = Json::object();
  body["session_id"] = wire::toStd(sessionId);
  body["code_verifier"] = wire::toStd(codeVerifier);
  return body;
}

QrPairingPollResponse QrPairingPollResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "pairing_poll");
  QrPairingPollResponse r;
  r.status = qr_pairing_status::fromWireName(wire::optString(json, "status"));
  (void)wire::optString(json, "session_id");
  (void)wire::optString(json, "desktop_device_name");
  // A nested session is read whatever the status is, while the flat form counts only for a claimed
  // one. A claimed answer with neither form leaves authSession empty, so the status alone does not
  // prove that a session arrived.
  if (const Json* nested = wire::optObject(json, "auth_session")) {
    r.authSession = AuthSessionResponse::fromJson(*nested);
  } else if (r.status == QrPairingStatus::claimed) {
    const auto token = json.find("access_token");
    if (token != json.end() && token->is_string())
      r.authSession = AuthSessionResponse::fromJson(json);
  }
  return r;
}

QrPairingPollResponse QrPairingPollResponse::fromAnswer(const Json& answer) {
  wire::requireObjectValue(answer, "pairing_poll");
  const PollAnswerError error = pollAnswerError(answer);
  const std::optional<QString> statusText = wire::optString(answer, "status");
  const std::optional<QString> detailStatus = sessionStatusIn(error.details);
  // The status inside the error details wins over the top-level one, since the latter may hold an
  // error code instead of a session state.
  const QString sessionStatus = normalised(detailStatus ? detailStatus : statusText);
  // A failure code may sit in `error` or in `status`. The match is exact, without the trimming and
  // upper-casing used for session states, so a bare "EXPIRED" status matches no code and reaches
  // fromJson as an ordinary status.
  const auto either = [&](const QString& code) {
    return error.rawCode == code || statusText == code;
  };

  if (either(kPairingExpired) || either(kQrSessionExpired)) {
    // If both expiry codes appear, QR_SESSION_EXPIRED wins.
    const bool qrExpired = either(kQrSessionExpired);
    const bool consumed = sessionStatus == kConsumed;
    Json details = Json::object();
    details["raw_code"] = wire::toStd(qrExpired ? kQrSessionExpired : kPairingExpired);
    // Any state other than CONSUMED is reported as EXPIRED. For example, code PAIRING_EXPIRED with
    // details status " consumed " throws pairingExpired with session_status "CONSUMED", while the
    // same code without a status gives "EXPIRED".
    details["session_status"] = wire::toStd(consumed ? kConsumed : kExpired);
    throw KivoApiException(
        qrExpired ? ErrorCode::qrSessionExpired : ErrorCode::pairingExpired, 410,
        consumed ? QStringLiteral("Sesi pairing QR sudah pernah digunakan.")
                 : QStringLiteral("Sesi pairing QR telah kedaluwarsa."),
        wire::optString(answer, "request_id").value_or(QStringLiteral("req_poll_expired")), false,
        std::move(details));
  }
  // Reached only when no expiry code was found, so an expired session takes precedence over a
  // verifier mismatch.
  if (either(kPkceVerifyFailed) || either(kQrSecretMismatch)) {
    const bool secretMismatch = either(kQrSecretMismatch);
    Json details = Json::object();
    details["raw_code"] = wire::toStd(secretMismatch ? kQrSecretMismatch : kPkceVerifyFailed);
    throw KivoApiException(
        secretMismatch ? ErrorCode::qrSecretMismatch : ErrorCode::pkceVerifyFailed, 403,
        QStringLiteral("Verifikasi PKCE S256 tidak cocok."),
        wire::optString(answer, "request_id").value_or(QStringLiteral("req_poll_mismatch")), false,
        std::move(details));
  }
  return fromJson(answer);
}

KivoApiException QrPairingPollResponse::mapPollError(const KivoApiException& caught) {
  const auto& details = caught.details();
  const QString sessionStatus = normalised(sessionStatusIn(details ? &*details : nullptr));
  // Status 410 also counts as expiry, which covers answers whose error code is neither of the two.
  const bool expiry = caught.code() == ErrorCode::qrSessionExpired ||
                      caught.code() == ErrorCode::pairingExpired || caught.status() == 410;
  if (!expiry || sessionStatus != kConsumed) return caught;
  // Works on a copy so that other detail keys, such as raw_code, survive; only session_status is
  // rewritten, in its normalised form.
  Json merged = details && details->is_object() ? *details : Json::object();
  merged["session_status"] = wire::toStd(kConsumed);
  return KivoApiException(ErrorCode::qrSessionExpired, 410,
                          QStringLiteral("Sesi pairing QR sudah pernah digunakan."),
                          caught.requestId(), false, std::move(merged));
}

QrPairingSessionInfoResponse QrPairingSessionInfoResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "pairing_session_info");
  QrPairingSessionInfoResponse r;
  r.sessionId = wire::requireString(json, "session_id");
  // The default replaces a missing name only; an empty string from the server is kept.
  r.desktopDeviceName =
      wire::optString(json, "desktop_device_name").value_or(kDefaultDesktopDeviceName);
  r.platform = wire::optString(json, "platform").value_or(kDefaultPlatform);
  (void)qr_pairing_status::fromWireName(
      wire::optString(json, "status").value_or(QStringLiteral("PENDING")));
  const QString expiresAt = wire::requireString(json, "expires_at");
  // Parsed only to reject a malformed expiry. Whether the moment has already passed is not checked
  // here.
  if (!QDateTime::fromString(expiresAt, Qt::ISODateWithMs).isValid()) {
    throw FormatException(QStringLiteral("Invalid response: expires_at is not a date and time: ") +
                          expiresAt);
  }
  return r;
}

Json ClaimQrPairingSessionRequest::toJson() const {
  Json body = Json::object();
  body["session_id"] = wire::toStd(sessionId);
  body["workspace_id"] = wire::toStd(workspaceId);
  body["code_challenge"] = wire::toStd(codeChallenge);
  body["user_confirmed"] = userConfirmed;
  return body;
}

// The result has no fields, so success is simply the absence of an exception. An unknown status
// does not fail the claim, because it reads as pending.
ClaimQrPairingSessionResponse ClaimQrPairingSessionResponse::fromJson(const Json& json) {
  wire::requireObjectValue(json, "pairing_claim");
  (void)wire::requireString(json, "session_id");
  (void)qr_pairing_status::fromWireName(wire::optString(json, "status"));
  (void)wire::optString(json, "workspace_id");
  (void)wire::optString(json, "desktop_device_name");
  return {};
}

}  // namespace kivo
