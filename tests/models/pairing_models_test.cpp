// Wire records of QR pairing: the session, the poll and its errors, the session info and the
// request bodies.
#include "core/models/pairing_models.h"
#include "core/errors/error_code.h"
#include "record_tables.h"

#include <QtTest/QtTest>

namespace kivo::test {

// Declared ahead of the JSON tables: moc does not lex raw string literals, and a "//" inside
// one (any URL) would hide the rest of the class from it.
class PairingModelsTest final : public QObject {
  Q_OBJECT

private slots:
  // Qt Test pairs slots by name: the _data slot runs first, then its partner runs once per row and
  // picks up the columns with QFETCH. Renaming one without the other leaves the case with no rows.
  void statusWireNames_data();
  void statusWireNames();
  void statusReadsBack();
  void strictReading_data();
  void strictReading();
  void authSessionWorkspace_data();
  void authSessionWorkspace();
  void sessionResponse();
  void buildQrUri_data();
  void buildQrUri();
  void pollSession_data();
  void pollSession();
  void pollAnswerErrors_data();
  void pollAnswerErrors();
  void pollAnswerMistypedError();
  void mapPollError_data();
  void mapPollError();
  void sessionInfoDefaults();
  void requestBodies();
};

namespace {

// Letters, digits and a hyphen need no percent-encoding, so the expected URIs and JSON bodies
// below can append this text as it is.
const QString kChallenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

// Maps the type name in the first column of a strictReading row to the reader for that type. A new
// record type needs an entry here before a row can name it.
const Readers& pairingReaders() {
  static const Readers readers{
      {"AuthSessionResponse", readerOf<AuthSessionResponse>()},
      {"QrPairingSessionResponse", readerOf<QrPairingSessionResponse>()},
      {"QrPairingPollResponse", readerOf<QrPairingPollResponse>()},
      {"QrPairingSessionInfoResponse", readerOf<QrPairingSessionInfoResponse>()},
      {"ClaimQrPairingSessionResponse", readerOf<ClaimQrPairingSessionResponse>()},
  };
  return readers;
}

// Bare members without the enclosing braces, so that a test can wrap them as a whole object, nest
// them under auth_session or append them after a status. Each user adds its own braces and commas.
// Several rows edit this text by exact match, so a change in spacing or order here must be carried
// over to them.
constexpr auto kFlatTokens =
    R"("access_token":"at","refresh_token":"rt","expires_in_sec":3600,"user_id":"u1")";

}  // namespace

void PairingModelsTest::statusWireNames_data() {
  QTest::addColumn<QString>("text");  // a null QString stands for none
  QTest::addColumn<QString>("expected");

  QTest::newRow("pending") << "PENDING"
                           << "PENDING";
  // Padding and case are dropped before the name is matched; the expired row does the same with a
  // trailing newline.
  QTest::newRow("claimed padded lower case") << "  claimed "
                                             << "CLAIMED";
  // APPROVED is a second spelling of the claimed status. Writing the status back gives CLAIMED, so
  // this text does not survive a round trip.
  QTest::newRow("approved means claimed") << "APPROVED"
                                          << "CLAIMED";
  QTest::newRow("approved in lower case") << "approved"
                                          << "CLAIMED";
  QTest::newRow("consumed mixed case") << "Consumed"
                                       << "CONSUMED";
  QTest::newRow("expired") << "EXPIRED\n"
                           << "EXPIRED";
  // An empty literal makes a QString that is empty but not null, so this row passes real empty
  // text, while the next one passes no value at all.
  QTest::newRow("empty") << ""
                         << "PENDING";
  QTest::newRow("none") << QString() << "PENDING";
  // A status nobody knows reads as PENDING instead of raising an error, so a poll with such a
  // status looks like one still waiting.
  QTest::newRow("unknown") << "REJECTED"
                           << "PENDING";
}

void PairingModelsTest::statusWireNames() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  // Tests isNull and not isEmpty, otherwise the empty row would turn into nullopt and repeat the
  // row for none.
  const std::optional<QString> wire = text.isNull() ? std::nullopt : std::optional(text);
  QCOMPARE(qr_pairing_status::wireName(qr_pairing_status::fromWireName(wire)), expected);
}

