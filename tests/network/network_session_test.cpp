// The session: no session means nothing is sent, and a revoked access token is renewed once,
// with one shared refresh however many requests meet the revocation.
#include "core/errors/kivo_error.h"
#include "network_test_support.h"
#include "test_support.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// Runs the client against a scripted server and follows a session from storage into requests,
// through a refresh and back into storage. A slot signs in, queues answers per method and path,
// sends, and then checks three things: what the caller got, what the server recorded and what is
// stored now. The credentials at-1, rt-1 and ws_a are the old session and at-2 and rt-2 the
// renewed one, so a value shows which session it came from. Answers have to be queued before the
// request that will use them.
const QString kRefresh = QStringLiteral("/v1/auth/refresh");

// Status 401 and the code TOKEN_REVOKED together are what sets off a renewal. The request id can
// be chosen so that a test can tell which of several revocations reached the caller.
ScriptedResponse revoked(const QString& requestId = QStringLiteral("req_revoked")) {
  return ScriptedResponse::apiError(401, "TOKEN_REVOKED", "Token dicabut.", requestId);
}

// A complete refresh answer without a workspace. Fields given in extra are added or replace the
// standard ones.
ScriptedResponse renewed(const Json& extra = Json::object()) {
  Json body = parse(
      R"({"access_token":"at-2","refresh_token":"rt-2","expires_in_sec":3600,"user_id":"u_1"})");
  // Keys already present are overwritten: with {"access_token":"at-3"} the answer carries at-3 but
  // still rt-2.
  body.update(extra);
  return ScriptedResponse::json(200, body);
}

// Gives the whole header value, scheme included. The placeholder makes a missing header readable
// in a failed comparison.
QByteArray bearer(const RecordedRequest& request) {
  return request.header("Authorization").value_or("(none)");
}

}  // namespace

// The slots share no state. Server, client and storage are locals of each, so a slot can run alone
// or be moved.
class NetworkSessionTest : public QObject {
  Q_OBJECT
private slots:
  // Every request reads the session; reading must not use it up.
  void storageKeepsCredentialsAcrossReads() {
    InMemoryTokenStorage storage;
    QVERIFY(!kivo::test::waitFor(storage.read()).has_value());
    const AuthCredentials session{"at-1", "rt-1", "ws_a"};
    kivo::test::waitFor(storage.write(session));
    QVERIFY(kivo::test::waitFor(storage.read()) == std::optional<AuthCredentials>(session));
    // The second read is the point: a storage that moved its value out on the first read would
    // come back empty here.
    QVERIFY(kivo::test::waitFor(storage.read()) == std::optional<AuthCredentials>(session));
    kivo::test::waitFor(storage.clear());
    QVERIFY(!kivo::test::waitFor(storage.read()).has_value());
  }

  void noSessionSendsNothing_data() {
    QTest::addColumn<bool>("stored");
    QTest::newRow("no credentials") << false;
    QTest::newRow("empty access token") << true;
  }
  void noSessionSendsNothing() {
    QFETCH(bool, stored);
    ApiFixture f;
    // A refresh token is present, yet no renewal is tried: an empty access token counts as having
    // no session.
    if (stored) f.signIn({"", "rt-1", "ws_a"});
    // With this answer waiting, a request sent by mistake would succeed, and the check for an
    // error below would fail.
    f.server.enqueue(ScriptedResponse::json(200, Json::object()));
    const auto error = failureAs<KivoApiException>(failureOf(f.send("GET", "/v1/notes")));
    QVERIFY(error.has_value());
    QCOMPARE(error->code(), ErrorCode::unauthorized);
    QCOMPARE(error->status(), 401);
    QCOMPARE(error->message(), QStringLiteral("Sesi autentikasi belum tersedia."));
    // This id marks an error made by the client itself, since no server answer exists to take one
    // from.
    QCOMPARE(error->requestId(), QStringLiteral("req_local_auth"));
    QVERIFY(!error->retryable());
    QCOMPARE(f.server.requests().size(), 0);
  }

