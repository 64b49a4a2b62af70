/*
 * Tests the PKCE side of pairing: deriving a challenge from a verifier, generating fresh pairs,
 * and parsing pairing URIs. Parsing is checked through outcome(), which turns both a result and a
 * format error into text, so one table can hold accepted and rejected input alike. Further tests
 * send a generated challenge through a built URI and back, and check that the value types compare
 * and hash by content. No network or widgets are involved.
 */
#include "features/pairing/pkce_pairing_service.h"
#include "core/errors/kivo_error.h"
#include "core/models/pairing_models.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QSet>

using namespace kivo;

namespace {

// The challenge RFC 7636 appendix B derives from its example verifier.
const QString kCc = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

// The parser reports one problem at a time. The rows in parse_data() fix the order: scheme and
// host, then missing parameters, then the format of cc, sid and st.
const QString kSchemeHost =
    QStringLiteral("URI pairing tidak valid: skema dan host harus kivo://pair");
const QString kMissing =
    QStringLiteral("URI pairing tidak valid: parameter \"sid\" dan \"cc\" wajib ada.");
const QString kBadCc = QStringLiteral(
    "URI pairing tidak valid: \"cc\" wajib code_challenge S256 base64url 43 karakter.");
const QString kBadSid =
    QStringLiteral("URI pairing tidak valid: \"sid\" wajib base64url <= 64 karakter.");
const QString kBadSt =
    QStringLiteral("URI pairing tidak valid: \"st\" wajib base64url <= 128 karakter.");

// An absent state is printed as the word null, hence the default for st.
QString parsed(const QString& sid, const QString& cc, const QString& st = QStringLiteral("null")) {
  return QStringLiteral("ParsedQrPairingUri(sessionId: %1, codeChallenge: %2, state: %3)")
      .arg(sid, cc, st);
}

// The parse result's text form, or the format error's message.
QString outcome(const QString& raw) {
  try {
    // Only FormatException is turned into text. An exception of another type escapes and fails the
    // test instead of passing as a message.
    return PkcePairingService().parseQrPairingUri(raw).toString();
  } catch (const FormatException& e) {
    return e.message();
  }
}

bool isBase64Url43(const QString& text) {
  // The pattern is anchored at both ends, so a longer text that merely contains 43 valid
  // characters does not match.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));
  return pattern.match(text).hasMatch();
}

}  // namespace

class PkcePairingServiceTest : public QObject {
  Q_OBJECT
private slots:
  void rfc7636AppendixB() {
    // A published example pair ties the result to the standard: the SHA-256 digest has 32 bytes,
    // which make 43 base64url characters without padding. Comparing the service only with itself
    // would not notice a wrong hash.
    QCOMPARE(PkcePairingService().computeCodeChallenge(
                 QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
             kCc);
  }

  void generatedPairsAreFreshBase64Url() {
    const PkcePairingService service;
    QSet<QString> verifiers;
    QSet<QChar> seen;
    for (int i = 0; i < 300; ++i) {
      const PkcePairingPair pair = service.generatePkcePair();
      QVERIFY2(isBase64Url43(pair.codeVerifier), qPrintable(QString::number(i)));
      QVERIFY(isBase64Url43(pair.codeChallenge));
      QCOMPARE(pair.codeChallenge, service.computeCodeChallenge(pair.codeVerifier));
      // A generated pair carries no state.
      QVERIFY(!pair.state);
      verifiers.insert(pair.codeVerifier);
      // 300 verifiers of 43 characters give 12,900 samples, so a symbol missing by mere chance is
      // practically ruled out.
      for (const QChar c : pair.codeVerifier) seen.insert(c);
    }
    QCOMPARE(verifiers.size(), 300);
    // Every byte value is reachable: all 64 symbols of the alphabet show up.
    QCOMPARE(seen.size(), 64);
  }

  void parse_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");
    const QString sid64(64, QLatin1Char('s'));
    const QString st128(128, QLatin1Char('t'));
    const QString ok = QStringLiteral("kivo://pair?sid=s_1&cc=") + kCc;

    QTest::newRow("plain") << ok << parsed("s_1", kCc);
    QTest::newRow("with state") << ok + "&st=abc-_9" << parsed("s_1", kCc, "abc-_9");
    QTest::newRow("surrounding whitespace") << "  \n" + ok + "\t " << parsed("s_1", kCc);
    QTest::newRow("upper-case scheme and host")
        << "KIVO://PAIR?sid=s_1&cc=" + kCc << parsed("s_1", kCc);
    // This row also puts cc before sid, so the order of the parameters must not matter.
    QTest::newRow("port, path and fragment are not checked")
        << "kivo://pair:8080/x/y?cc=" + kCc + "&sid=s_1#frag" << parsed("s_1", kCc);
    // Values are decoded before they are trimmed: "%20" and the trailing "+" both become spaces
    // and then disappear.
    QTest::newRow("values trimmed")
        << "kivo://pair?sid=%20s_1%20&cc=" + kCc + "+" << parsed("s_1", kCc);
    QTest::newRow("sid of 64") << "kivo://pair?sid=" + sid64 + "&cc=" + kCc << parsed(sid64, kCc);
    QTest::newRow("st of 128") << ok + "&st=" + st128 << parsed("s_1", kCc, st128);
    QTest::newRow("empty st is absent") << ok + "&st=" << parsed("s_1", kCc);
    QTest::newRow("blank st is absent") << ok + "&st=%20" << parsed("s_1", kCc);

    QTest::newRow("empty input") << "" << kSchemeHost;
    QTest::newRow("other scheme") << "https://pair?sid=s_1&cc=" + kCc << kSchemeHost;
    QTest::newRow("other host") << "kivo://pairing?sid=s_1&cc=" + kCc << kSchemeHost;
    // Without "//" the word pair is a path and not a host, so the host check fails.
    QTest::newRow("no authority") << "kivo:pair?sid=s_1&cc=" + kCc << kSchemeHost;
    QTest::newRow("not a URI") << "kivo://pair?sid=%zz&cc=" + kCc << kSchemeHost;
    QTest::newRow("plain words") << "hello world" << kSchemeHost;

    QTest::newRow("no query") << "kivo://pair" << kMissing;
    // Both faults are present, but a missing parameter is reported before a malformed one.
    QTest::newRow("sid missing, cc malformed") << "kivo://pair?cc=short" << kMissing;
    QTest::newRow("cc empty") << "kivo://pair?sid=s_1&cc=" << kMissing;
    QTest::newRow("sid blank") << "kivo://pair?sid=%20&cc=" + kCc << kMissing;
    QTest::newRow("sid without value") << "kivo://pair?sid&cc=" + kCc << kMissing;

    QTest::newRow("cc of 42") << "kivo://pair?sid=s_1&cc=" + kCc.left(42) << kBadCc;
    QTest::newRow("cc of 44") << "kivo://pair?sid=s_1&cc=" + kCc + "A" << kBadCc;
    // One character is replaced and the length stays 43, so only the alphabet can be the reason
    // for the rejection.
    QTest::newRow("cc with /") << "kivo://pair?sid=s_1&cc=/" + kCc.mid(1) << kBadCc;
    // "%2B" decodes to a real plus sign, unlike a bare "+", which would become a space.
    QTest::newRow("cc with +") << "kivo://pair?sid=s_1&cc=%2B" + kCc.mid(1) << kBadCc;
    QTest::newRow("cc checked before sid") << "kivo://pair?sid=a.b&cc=" + kCc.left(42) << kBadCc;

    QTest::newRow("sid of 65") << "kivo://pair?sid=" + sid64 + "s&cc=" + kCc << kBadSid;
    QTest::newRow("sid with dot") << "kivo://pair?sid=a.b&cc=" + kCc << kBadSid;
    // "%3D" decodes to "=", and base64url padding is not accepted in a session ID.
    QTest::newRow("sid with padding") << "kivo://pair?sid=ab%3D&cc=" + kCc << kBadSid;
    QTest::newRow("sid checked before st") << "kivo://pair?sid=a.b&st=!&cc=" + kCc << kBadSid;

    QTest::newRow("st of 129") << ok + "&st=" + st128 + "t" << kBadSt;
    QTest::newRow("st with !") << ok + "&st=a!" << kBadSt;
  }