// Starts from the enum values, because the reverse direction does not hold: several texts, such as
// APPROVED and CLAIMED, end in the same value.
void PairingModelsTest::statusReadsBack() {
  for (auto s : qr_pairing_status::values()) {
    QCOMPARE(qr_pairing_status::fromWireName(qr_pairing_status::wireName(s)), s);
  }
}

// Each row holds a record type, its JSON and the expected outcome: the key that the reader should
// complain about, or empty text when the read should succeed.
void PairingModelsTest::strictReading_data() {
  addRejectColumns();

  const QByteArray auth = QByteArray("{") + kFlatTokens + "}";
  QTest::newRow("auth full") << "AuthSessionResponse" << auth << "";
  // The copy matters because replace edits in place and auth is reused by later rows. When the
  // searched text is absent, replace changes nothing, and the row would then read a complete
  // record.
  QTest::newRow("auth without expiry")
      << "AuthSessionResponse" << QByteArray(auth).replace(R"(,"expires_in_sec":3600)", "")
      << "expires_in_sec";
  QTest::newRow("auth expiry text")
      << "AuthSessionResponse" << QByteArray(auth).replace("3600", R"("3600")") << "expires_in_sec";
  QTest::newRow("auth without user")
      << "AuthSessionResponse" << QByteArray(auth).replace(R"(,"user_id":"u1")", "") << "user_id";
  // The replacement applies to every opening brace, which works here because auth is flat and has
  // just one. The key is optional, but a value that is present must still be text.
  QTest::newRow("auth workspace number")
      << "AuthSessionResponse" << QByteArray(auth).replace("{", R"({"active_workspace_id":1,)")
      << "active_workspace_id";

  QTest::newRow("session minimal")
      << "QrPairingSessionResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"2026-01-01T00:02:00Z"})") << "";
  QTest::newRow("session without id")
      << "QrPairingSessionResponse" << QByteArray(R"({"expires_at":"x"})") << "session_id";
  QTest::newRow("session without expiry")
      << "QrPairingSessionResponse" << QByteArray(R"({"session_id":"s"})") << "expires_at";
  QTest::newRow("session expiry number")
      << "QrPairingSessionResponse" << QByteArray(R"({"session_id":"s","expires_at":1})")
      << "expires_at";
  // The expiry "x" is no date, yet the complaint is about ttl_sec: this record takes expires_at as
  // plain text. The info record further down parses it.
  QTest::newRow("session ttl text")
      << "QrPairingSessionResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"x","ttl_sec":"120"})") << "ttl_sec";
  QTest::newRow("session state number")
      << "QrPairingSessionResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"x","state":5})") << "state";

  // The poll has no required key. A missing status reads as PENDING, as the pollSession rows show.
  QTest::newRow("poll empty object") << "QrPairingPollResponse" << QByteArray("{}") << "";
  QTest::newRow("poll status number")
      << "QrPairingPollResponse" << QByteArray(R"({"status":1})") << "status";
  QTest::newRow("poll session id number")
      << "QrPairingPollResponse" << QByteArray(R"({"status":"PENDING","session_id":1})")
      << "session_id";
  QTest::newRow("poll device name list")
      << "QrPairingPollResponse" << QByteArray(R"({"desktop_device_name":[]})")
      << "desktop_device_name";
  QTest::newRow("poll auth session text")
      << "QrPairingPollResponse" << QByteArray(R"({"status":"CLAIMED","auth_session":"x"})")
      << "auth_session";
  // The complaint comes from the nested record: access_token is there, so the first key found
  // missing is refresh_token.
  QTest::newRow("poll nested session incomplete")
      << "QrPairingPollResponse"
      << QByteArray(R"({"status":"CLAIMED","auth_session":{"access_token":"a"}})")
      << "refresh_token";
  // Here the tokens sit beside the status. A claimed status with a text access_token makes the
  // reader take them as a session, so the missing user_id is an error and not a poll without a
  // session.
  QTest::newRow("poll flat session incomplete")
      << "QrPairingPollResponse"
      << QByteArray(
             R"({"status":"CLAIMED","access_token":"a","refresh_token":"r","expires_in_sec":1})")
      << "user_id";

  const QByteArray info = R"({"session_id":"s","expires_at":"2026-03-01T10:00:00.000Z"})";
  QTest::newRow("info minimal") << "QrPairingSessionInfoResponse" << info << "";
  QTest::newRow("info without id")
      << "QrPairingSessionInfoResponse" << QByteArray(R"({"expires_at":"2026-03-01T10:00:00Z"})")
      << "session_id";
  QTest::newRow("info without expiry")
      << "QrPairingSessionInfoResponse" << QByteArray(R"({"session_id":"s"})") << "expires_at";
  // The value has the right type but cannot be read as a date, so the outcome is the word
  // FormatException in place of a key name.
  QTest::newRow("info expiry not a date")
      << "QrPairingSessionInfoResponse" << QByteArray(R"({"session_id":"s","expires_at":"soon"})")
      << "FormatException";
  // Month 13 and day 45 must be refused, not rolled over into a later date.
  QTest::newRow("info expiry impossible date")
      << "QrPairingSessionInfoResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"2026-13-45T10:00:00Z"})")
      << "FormatException";
  // This row and the next two fix the date spellings that must be accepted: a zone offset in place
  // of Z, six fraction digits, and a space in place of the T.
  QTest::newRow("info expiry with offset")
      << "QrPairingSessionInfoResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"2026-03-01T10:00:00+07:00"})") << "";
  QTest::newRow("info expiry with microseconds")
      << "QrPairingSessionInfoResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"2026-03-01T10:00:00.123456Z"})") << "";
  QTest::newRow("info expiry with a space")
      << "QrPairingSessionInfoResponse"
      << QByteArray(R"({"session_id":"s","expires_at":"2026-03-01 10:00:00Z"})") << "";
  // A status of the wrong type is refused, though an unknown text is let through, as "weird" in
  // sessionInfoDefaults shows.
  QTest::newRow("info status number")
      << "QrPairingSessionInfoResponse" << QByteArray(info).replace("{", R"({"status":2,)")
      << "status";
  QTest::newRow("info platform number")
      << "QrPairingSessionInfoResponse" << QByteArray(info).replace("{", R"({"platform":2,)")
      << "platform";

  QTest::newRow("claim minimal") << "ClaimQrPairingSessionResponse"
                                 << QByteArray(R"({"session_id":"s"})") << "";
  QTest::newRow("claim without id")
      << "ClaimQrPairingSessionResponse" << QByteArray(R"({"status":"CLAIMED"})") << "session_id";
  QTest::newRow("claim status number")
      << "ClaimQrPairingSessionResponse" << QByteArray(R"({"session_id":"s","status":1})")
      << "status";
  QTest::newRow("claim workspace number")
      << "ClaimQrPairingSessionResponse" << QByteArray(R"({"session_id":"s","workspace_id":1})")
      << "workspace_id";
  // When the root is not an object there is no key to blame, so the outcome is the record's own
  // label.
  QTest::newRow("claim not an object")
      << "ClaimQrPairingSessionResponse" << QByteArray(R"("s")") << "pairing_claim";
}

