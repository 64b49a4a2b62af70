// The pairing calls against a scripted server: what each sends and whether it carries the
// session, how the poll turns expiry and mismatch answers (2xx or not) into API errors, and
// that a claimed session's tokens are stored by the poll itself.
#include "endpoint_test_harness.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// The first path is where the scripted answers are queued. The second gets no answer here:
// pollFailures counts requests to it to prove that a failed poll does not trigger a token renewal.
const QString kPoll = QStringLiteral("/v1/pairing/poll");
const QString kRefresh = QStringLiteral("/v1/auth/refresh");

// The fractional ttl_sec is deliberate: the create row expects 90, so the value is cut to a whole
// number. Rounding would give 91 and fail the row.
const QByteArray kCreateAnswer =
    R"({"session_id":"s_1","expires_at":"2030-01-01T00:02:00Z","ttl_sec":90.7,"state":"st1"})";
// The id holds a slash and a question mark, so the info row can show that it is escaped in the
// request path yet read back from the answer as plain s/1?x.
const QByteArray kInfoAnswer =
    R"({"session_id":"s/1?x","expires_at":"2030-01-01T00:02:00.000Z",)"
    R"("desktop_device_name":"Mac Studio","platform":"windows","status":"PENDING"})";
const QByteArray kClaimAnswer = R"({"session_id":"s_1","status":"CLAIMED"})";
// Both workspace keys are present with different values. The stored credentials must hold ws_p, so
// a change that reads workspace_id first would store ws_other and be caught.
const QByteArray kNestedClaim =
    R"({"status":"CLAIMED","session_id":"s_1","auth_session":{"access_token":"at-p",)"
    R"("refresh_token":"rt-p","expires_in_sec":3600,"user_id":"u_1",)"
    R"("active_workspace_id":"ws_p","workspace_id":"ws_other"}})";
// Here the tokens sit beside the status, with no auth_session object. The poll must report
// APPROVED as CLAIMED and accept a fractional lifetime.
const QByteArray kFlatApproved =
    R"({"status":"APPROVED","access_token":"at-f","refresh_token":"rt-f",)"
    R"("expires_in_sec":3600.5,"user_id":"u_2","workspace_id":"ws_f"})";
// The lower-case status must still count as claimed, and no workspace key is given at all.
const QByteArray kFlatWithoutWorkspace =
    R"({"status":"claimed","access_token":"at-f","refresh_token":"rt-f",)"
    R"("expires_in_sec":60,"user_id":"u_2"})";
// The session is complete but the status is PENDING. This separates the two conditions: the
// presence of tokens alone must not get them stored.
const QByteArray kNestedWhilePending =
    R"({"status":"PENDING","auth_session":{"access_token":"at-p","refresh_token":"rt-p",)"
    R"("expires_in_sec":3600,"user_id":"u_1"}})";
// An access token without its refresh token has to fail as a malformed answer. That differs from a
// claimed answer with no tokens at all, which is accepted as having no session.
const QByteArray kFlatIncomplete =
    R"({"status":"CLAIMED","access_token":"at-f","expires_in_sec":60,"user_id":"u_2"})";

// Joins the fields so that one comparison covers all three. An empty field stays visible, as in
// "at-f|rt-f|" for a session without a workspace, and an empty store reads "(none)" rather than
// "||".
QString credentialsText(const std::optional<AuthCredentials>& credentials) {
  if (!credentials) return QStringLiteral("(none)");
  return credentials->accessToken + '|' + credentials->refreshToken + '|' +
         credentials->workspaceId;
}

// Missing details become an empty string, which is what rows without details expect. The
// comparison is on text, so an expected value must match the dumped form exactly, key order
// included.
QString detailsText(const std::optional<Json>& details) {
  return details ? dumped(*details) : QString();
}

