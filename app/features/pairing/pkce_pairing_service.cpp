/*
 * Creates PKCE verifier and challenge pairs and turns a pairing URI into validated fields.
 * Generation runs from random bytes to base64url text, then hashes that text. Parsing splits the
 * still-encoded query, decodes single components and throws at the first rule broken, so a
 * returned result has passed every check. The only shared state is the compiled patterns, which
 * stay constant after first use.
 */
#include "features/pairing/pkce_pairing_service.h"

#include "core/errors/kivo_error.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace kivo {

namespace {

// Dropping the padding matters for the length check: 32 bytes encode to 44 characters including
// one "=", which leaves 43.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

const QString kSchemeHostMessage =
    QStringLiteral("URI pairing tidak valid: skema dan host harus kivo://pair");
const QString kMissingMessage =
    QStringLiteral("URI pairing tidak valid: parameter \"sid\" dan \"cc\" wajib ada.");
const QString kChallengeMessage = QStringLiteral(
    "URI pairing tidak valid: \"cc\" wajib code_challenge S256 base64url 43 karakter.");
const QString kSessionIdMessage =
    QStringLiteral("URI pairing tidak valid: \"sid\" wajib base64url <= 64 karakter.");
const QString kStateMessage =
    QStringLiteral("URI pairing tidak valid: \"st\" wajib base64url <= 128 karakter.");

// One query component as form-style decoding reads it: "+" is a space, then percent-escapes.
QString decodeQueryComponent(QByteArray encoded) {
  // Must come before percent-decoding; otherwise an escaped plus, "%2B", would first become "+"
  // and then wrongly a space.
  encoded.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

// The first value of `key` in an encoded query, trimmed; none when the key is absent. A key
// without "=" has the empty value.
std::optional<QString> queryValue(const QByteArray& encodedQuery, const QString& key) {
  for (const QByteArray& item : encodedQuery.split('&')) {
    const qsizetype eq = item.indexOf('=');
    const QByteArray name = eq < 0 ? item : item.left(eq);
    if (decodeQueryComponent(name) != key) continue;
    // The first match wins even when its value is empty, so a later duplicate key is never
    // consulted.
    return eq < 0 ? QString() : decodeQueryComponent(item.mid(eq + 1)).trimmed();
  }
  return std::nullopt;
}

}  // namespace

size_t qHash(const PkcePairingPair& pair, size_t seed) noexcept {
  // Presence is hashed separately because equality tells an absent state from an empty one, while
  // value_or maps both to the same string.
  return qHashMulti(seed, pair.codeVerifier, pair.codeChallenge, pair.state.has_value(),
                    pair.state.value_or(QString()));
}

QString ParsedQrPairingUri::toString() const {
  return QStringLiteral("ParsedQrPairingUri(sessionId: ") + sessionId +
         QStringLiteral(", codeChallenge: ") + codeChallenge + QStringLiteral(", state: ") +
         state.value_or(QStringLiteral("null")) + QLatin1Char(')');
}

size_t qHash(const ParsedQrPairingUri& uri, size_t seed) noexcept {
  return qHashMulti(seed, uri.sessionId, uri.codeChallenge, uri.state.has_value(),
                    uri.state.value_or(QString()));
}

const QRegularExpression& PkcePairingService::_base64UrlPattern() {
  // Built once, on first call. The anchoring covers the whole subject, so a trailing newline is
  // rejected too, which a plain "$" would let through.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
  return pattern;
}

const QRegularExpression& PkcePairingService::_sessionIdPattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
  return pattern;
}

QString PkcePairingService::generateCodeVerifier() const {
  std::array<quint32, kVerifierBytes / sizeof(quint32)> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  // This constructor copies the words, so the secret then sits in two buffers and both are
  // overwritten below.
  QByteArray bytes(reinterpret_cast<const char*>(words.data()), kVerifierBytes);
  QString verifier = QString::fromLatin1(bytes.toBase64(kBase64Url));
  // The raw secret bytes are not needed once encoded.
  bytes.fill('\0');
  words.fill(0);
  return verifier;
}

QString PkcePairingService::computeCodeChallenge(const QString& codeVerifier) const {
  // The hash covers the 43-character text, not the 32 bytes it encodes; a peer that decoded the
  // verifier first would get a different challenge.
  const QByteArray digest =
      QCryptographicHash::hash(codeVerifier.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(kBase64Url));
}

PkcePairingPair PkcePairingService::generatePkcePair() const {
  PkcePairingPair pair;
  pair.codeVerifier = generateCodeVerifier();
  pair.codeChallenge = computeCodeChallenge(pair.codeVerifier);
  return pair;
}

ParsedQrPairingUri PkcePairingService::parseQrPairingUri(const QString& raw) const {
  const QUrl url(raw.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("kivo") ||
      url.host().toLower() != QLatin1String("pair")) {
    throw FormatException(kSchemeHostMessage);
  }

  // Kept encoded until after the split, so an escaped "&" or "=" inside a value cannot act as a
  // separator. The encoded form is pure ASCII, so Latin-1 loses nothing.
  const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
  const std::optional<QString> sid = queryValue(query, QStringLiteral("sid"));
  const std::optional<QString> cc = queryValue(query, QStringLiteral("cc"));
  if (!sid || sid->isEmpty() || !cc || cc->isEmpty()) throw FormatException(kMissingMessage);

  if (cc->size() != kEncodedLength || !_base64UrlPattern().match(*cc).hasMatch()) {
    throw FormatException(kChallengeMessage);
  }
  // The pattern has no upper bound, so the length is tested separately: 64 characters pass, 65
  // throw.
  if (sid->size() > kMaxSessionIdLength || !_sessionIdPattern().match(*sid).hasMatch()) {
    throw FormatException(kSessionIdMessage);
  }

  std::optional<QString> st = queryValue(query, QStringLiteral("st"));
  // An empty "st" counts as absent and must be reset before the pattern check, which needs at
  // least one character and would reject it.
  if (st && st->isEmpty()) st.reset();
  if (st && (st->size() > kMaxStateLength || !_base64UrlPattern().match(*st).hasMatch())) {
    throw FormatException(kStateMessage);
  }

  return ParsedQrPairingUri{*sid, *cc, st};
}

}  // namespace kivo