void PairingModelsTest::strictReading() {
  checkRejectRow(pairingReaders());
}

// Each extra starts with a comma because it is appended straight after kFlatTokens; the first row
// is empty and leaves the object as it was.
void PairingModelsTest::authSessionWorkspace_data() {
  QTest::addColumn<QByteArray>("extra");
  QTest::addColumn<QString>("workspace");

  QTest::newRow("neither key") << QByteArray() << "";
  QTest::newRow("workspace_id") << QByteArray(R"(,"workspace_id":"ws_b")") << "ws_b";
  // The active key comes second in the text and still wins, so the choice rests on the key and not
  // on the order of the members.
  QTest::newRow("active wins") << QByteArray(
                                      R"(,"workspace_id":"ws_b","active_workspace_id":"ws_a")")
                               << "ws_a";
  // A null active_workspace_id counts as absent, so workspace_id is used instead of failing on the
  // type.
  QTest::newRow("null active falls back")
      << QByteArray(R"(,"active_workspace_id":null,"workspace_id":"ws_b")") << "ws_b";
}

void PairingModelsTest::authSessionWorkspace() {
  QFETCH(QByteArray, extra);
  QFETCH(QString, workspace);
  const auto session =
      AuthSessionResponse::fromJson(parseJson(QByteArray("{") + kFlatTokens + extra + "}"));
  QCOMPARE(session.accessToken, QString("at"));
  QCOMPARE(session.refreshToken, QString("rt"));
  QCOMPARE(session.userId, QString("u1"));
  QCOMPARE(session.workspaceId, workspace);
}