  // Three requests are expected in this order: the call with at-1, the refresh, and the same call
  // with at-2.
  void revokedTokenIsRenewedOnceAndRequestResent() {
    ApiFixture f;
    f.signIn();
    f.server.enqueue("POST", "/v1/notes/n1/summarize", revoked());
    // The answer names another workspace than the stored one, so the last check can see it being
    // taken over.
    f.server.enqueue("POST", kRefresh, renewed(parse(R"({"active_workspace_id":"ws_b"})")));
    f.server.enqueue("POST", "/v1/notes/n1/summarize",
                     ScriptedResponse::json(200, parse(R"({"summary":"ok"})")));
    SendJsonOptions options;
    options.queryParameters = {{"workspace_id", "ws_a"}};
    options.extraHeaders = {{"Idempotency-Key", "idem-1"}};
    options.body = parse(R"({"workspace_id":"ws_a","deep_analysis":true})");
    QCOMPARE(dumped(kivo::test::waitFor(f.send("POST", "/v1/notes/n1/summarize", std::move(options)))),
             QStringLiteral(R"({"summary":"ok"})"));

    const auto& seen = f.server.requests();
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[1].path, kRefresh);
    // The refresh body names the refresh token first, then the stored workspace.
    QCOMPARE(seen[1].body, QByteArray(R"({"refresh_token":"rt-1","workspace_id":"ws_a"})"));
    // The refresh proves itself with the refresh token in its body. The revoked access token must
    // not go along.
    QVERIFY(!seen[1].hasHeader("Authorization"));
    QCOMPARE(bearer(seen[0]), QByteArray("Bearer at-1"));
    QCOMPARE(bearer(seen[2]), QByteArray("Bearer at-2"));
    // The same request again: query, extra headers and body.
    QCOMPARE(seen[2].rawQuery, seen[0].rawQuery);
    QCOMPARE(seen[2].header("Idempotency-Key").value_or(""), QByteArray("idem-1"));
    // The body still names ws_a although the session has moved to ws_b: the resend repeats the
    // caller's request and does not rewrite it.
    QCOMPARE(seen[2].body, seen[0].body);
    QVERIFY(f.stored() == (std::optional<AuthCredentials>({"at-2", "rt-2", "ws_b"})));
  }

  // The new token is revoked as well. The limit of one renewal per call keeps this from looping,
  // and the caller gets the second answer's error, req_second, not the first.
  void secondRevocationFailsWithItsError() {
    ApiFixture f;
    f.signIn();
    f.server.enqueue("GET", "/v1/notes", revoked("req_first"));
    f.server.enqueue("POST", kRefresh, renewed());
    f.server.enqueue("GET", "/v1/notes", revoked("req_second"));
    const auto error = failureAs<KivoApiException>(failureOf(f.send("GET", "/v1/notes")));
    QVERIFY(error.has_value());
    QCOMPARE(error->code(), ErrorCode::tokenRevoked);
    QCOMPARE(error->requestId(), QStringLiteral("req_second"));
    QCOMPARE(f.server.countOf("POST", kRefresh), 1);
    QCOMPARE(f.server.countOf("GET", "/v1/notes"), 2);
  }

  // Renewal needs four things at once: status 401, the code TOKEN_REVOKED, a call with auth, and
  // retryOnTokenRevoked. Each row takes away just one of them.
  void otherRefusalsAreNotRenewed_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("requiresAuth");
    QTest::addColumn<bool>("retry");
    QTest::newRow("401 UNAUTHORIZED") << 401 << "UNAUTHORIZED" << true << true;
    QTest::newRow("403 TOKEN_REVOKED") << 403 << "TOKEN_REVOKED" << true << true;
    QTest::newRow("renewal turned off") << 401 << "TOKEN_REVOKED" << true << false;
    QTest::newRow("call without auth") << 401 << "TOKEN_REVOKED" << false << true;
  }
  void otherRefusalsAreNotRenewed() {
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(bool, requiresAuth);
    QFETCH(bool, retry);
    ApiFixture f;
    f.signIn();
    f.server.enqueue("GET", "/v1/x", ScriptedResponse::apiError(status, code, "Ditolak."));
    // A refresh would succeed if it were tried, so the count of one request at the end is what
    // proves that none was.
    f.server.always("POST", kRefresh, renewed());
    SendJsonOptions options;
    options.requiresAuth = requiresAuth;
    options.retryOnTokenRevoked = retry;
    const auto error =
        failureAs<KivoApiException>(failureOf(f.send("GET", "/v1/x", std::move(options))));
    QVERIFY(error.has_value());
    QCOMPARE(error->status(), status);
    QCOMPARE(error_code::wireName(error->code()), code);
    QCOMPARE(f.server.requests().size(), 1);
  }

  // Both calls are started before either is awaited. A QCoro task runs from the moment it is
  // called, and the event loop inside the first waitFor drives both.
  void concurrentRevocationsShareOneRefresh() {
    ApiFixture f;
    f.signIn();
    for (const char* path : {"/v1/a", "/v1/b"}) {
      f.server.enqueue("GET", path, revoked());
      // The second answer on each path names that path, so a reply handed to the wrong caller
      // would show.
      f.server.enqueue("GET", path, ScriptedResponse::json(200, Json{{"path", path}}));
    }
    // Slow enough that both revocations arrive while the refresh is still running.
    f.server.enqueue("POST", kRefresh, renewed().withDelay(300));
    QCoro::Task<Json> first = f.send("GET", "/v1/a");
    QCoro::Task<Json> second = f.send("GET", "/v1/b");
    QCOMPARE(dumped(kivo::test::waitFor(std::move(first))), QStringLiteral(R"({"path":"/v1/a"})"));
    QCOMPARE(dumped(kivo::test::waitFor(std::move(second))), QStringLiteral(R"({"path":"/v1/b"})"));
    QCOMPARE(f.server.countOf("POST", kRefresh), 1);
    for (const char* path : {"/v1/a", "/v1/b"}) {
      const auto sent = f.server.requestsTo("GET", path);
      // Each call is resent once with the new token, including the one that did not start the
      // refresh but only waited for it.
      QCOMPARE(sent.size(), 2);
      QCOMPARE(bearer(sent[0]), QByteArray("Bearer at-1"));
      QCOMPARE(bearer(sent[1]), QByteArray("Bearer at-2"));
    }
  }

  // Both callers must get the refresh's own error, req_rf, and not the revocation that led to it.
  void refusedRefreshReachesEveryCaller() {
    ApiFixture f;
    f.signIn();
    f.server.enqueue("GET", "/v1/a", revoked());
    f.server.enqueue("GET", "/v1/b", revoked());
    f.server.enqueue("POST", kRefresh,
                     ScriptedResponse::apiError(401, "TOKEN_REVOKED", "Sesi berakhir.", "req_rf")
                         .withDelay(300));
    QCoro::Task<Json> first = f.send("GET", "/v1/a");
    QCoro::Task<Json> second = f.send("GET", "/v1/b");
    // Tasks can be moved but not copied, so the loop goes over pointers and moves each task out
    // when its turn comes.
    for (QCoro::Task<Json>* task : {&first, &second}) {
      const auto error = failureAs<KivoApiException>(failureOf(std::move(*task)));
      QVERIFY(error.has_value());
      QCOMPARE(error->requestId(), QStringLiteral("req_rf"));
      QCOMPARE(error->message(), QStringLiteral("Sesi berakhir."));
    }
    QCOMPARE(f.server.countOf("POST", kRefresh), 1);
    // Two calls and one refresh make three. Neither call is resent after the refusal, and the
    // stored session is gone.
    QCOMPARE(f.server.requests().size(), 3);
    QVERIFY(!f.stored().has_value());
  }

  // Only a refusal ends the session; an outage or a malformed answer keeps it for later.
  void refreshFailureClearsOnlyOnRefusal_data() {
    // Status 401 is enough by itself, as the HTML row without any code shows. With status 400 the
    // code TOKEN_REVOKED decides.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("401 UNAUTHORIZED")
        << 401 << QByteArray(R"({"error":{"code":"UNAUTHORIZED"}})") << true;
    QTest::newRow("400 TOKEN_REVOKED")
        << 400 << QByteArray(R"({"error":{"code":"TOKEN_REVOKED"}})") << true;
    QTest::newRow("401 HTML") << 401 << QByteArray("<html>401</html>") << true;
    QTest::newRow("503 outage") << 503 << QByteArray("<html>down</html>") << false;
    // The status says success, but without an access token there is nothing to store. The refresh
    // fails and the old credentials stay.
    QTest::newRow("200 without access_token")
        << 200 << QByteArray(R"({"refresh_token":"r","expires_in_sec":1,"user_id":"u"})") << false;
  }
  void refreshFailureClearsOnlyOnRefusal() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, cleared);
    ApiFixture f;
    f.signIn();
    f.server.enqueue("POST", kRefresh, ScriptedResponse::text(status, body, "application/json"));
    // Only the fact of failing is checked, because the rows range from refusals to a malformed
    // success.
    QVERIFY(failureOf(f.client->refreshSession()));
    QCOMPARE(f.stored().has_value(), !cleared);
  }

  // The counterpart to a missing access token: the refresh fails locally with the code
  // tokenRevoked instead of unauthorized.
  void refreshWithoutRefreshToken_data() {
    QTest::addColumn<bool>("stored");
    QTest::newRow("no credentials") << false;
    QTest::newRow("empty refresh token") << true;
  }
  void refreshWithoutRefreshToken() {
    QFETCH(bool, stored);
    ApiFixture f;
    // The access token is filled in to show that it does not help: a refresh depends on the
    // refresh token alone.
    if (stored) f.signIn({"at-1", "", "ws_a"});
    const auto error = failureAs<KivoApiException>(failureOf(f.client->refreshSession()));
    QVERIFY(error.has_value());
    QCOMPARE(error->code(), ErrorCode::tokenRevoked);
    QCOMPARE(error->status(), 401);
    QCOMPARE(error->message(), QStringLiteral("Tidak ada refresh token tersimpan."));
    QCOMPARE(error->requestId(), QStringLiteral("req_local_auth"));
    QVERIFY(!error->retryable());
    QCOMPARE(f.server.requests().size(), 0);
  }

  // The order is active_workspace_id, then workspace_id, then the stored workspace. An empty
  // string counts as not named.
  void refreshWorkspace_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none named keeps the stored one") << QByteArray("{}") << "ws_a";
    QTest::newRow("workspace_id") << QByteArray(R"({"workspace_id":"ws_w"})") << "ws_w";
    QTest::newRow("active wins") << QByteArray(
                                        R"({"workspace_id":"ws_w","active_workspace_id":"ws_act"})")
                                 << "ws_act";
    QTest::newRow("empty keeps the stored one") << QByteArray(R"({"workspace_id":""})") << "ws_a";
  }
  void refreshWorkspace() {
    QFETCH(QByteArray, extra);
    QFETCH(QString, expected);
    ApiFixture f;
    f.signIn();
    f.server.enqueue("POST", kRefresh, renewed(Json::parse(extra.toStdString())));
    const AuthCredentials fresh = kivo::test::waitFor(f.client->refreshSession());
    const AuthCredentials want{"at-2", "rt-2", expected};
    // Compared by itself first, because QCOMPARE prints both strings on failure while the QVERIFY
    // below prints only its expression.
    QCOMPARE(fresh.workspaceId, expected);
    QVERIFY(fresh == want);
    QVERIFY(f.stored() == std::optional<AuthCredentials>(want));
  }

  // The in-flight refresh is forgotten after success and after failure alike.
  void eachRefreshAfterTheLastSettledIsNew() {
    ApiFixture f;
    f.signIn();
    // A 503 is no refusal, so the session survives it and the next refresh can still use rt-1.
    f.server.enqueue("POST", kRefresh, ScriptedResponse::text(503, "busy"));
    f.server.enqueue("POST", kRefresh, renewed());
    f.server.enqueue("POST", kRefresh, renewed(parse(R"({"access_token":"at-3"})")));
    QVERIFY(failureAs<KivoApiException>(failureOf(f.client->refreshSession())));
    // Each refresh is awaited to its end before the next begins. If the finished one were still
    // remembered, this call would repeat the failure and the next would return at-2 again.
    QCOMPARE(kivo::test::waitFor(f.client->refreshSession()).accessToken, QStringLiteral("at-2"));
    QCOMPARE(kivo::test::waitFor(f.client->refreshSession()).accessToken, QStringLiteral("at-3"));
    QCOMPARE(f.server.countOf("POST", kRefresh), 3);
    // The third refresh sends the token that the second one brought, which shows that the stored
    // credentials are read anew for each refresh.
    QCOMPARE(
        QString::fromStdString(f.server.requests()[2].json()["refresh_token"].get<std::string>()),
        QStringLiteral("rt-2"));
  }
};

KIVO_TEST_MAIN_CORE(NetworkSessionTest)
#include "network_session_test.moc"