// Runs one pairing call with fixed arguments and renders what it read.
QCoro::Task<QString> runPairingCall(KivoApiClient* client, QString call) {
  // Create and claim both send this value, and their expected bodies repeat it literally, so
  // changing it here means changing both rows.
  const QString challenge = QStringLiteral("cc_abc-_0");
  if (call == QLatin1String("create")) {
    const QrPairingSessionResponse r = co_await client->createQrPairingSession(challenge);
    const QString state = r.state.value_or(QStringLiteral("(none)"));
    co_return r.sessionId + '|' + QString::number(r.ttlSec) + '|' + state;
  }
  // The same awkward id as in the info call, but here it travels in the JSON body, where the
  // expected request shows it unescaped.
  if (call == QLatin1String("poll")) {
    const QrPairingPollResponse r =
        co_await client->pollQrPairingSession(QStringLiteral("ver_1"), QStringLiteral("s/1?x"));
    // The marker text tells a missing session apart from one whose access token is empty.
    const QString token =
        r.authSession ? r.authSession->accessToken : QStringLiteral("(no session)");
    co_return qr_pairing_status::wireName(r.status) + '|' + token;
  }
  if (call == QLatin1String("info")) {
    const QrPairingSessionInfoResponse r =
        co_await client->getQrPairingSessionInfo(QStringLiteral("s/1?x"));
    co_return r.sessionId + '|' + r.desktopDeviceName + '|' + r.platform;
  }
  // The claim answer is read and dropped. The fixed text is returned only when the call finishes
  // without throwing, so it stands for an answer that could be read.
  if (call == QLatin1String("claim")) {
    (void)co_await client->claimQrPairingSession(challenge, QStringLiteral("s_1"),
                                                 QStringLiteral("ws_b"));
    co_return QStringLiteral("claim read");
  }
  // Ends the program, so a misspelt call name in a table cannot pass as an empty result. It also
  // means no co_return is needed on this path.
  qFatal("unknown pairing call");
}