// Covers the default lifetime of 120 when ttl_sec is missing and the cut of fractions toward zero:
// 90.9 becomes 90 and -4.5 becomes -4, where rounding down would give -5.
void PairingModelsTest::sessionResponse() {
  const auto bare =
      QrPairingSessionResponse::fromJson(parseJson(R"({"session_id":"s1","expires_at":"x"})"));
  QCOMPARE(bare.ttlSec, 120);
  QVERIFY(!bare.state);
  const auto decimal = QrPairingSessionResponse::fromJson(
      parseJson(R"({"session_id":"s1","expires_at":"x","ttl_sec":90.9,"state":"st_1"})"));
  QCOMPARE(decimal.ttlSec, 90);
  QCOMPARE(decimal.state, std::optional<QString>("st_1"));
  // The record keeps what the server said; the screen decides what a zero lifetime means.
  QCOMPARE(QrPairingSessionResponse::fromJson(
               parseJson(R"({"session_id":"s","expires_at":"x","ttl_sec":-4.5})"))
               .ttlSec,
           -4);
}

void PairingModelsTest::buildQrUri_data() {
  QTest::addColumn<QString>("sessionId");
  QTest::addColumn<QString>("state");  // a null QString stands for none
  QTest::addColumn<QString>("uri");

  QTest::newRow("no state") << "sess_01" << QString() << "kivo://pair?sid=sess_01&cc=" + kChallenge;
  // Empty text is treated like no state: the st parameter is dropped altogether, not written with
  // an empty value.
  QTest::newRow("empty state left out") << "sess_01"
                                        << ""
                                        << "kivo://pair?sid=sess_01&cc=" + kChallenge;
  QTest::newRow("state last") << "sess_01"
                              << "st-9_x"
                              << "kivo://pair?sid=sess_01&cc=" + kChallenge + "&st=st-9_x";
  // Values are form-encoded: a space becomes a plus sign, the slash becomes %2F, and the accented
  // letter becomes its two UTF-8 bytes, %C3%A9. The tilde and the dot stay as they are.
  QTest::newRow("reserved characters encoded")
      << "a b/c?d&e=f" << QString::fromUtf8("é~.")
      << "kivo://pair?sid=a+b%2Fc%3Fd%26e%3Df&cc=" + kChallenge + "&st=%C3%A9~.";
}

void PairingModelsTest::buildQrUri() {
  QFETCH(QString, sessionId);
  QFETCH(QString, state);
  QFETCH(QString, uri);
  QrPairingSessionResponse session;
  session.sessionId = sessionId;
  if (!state.isNull()) session.state = state;
  QCOMPARE(session.buildQrUri(kChallenge), uri);
  // The expected text was just found equal to the built one, so parsing it also shows that QUrl
  // sees the scheme and host in the result.
  QCOMPARE(QUrl(uri).scheme(), QString("kivo"));
  QCOMPARE(QUrl(uri).host(), QString("pair"));
}

