#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

class QRegularExpression;

// Device pairing in the shape of PKCE with S256 (RFC 7636): the desktop keeps a random code
// verifier and shows only its challenge inside a pairing URI; the signed-in phone claims the
// session with that challenge and the desktop collects its tokens by proving the verifier.
namespace kivo {

// The desktop's secret and its challenge. There is deliberately no text form: the verifier
// must never reach a log, a screen or a crash report.
struct PkcePairingPair {
  QString codeVerifier;
  QString codeChallenge;
  std::optional<QString> state;

  bool operator==(const PkcePairingPair&) const = default;
};

[[nodiscard]] size_t qHash(const PkcePairingPair& pair, size_t seed = 0) noexcept;

// The validated content of a pairing URI ("kivo://pair?sid=…&cc=…[&st=…]").
struct ParsedQrPairingUri {
  QString sessionId;
  QString codeChallenge;
  // Absent when the URI has no `st` or an empty one.
  std::optional<QString> state;

  // "ParsedQrPairingUri(sessionId: S, codeChallenge: C, state: T)", T being null when absent.
  [[nodiscard]] QString toString() const;

  bool operator==(const ParsedQrPairingUri&) const = default;
};

[[nodiscard]] size_t qHash(const ParsedQrPairingUri& uri, size_t seed = 0) noexcept;

// Stateless: every screen keeps its own constant instance.
class PkcePairingService final {
public:
  static constexpr int kVerifierBytes = 32;
  // Base64url of 32 bytes without padding.
  static constexpr int kEncodedLength = 43;
  static constexpr int kMaxSessionIdLength = 64;
  static constexpr int kMaxStateLength = 128;

  // 32 bytes from the system's secure random source, base64url without "=".
  [[nodiscard]] QString generateCodeVerifier() const;
  // S256: base64url (without "=") of the SHA-256 of the verifier's UTF-8 bytes.
  [[nodiscard]] QString computeCodeChallenge(const QString& codeVerifier) const;
  // A fresh verifier and its challenge, without state.
  [[nodiscard]] PkcePairingPair generatePkcePair() const;

  // Validates a pasted or scanned pairing URI. Throws FormatException with the message the
  // phone shows, checking in order: scheme and host, presence of sid and cc, the form of cc,
  // of sid, then of st.
  [[nodiscard]] ParsedQrPairingUri parseQrPairingUri(const QString& raw) const;

private:
  // One or more characters of the RFC 4648 §5 alphabet and nothing else.
  [[nodiscard]] static const QRegularExpression& _base64UrlPattern();
  [[nodiscard]] static const QRegularExpression& _sessionIdPattern();
};

}  // namespace kivo