// Only the phone's claim speaks for a signed-in user; the desktop has no session yet.
// Fields: row, call, answer, method, path, query, body, result, idempotency key, session.
const std::vector<EndpointCase>& cases() {
  // Built on first use and kept for the whole run, which keeps the returned reference valid. The
  // claim row leaves out the last two fields and so takes their defaults, while the other rows
  // state Session::none explicitly.
  static const std::vector<EndpointCase> table{
      {"create session", "create", kCreateAnswer, "POST", "/v1/pairing/qr-session", "",
       R"({"code_challenge":"cc_abc-_0","code_challenge_method":"S256",)"
       R"("desktop_device_name":"Kivo AI Desktop/Web","platform":"macos"})",
       "s_1|90|st1", "", Session::none},
      {"poll", "poll", R"({"status":"PENDING","session_id":"s/1?x"})", "POST", kPoll, "",
       R"({"session_id":"s/1?x","code_verifier":"ver_1"})", "PENDING|(no session)", "",
       Session::none},
      {"session info, id as one segment", "info", kInfoAnswer, "GET",
       "/v1/pairing/session/s%2F1%3Fx", "", "", "s/1?x|Mac Studio|windows", "", Session::none},
      {"claim", "claim", kClaimAnswer, "POST", "/v1/pairing/claim", "",
       R"({"session_id":"s_1","workspace_id":"ws_b","code_challenge":"cc_abc-_0",)"
       R"("user_confirmed":true})",
       "claim read"},
  };
  return table;
}

}  // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row.
// Because the Q_OBJECT class lives in a .cpp file, the generated .moc has to be included at the
// end.
class EndpointsPairingTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() { addRows(cases()); }
  void requestShapes() { checkRequestShape(runPairingCall); }

  // Without a session the desktop's calls still go out; with a revoked one, only the claim
  // renews and resends.
  void sessionRules_data() { addCallRows(cases()); }
  void sessionRules() { checkSessionRules(runPairingCall); }

  // The poll itself stores a claimed session, nested or flat, and only a claimed one.
  void pollStoresClaimedSession_data() {
    // An empty answer is a marker, not a body: the test below turns it into a bare 204.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("stored");
    // Must equal the credentials signed in by the test body; rows expecting it claim that the poll
    // left the store alone.
    const QString untouched = QStringLiteral("old-at|old-rt|ws_old");
    QTest::newRow("nested session, active workspace wins") << kNestedClaim << "CLAIMED"
                                                           << "at-p|rt-p|ws_p";
    QTest::newRow("flat APPROVED session") << kFlatApproved << "CLAIMED"
                                           << "at-f|rt-f|ws_f";
    // The stored workspace is the session's own, even when it names none.
    QTest::newRow("flat session without workspace") << kFlatWithoutWorkspace << "CLAIMED"
                                                    << "at-f|rt-f|";
    QTest::newRow("session while still pending") << kNestedWhilePending << "PENDING" << untouched;
    // Being claimed is not an error by itself when no token is present: the poll succeeds and the
    // earlier credentials stay.
    QTest::newRow("claimed without tokens")
        << QByteArray(R"({"status":"CLAIMED"})") << "CLAIMED" << untouched;
    QTest::newRow("consumed") << QByteArray(R"({"status":"consumed"})") << "CONSUMED" << untouched;
    QTest::newRow("empty answer keeps polling") << QByteArray() << "PENDING" << untouched;
  }
  void pollStoresClaimedSession() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, status);
    QFETCH(QString, stored);
    ApiFixture f;
    f.signIn({"old-at", "old-rt", "ws_old"});
    // An empty byte array is not valid JSON, so it must not reach Json::parse; that row is
    // scripted as an empty 204 instead.
    f.server.enqueue("POST", kPoll,
                     answer.isEmpty() ? ScriptedResponse::empty(204)
                                      : ScriptedResponse::json(200, Json::parse(answer)));
    // The qualified name switches off argument-dependent lookup, which for a task type from
    // namespace QCoro would also consider functions of that namespace.
    const QrPairingPollResponse poll = kivo::test::waitFor(f.client->pollQrPairingSession("v", "s_1"));
    QCOMPARE(qr_pairing_status::wireName(poll.status), status);
    // The test itself stores nothing after signing in, so whatever differs from the old
    // credentials was written during the poll.
    QCOMPARE(credentialsText(f.stored()), stored);
    // Nothing else was asked of the server, and the poll never carried the old session.
    QCOMPARE(f.server.requests().size(), 1);
    // Calling first() relies on the size check above: a failed QCOMPARE leaves the test before an
    // empty list could be accessed.
    QVERIFY(!f.server.requests().first().hasHeader("Authorization"));
  }

  // A desktop that had no session at all ends up with the paired one.
  void pollStoresSessionWhenNoneExisted() {
    // No signIn here, so the store starts without credentials and the poll has to create the
    // entry, not just replace one.
    ApiFixture f;
    f.server.enqueue("POST", kPoll, ScriptedResponse::json(200, Json::parse(kNestedClaim)));
    const QrPairingPollResponse poll = kivo::test::waitFor(f.client->pollQrPairingSession("v", "s_1"));
    // Checked before the dereference below, since the session is optional in the poll's answer.
    QVERIFY(poll.authSession.has_value());
    QCOMPARE(poll.authSession->userId, QStringLiteral("u_1"));
    QCOMPARE(credentialsText(f.stored()), QStringLiteral("at-p|rt-p|ws_p"));
  }

  // Error answers and 2xx answers that report a failure end as the same API errors, and
  // never touch the stored session.
  void pollFailures_data() {
    // httpStatus is what the server sends and status is what the error reports. They can differ: a
    // 200 or a 400 may surface as 410.
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("details");
    // Texts the client supplies itself. They appear where the answer has no message, and the first
    // also replaces the server's message when a session was consumed.
    const QString used = QStringLiteral("Sesi pairing QR sudah pernah digunakan.");
    const QString expired = QStringLiteral("Sesi pairing QR telah kedaluwarsa.");
    const QString mismatch = QStringLiteral("Verifikasi PKCE S256 tidak cocok.");

    // The consumed status picks the message while the code stays the expiry code. With no request
    // id in the answer, a fixed one is filled in.
    QTest::newRow("2xx: expired code, consumed status")
        << 200 << QByteArray(R"({"error":"QR_SESSION_EXPIRED","status":"CONSUMED"})")
        << "QR_SESSION_EXPIRED" << 410 << used << "req_poll_expired"
        << R"({"raw_code":"QR_SESSION_EXPIRED","session_status":"CONSUMED"})";
    // No status was sent, yet the details must say EXPIRED, derived from the code. The request id
    // is taken from the top level of the answer.
    QTest::newRow("2xx: error object PAIRING_EXPIRED")
        << 200 << QByteArray(R"({"error":{"code":"PAIRING_EXPIRED"},"request_id":"req_9"})")
        << "PAIRING_EXPIRED" << 410 << expired << "req_9"
        << R"({"raw_code":"PAIRING_EXPIRED","session_status":"EXPIRED"})";
    QTest::newRow("2xx: verifier mismatch in status")
        << 200 << QByteArray(R"({"status":"PKCE_VERIFY_FAILED"})") << "PKCE_VERIFY_FAILED" << 403
        << mismatch << "req_poll_mismatch"
        << R"({"raw_code":"PKCE_VERIFY_FAILED"})";
    // The empty code selects the WireTypeError branch below, where only the message is compared;
    // the 0 and the empty strings are fillers.
    QTest::newRow("2xx: flat session missing its refresh token")
        << 200 << kFlatIncomplete << "" << 0 << "Invalid response: refresh_token must be string"
        << ""
        << "";
    // Covers several rewrites at once: " consumed " is trimmed and upper-cased, the code and
    // message are replaced, and the extra "seen" key survives. The answer says retryable, but the
    // error must not be.
    QTest::newRow("410 expiry of a consumed session")
        << 410
        << QByteArray(R"({"error":{"code":"PAIRING_EXPIRED","message":"Habis.","request_id":)"
                      R"("req_410","retryable":true,"details":{"session_status":" consumed ",)"
                      R"("seen":1}}})")
        << "QR_SESSION_EXPIRED" << 410 << used << "req_410"
        << R"({"session_status":"CONSUMED","seen":1})";
    // The expiry code is enough here: the consumed session is reported as 410 although the server
    // answered 400.
    QTest::newRow("400 with an expiry code, consumed")
        << 400
        << QByteArray(R"({"error":{"code":"QR_SESSION_EXPIRED","message":"x","request_id":"r4",)"
                      R"("details":{"session_status":"CONSUMED"}}})")
        << "QR_SESSION_EXPIRED" << 410 << used << "r4"
        << R"({"session_status":"CONSUMED"})";
    // The reverse case: the code is unknown, so the 410 together with the consumed status has to
    // decide.
    QTest::newRow("410 with an unknown code, consumed")
        << 410
        << QByteArray(R"({"error":{"code":"GONE","request_id":"r5",)"
                      R"("details":{"session_status":"CONSUMED"}}})")
        << "QR_SESSION_EXPIRED" << 410 << used << "r5"
        << R"({"session_status":"CONSUMED"})";
    QTest::newRow("410 expiry, not consumed: unchanged")
        << 410
        << QByteArray(R"({"error":{"code":"QR_SESSION_EXPIRED","message":"Kedaluwarsa.",)"
                      R"("request_id":"r6","details":{"session_status":"EXPIRED"}}})")
        << "QR_SESSION_EXPIRED" << 410 << "Kedaluwarsa."
        << "r6"
        << R"({"session_status":"EXPIRED"})";
    // Consumed alone must not trigger the rewrite, or a wrong secret would be shown as an already
    // used session.
    QTest::newRow("403 mismatch, even if consumed: unchanged")
        << 403
        << QByteArray(R"({"error":{"code":"QR_SECRET_MISMATCH","message":"Beda.",)"
                      R"("request_id":"r7","details":{"session_status":"CONSUMED"}}})")
        << "QR_SECRET_MISMATCH" << 403 << "Beda."
        << "r7"
        << R"({"session_status":"CONSUMED"})";
    // With no JSON to read, the code falls back to UNKNOWN, and the message and request id are
    // built from the HTTP status.
    QTest::newRow("503 HTML: unchanged") << 503 << QByteArray("<html>down</html>") << "UNKNOWN"
                                         << 503 << "HTTP 503 error from Worker."
                                         << "req_http_503"
                                         << "";
  }
  void pollFailures() {
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, answer);
    QFETCH(QString, code);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, requestId);
    QFETCH(QString, details);
    ApiFixture f;
    f.signIn({"old-at", "old-rt", "ws_old"});
    // The first character decides how the answer is scripted, so a JSON row must start with a
    // brace, without leading spaces.
    f.server.enqueue("POST", kPoll,
                     answer.startsWith('{')
                         ? ScriptedResponse::json(httpStatus, Json::parse(answer))
                         : ScriptedResponse::text(httpStatus, answer, "text/html"));
    const std::exception_ptr failure = failureOf(f.client->pollQrPairingSession("v", "s_1"));
    // A null pointer would mean that the poll succeeded, which is a failure for these rows.
    QVERIFY(failure);
    if (code.isEmpty()) {
      const auto error = failureAs<WireTypeError>(failure);
      QVERIFY(error.has_value());
      QCOMPARE(error->toString(), message);
    } else {
      const auto error = failureAs<KivoApiException>(failure);
      QVERIFY(error.has_value());
      QCOMPARE(error_code::wireName(error->code()), code);
      QCOMPARE(error->status(), status);
      QCOMPARE(error->message(), message);
      QCOMPARE(error->requestId(), requestId);
      QCOMPARE(detailsText(error->details()), details);
      // A 503 may pass; a pairing verdict never does.
      QCOMPARE(error->retryable(), httpStatus == 503);
    }
    // Placed after both branches, so the malformed answer is held to the same rule as the API
    // errors.
    QCOMPARE(credentialsText(f.stored()), QStringLiteral("old-at|old-rt|ws_old"));
    QCOMPARE(f.server.countOf("POST", kRefresh), 0);
  }
};

KIVO_TEST_MAIN_CORE(EndpointsPairingTest)
#include "endpoints_pairing_test.moc"