void PairingModelsTest::pollSession_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("accessToken");  // empty: no session
  QTest::addColumn<QString>("workspace");

  QTest::newRow("pending")
      << QByteArray(R"({"status":"PENDING","session_id":"s","desktop_device_name":"D"})")
      << "PENDING"
      << ""
      << "";
  QTest::newRow("no status") << QByteArray("{}") << "PENDING"
                             << ""
                             << "";
  QTest::newRow("nested session") << QByteArray(
                                         QByteArray(R"({"status":"CLAIMED","auth_session":{)") +
                                         kFlatTokens + R"(,"workspace_id":"ws_b"}})")
                                  << "CLAIMED"
                                  << "at"
                                  << "ws_b";
  // The alias is resolved before the tokens are looked for, so APPROVED opens the flat form just
  // as CLAIMED does.
  QTest::newRow("approved with flat session")
      << QByteArray(QByteArray(R"({"status":"APPROVED",)") + kFlatTokens + "}") << "CLAIMED"
      << "at"
      << "";
  // Complete tokens beside a pending status give no session: the flat form depends on the status.
  QTest::newRow("flat tokens while pending are ignored")
      << QByteArray(QByteArray(R"({"status":"PENDING",)") + kFlatTokens + "}") << "PENDING"
      << ""
      << "";
  QTest::newRow("claimed without tokens") << QByteArray(R"({"status":"claimed"})") << "CLAIMED"
                                          << ""
                                          << "";
  // A non-text access_token means that no flat session is present, so the read succeeds without
  // one. With a text token, the remaining keys become required.
  QTest::newRow("claimed with non-text token")
      << QByteArray(R"({"status":"CLAIMED","access_token":5})") << "CLAIMED"
      << ""
      << "";
  // A nested auth_session is read whatever the status says, unlike the flat form; here the status
  // is CONSUMED and the session is still returned.
  QTest::newRow("nested session read when not claimed")
      << QByteArray(QByteArray(R"({"status":"CONSUMED","auth_session":{)") + kFlatTokens + "}}")
      << "CONSUMED"
      << "at"
      << "";
}

void PairingModelsTest::pollSession() {
  QFETCH(QByteArray, answer);
  QFETCH(QString, status);
  QFETCH(QString, accessToken);
  QFETCH(QString, workspace);
  // Both entry points must agree on these answers, since none of them carries a failure code. They
  // part ways in pollAnswerErrors, where fromAnswer throws.
  for (const bool throughAnswer : {false, true}) {
    const auto json = parseJson(answer);
    const auto poll = throughAnswer ? QrPairingPollResponse::fromAnswer(json)
                                    : QrPairingPollResponse::fromJson(json);
    QCOMPARE(qr_pairing_status::wireName(poll.status), status);
    // An empty access token column marks a row without a session, so a row with a session must use
    // a non-empty token.
    QCOMPARE(poll.authSession.has_value(), !accessToken.isEmpty());
    if (poll.authSession) {
      QCOMPARE(poll.authSession->accessToken, accessToken);
      QCOMPARE(poll.authSession->workspaceId, workspace);
    }
  }
}