  void parse() {
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    QCOMPARE(outcome(raw), expected);
  }

  void builtUriParsesBack_data() {
    QTest::addColumn<std::optional<QString>>("state");
    QTest::addColumn<std::optional<QString>>("parsedState");
    QTest::newRow("no state") << std::optional<QString>() << std::optional<QString>();
    // An empty state does not survive the round trip: it comes back as absent, in line with the
    // "empty st is absent" row.
    QTest::newRow("empty state") << std::optional<QString>(QString()) << std::optional<QString>();
    QTest::newRow("state") << std::optional<QString>(QStringLiteral("st-1"))
                           << std::optional<QString>(QStringLiteral("st-1"));
  }

  void builtUriParsesBack() {
    QFETCH(std::optional<QString>, state);
    QFETCH(std::optional<QString>, parsedState);
    const PkcePairingService service;
    const PkcePairingPair pair = service.generatePkcePair();
    QrPairingSessionResponse session;
    session.sessionId = QStringLiteral("sess_AbC-9");
    session.state = state;
    const ParsedQrPairingUri uri =
        service.parseQrPairingUri(session.buildQrUri(pair.codeChallenge));
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(uri, (ParsedQrPairingUri{session.sessionId, pair.codeChallenge, parsedState}));
  }

  void recordsCompareAndHashByValue() {
    const ParsedQrPairingUri a{QStringLiteral("s"), kCc, std::nullopt};
    const ParsedQrPairingUri same{QStringLiteral("s"), kCc, std::nullopt};
    const ParsedQrPairingUri emptyState{QStringLiteral("s"), kCc, QString()};
    const ParsedQrPairingUri otherSid{QStringLiteral("t"), kCc, std::nullopt};
    QCOMPARE(a, same);
    // Equal values must give equal hashes for the same seed, otherwise QSet could keep both.
    QCOMPARE(qHash(a, 7), qHash(same, 7));
    // An absent state and an empty one are different values here, although the parser turns an
    // empty st into an absent one.
    QVERIFY(a != emptyState);
    QVERIFY(a != otherSid);
    // Four records go in and three remain, because a and same are equal.
    QCOMPARE(QSet<ParsedQrPairingUri>({a, same, emptyState, otherSid}).size(), 3);

    const PkcePairingPair p{QStringLiteral("v"), QStringLiteral("c"), std::nullopt};
    PkcePairingPair q = p;
    // Compared while q is still an exact copy; the next line makes the two differ.
    QCOMPARE(qHash(p, 3), qHash(q, 3));
    q.state = QStringLiteral("x");
    QVERIFY(p != q);
    QCOMPARE(QSet<PkcePairingPair>({p, q}).size(), 2);
  }
};

KIVO_TEST_MAIN_CORE(PkcePairingServiceTest)
#include "pkce_pairing_service_test.moc"