void PairingModelsTest::pollAnswerErrors_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<QString>("code");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("requestId");
  QTest::addColumn<QString>("details");

  // The first two texts belong to the same expiry failure: a CONSUMED session gets the first,
  // otherwise the second is used. The third goes with the 403 mismatch.
  const QString used = "Sesi pairing QR sudah pernah digunakan.";
  const QString gone = "Sesi pairing QR telah kedaluwarsa.";
  const QString mismatch = "Verifikasi PKCE S256 tidak cocok.";

  // The code comes from error and the session state from status. With no request_id in the answer,
  // a fixed one for expiry is filled in.
  QTest::newRow("expired code with consumed status")
      << QByteArray(R"({"error":"QR_SESSION_EXPIRED","status":"CONSUMED"})") << "QR_SESSION_EXPIRED"
      << 410 << used << "req_poll_expired"
      << R"({"raw_code":"QR_SESSION_EXPIRED","session_status":"CONSUMED"})";
  QTest::newRow("error object pairing expired")
      << QByteArray(R"({"error":{"code":"PAIRING_EXPIRED"}})") << "PAIRING_EXPIRED" << 410 << gone
      << "req_poll_expired"
      << R"({"raw_code":"PAIRING_EXPIRED","session_status":"EXPIRED"})";
  // The failure code may also arrive in the status field. It is then no session state, so the
  // state falls back to EXPIRED; the request_id that was sent is kept.
  QTest::newRow("expiry in the status text keeps the request id")
      << QByteArray(R"({"status":"PAIRING_EXPIRED","request_id":"req_9"})") << "PAIRING_EXPIRED"
      << 410 << gone << "req_9"
      << R"({"raw_code":"PAIRING_EXPIRED","session_status":"EXPIRED"})";
  // Two choices in one row: the state comes from the details, trimmed and upper-cased from "
  // consumed ", and QR_SESSION_EXPIRED beats PAIRING_EXPIRED even though it stands in status and
  // not in error.
  QTest::newRow("details session status wins, qr code wins")
      << QByteArray(
             R"({"error":{"code":"PAIRING_EXPIRED","details":{"session_status":" consumed "}},"status":"QR_SESSION_EXPIRED"})")
      << "QR_SESSION_EXPIRED" << 410 << used << "req_poll_expired"
      << R"({"raw_code":"QR_SESSION_EXPIRED","session_status":"CONSUMED"})";
  // Details that lack session_status do not end the search: the status text "consumed" is used
  // next, which gives CONSUMED.
  QTest::newRow("details without session status use the status text")
      << QByteArray(
             R"({"error":{"code":"QR_SESSION_EXPIRED","details":{"x":1}},"status":"consumed"})")
      << "QR_SESSION_EXPIRED" << 410 << used << "req_poll_expired"
      << R"({"raw_code":"QR_SESSION_EXPIRED","session_status":"CONSUMED"})";
  // A mismatch has its own fallback request id, and its details carry the raw code without a
  // session_status.
  QTest::newRow("pkce failure") << QByteArray(R"({"error":"PKCE_VERIFY_FAILED"})")
                                << "PKCE_VERIFY_FAILED" << 403 << mismatch << "req_poll_mismatch"
                                << R"({"raw_code":"PKCE_VERIFY_FAILED"})";
  QTest::newRow("secret mismatch wins over pkce")
      << QByteArray(
             R"({"error":"PKCE_VERIFY_FAILED","status":"QR_SECRET_MISMATCH","request_id":"r1"})")
      << "QR_SECRET_MISMATCH" << 403 << mismatch << "r1"
      << R"({"raw_code":"QR_SECRET_MISMATCH"})";
  // Both kinds of failure are present. Expiry is tested first, so the result is 410 and not 403.
  QTest::newRow("expiry is checked before mismatch")
      << QByteArray(R"({"error":"PKCE_VERIFY_FAILED","status":"PAIRING_EXPIRED"})")
      << "PAIRING_EXPIRED" << 410 << gone << "req_poll_expired"
      << R"({"raw_code":"PAIRING_EXPIRED","session_status":"EXPIRED"})";
  // Failure codes are compared with their case, unlike the status names. The lower-case code is
  // therefore no failure, and the answer reads as a normal pending poll. An empty code column
  // marks such rows.
  QTest::newRow("codes match exactly")
      << QByteArray(R"({"error":"qr_session_expired","status":"PENDING"})") << "" << 0 << ""
      << ""
      << "";
  QTest::newRow("other error code is no failure")
      << QByteArray(R"({"error":{"code":"RATE_LIMITED"},"status":"PENDING"})") << "" << 0 << ""
      << ""
      << "";
}

void PairingModelsTest::pollAnswerErrors() {
  QFETCH(QByteArray, answer);
  QFETCH(QString, code);
  QFETCH(int, status);
  QFETCH(QString, message);
  QFETCH(QString, requestId);
  QFETCH(QString, details);
  try {
    const auto poll = QrPairingPollResponse::fromAnswer(parseJson(answer));
    // Getting here means that nothing was thrown, which is right just for rows with an empty code;
    // the others must end in the catch block.
    QVERIFY2(code.isEmpty(), "the answer should have failed");
    QCOMPARE(poll.status, QrPairingStatus::pending);
  } catch (const KivoApiException& e) {
    QCOMPARE(error_code::wireName(e.code()), code);
    QCOMPARE(e.status(), status);
    QCOMPARE(e.message(), message);
    QCOMPARE(e.requestId(), requestId);
    QVERIFY(!e.retryable());
    QVERIFY(e.details().has_value());
    QCOMPARE(dumped(*e.details()), details);
  }
}

// The error member may be absent, null, text or an object. A number is reported as a wrong type
// under "error", and a non-text code inside the object under "code".
void PairingModelsTest::pollAnswerMistypedError() {
  QCOMPARE(readOutcome([](const wire::Json& j) { (void)QrPairingPollResponse::fromAnswer(j); },
                       parseJson(R"({"error":42})")),
           QString("error"));
  QCOMPARE(readOutcome([](const wire::Json& j) { (void)QrPairingPollResponse::fromAnswer(j); },
                       parseJson(R"({"error":{"code":7}})")),
           QString("code"));
  // Null counts as no error. The claimed status has no tokens, which is also accepted, so the
  // outcome is empty.
  QCOMPARE(readOutcome([](const wire::Json& j) { (void)QrPairingPollResponse::fromAnswer(j); },
                       parseJson(R"({"error":null,"status":"CLAIMED"})")),
           QString());
}

// The mapping needs two things together: an expiry, shown by the code or by status 410, and a
// session_status of CONSUMED. Rows that lack either must come back unchanged.
void PairingModelsTest::mapPollError_data() {
  QTest::addColumn<QString>("code");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("details");  // empty: none
  QTest::addColumn<bool>("mapped");
  QTest::addColumn<QByteArray>("mappedDetails");

  QTest::newRow("expired code, consumed")
      << "QR_SESSION_EXPIRED" << 410 << QByteArray(R"({"session_status":"consumed"})") << true
      << QByteArray(R"({"session_status":"CONSUMED"})");
  // The 400 turns into 410 and the code into the QR expiry code, while raw_code in the details
  // still names what the server sent.
  QTest::newRow("pairing expired keeps other details")
      << "PAIRING_EXPIRED" << 400
      << QByteArray(R"({"raw_code":"PAIRING_EXPIRED","session_status":" CONSUMED "})") << true
      << QByteArray(R"({"raw_code":"PAIRING_EXPIRED","session_status":"CONSUMED"})");
  // Status 410 is enough to count as an expiry, even with an unknown code.
  QTest::newRow("any 410, consumed")
      << "UNKNOWN" << 410 << QByteArray(R"({"session_status":"CONSUMED"})") << true
      << QByteArray(R"({"session_status":"CONSUMED"})");
  QTest::newRow("expired, not consumed")
      << "QR_SESSION_EXPIRED" << 410 << QByteArray(R"({"session_status":"EXPIRED"})") << false
      << QByteArray();
  QTest::newRow("expired without details")
      << "PAIRING_EXPIRED" << 410 << QByteArray() << false << QByteArray();
  // The session is consumed, but neither the code nor 429 is an expiry, so a rate limit stays a
  // rate limit.
  QTest::newRow("consumed but not an expiry")
      << "RATE_LIMITED" << 429 << QByteArray(R"({"session_status":"CONSUMED"})") << false
      << QByteArray();
  // A session_status of the wrong type leaves the error unmapped; it must not raise a new one
  // while an error is being handled.
  QTest::newRow("session status not text")
      << "QR_SESSION_EXPIRED" << 410 << QByteArray(R"({"session_status":1})") << false
      << QByteArray();
}

void PairingModelsTest::mapPollError() {
  QFETCH(QString, code);
  QFETCH(int, status);
  QFETCH(QByteArray, details);
  QFETCH(bool, mapped);
  QFETCH(QByteArray, mappedDetails);
  const std::optional<wire::Json> caughtDetails =
      details.isEmpty() ? std::nullopt : std::optional(parseJson(details));
  // Retryable is set to true on purpose: a mapped result has to clear it and an unmapped one has
  // to keep it, so the flag tells the two paths apart.
  const KivoApiException caught(error_code::fromWireName(code), status, "server says", "req_42",
                                true, caughtDetails);
  const KivoApiException result = QrPairingPollResponse::mapPollError(caught);
  // Checked before the branch because the request id must survive on both paths.
  QCOMPARE(result.requestId(), QString("req_42"));
  if (!mapped) {
    QCOMPARE(result.code(), caught.code());
    QCOMPARE(result.status(), status);
    QCOMPARE(result.message(), QString("server says"));
    QVERIFY(result.retryable());
    QCOMPARE(result.details(), caughtDetails);
    return;
  }
  QCOMPARE(result.code(), ErrorCode::qrSessionExpired);
  QCOMPARE(result.status(), 410);
  QCOMPARE(result.message(), QString("Sesi pairing QR sudah pernah digunakan."));
  QVERIFY(!result.retryable());
  QVERIFY(result.details().has_value());
  QCOMPARE(dumped(*result.details()), QString::fromUtf8(mappedDetails));
}

// The first answer has just the two required keys, so the device name and platform come from the
// record's defaults; the second shows that sent values replace them.
void PairingModelsTest::sessionInfoDefaults() {
  const auto info = QrPairingSessionInfoResponse::fromJson(
      parseJson(R"({"session_id":"s","expires_at":"2026-03-01T10:00:00Z"})"));
  QCOMPARE(info.sessionId, QString("s"));
  QCOMPARE(info.desktopDeviceName, QString("Desktop ZiveRA"));
  QCOMPARE(info.platform, QString("macos"));
  const auto named = QrPairingSessionInfoResponse::fromJson(parseJson(
      R"({"session_id":"s","expires_at":"2026-03-01T10:00:00Z","desktop_device_name":"Kivo AI Desktop/Web","platform":"linux","status":"weird"})"));
  QCOMPARE(named.desktopDeviceName, QString("Kivo AI Desktop/Web"));
  QCOMPARE(named.platform, QString("linux"));
}

void PairingModelsTest::requestBodies() {
  // Just the challenge is set, so the method, device name and platform in the expected body are
  // the struct's own defaults.
  CreateQrPairingSessionRequest create;
  create.codeChallenge = kChallenge;
  QCOMPARE(
      dumped(create.toJson()),
      R"({"code_challenge":")" + kChallenge +
          R"(","code_challenge_method":"S256","desktop_device_name":"Kivo AI Desktop/Web","platform":"macos"})");
  QCOMPARE(dumped(PollQrPairingSessionRequest{"s1", "verifier"}.toJson()),
           QString(R"({"session_id":"s1","code_verifier":"verifier"})"));
  // The expected user_confirmed of true is not set here: it comes from the request itself, so a
  // claim is sent as confirmed unless the caller changes that.
  ClaimQrPairingSessionRequest claim;
  claim.sessionId = "s1";
  claim.workspaceId = "ws_office";
  claim.codeChallenge = kChallenge;
  QCOMPARE(dumped(claim.toJson()),
           R"({"session_id":"s1","workspace_id":"ws_office","code_challenge":")" + kChallenge +
               R"(","user_confirmed":true})");
}

KIVO_RECORD_TABLES(PairingModelsTest)

}  // namespace kivo::test

#include "pairing_models_test.moc"
