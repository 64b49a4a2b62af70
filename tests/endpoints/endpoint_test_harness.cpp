/*
 * Plays table rows against a scripted server through the client and compares both ends: the
 * request the server recorded, and the text or failure the runner gave back. Answers are queued on
 * a fresh ApiFixture before the call runs, since the server has nothing else to reply with. The
 * current row comes out of QtTest's data table, so the matching data function must have filled its
 * "row" column first. QCOMPARE and QVERIFY2 return only from the function they stand in, so a
 * check that goes on after checkRequest must ask QTest::currentTestFailed() itself.
 */
#include "endpoint_test_harness.h"

#include "core/errors/kivo_error.h"

#include <QStringList>

namespace kivo::test {

namespace {

const QString kRefreshPath = QStringLiteral("/v1/auth/refresh");
// The new token differs from the "at-1" of a signed-in fixture, so a resent request can be told
// from the first attempt.
const QByteArray kRefreshed =
    R"({"access_token":"at-2","refresh_token":"rt-2","expires_in_sec":3600,"user_id":"u_1"})";

template <class Row>
Row currentRow() {
  // qData hands back an untyped pointer into QtTest's table. The column name and the type id must
  // match the addColumn call, and the row is copied out.
  return *static_cast<Row*>(QTest::qData("row", qMetaTypeId<Row>()));
}

// The runner's text, or the failure when it threw.
struct Outcome {
  QString result;
  std::exception_ptr failure;
};

Outcome runOnce(CallRunner run, KivoApiClient* client, const QString& call) {
  Outcome outcome;
  try {
    outcome.result = kivo::test::waitFor(run(client, call));
  } catch (...) {
    // current_exception keeps the exception alive after the handler ends, so its type can be
    // examined later.
    outcome.failure = std::current_exception();
  }
  return outcome;
}

QString describe(const std::exception_ptr& failure) {
  if (const auto error = failureAs<KivoError>(failure)) return error->toString();
  return failure ? QStringLiteral("a failure of another type") : QStringLiteral("no failure");
}

}  // namespace

void addCallRows(const std::vector<EndpointCase>& cases) {
  QTest::addColumn<EndpointCase>("row");
  QStringList seen;
  for (const EndpointCase& c : cases) {
    // Several cases may share a call, for example two answers to "members". Only the first becomes
    // a row here.
    if (seen.contains(c.call)) continue;
    seen << c.call;
    QTest::newRow(qPrintable(c.call)) << c;
  }
}

ScriptedResponse answerOf(const EndpointCase& c) {
  return c.answer.isEmpty() ? ScriptedResponse::empty(204)
                            : ScriptedResponse::json(200, Json::parse(c.answer));
}

void checkRequest(const RecordedRequest& seen, const EndpointCase& c,
                  const QByteArray& accessToken) {
  QCOMPARE(seen.method, c.method);
  QCOMPARE(seen.path, c.path);
  // Presence is compared apart from the text, because a bare "?" would also leave an empty raw
  // query.
  QCOMPARE(seen.hasQuery, !c.query.isEmpty());
  QCOMPARE(seen.rawQuery, c.query);
  QCOMPARE(seen.body, c.body);
  QCOMPARE(seen.header("Accept").value_or(""), QByteArray("application/json"));
  QCOMPARE(seen.header("Content-Type").value_or(""),
           c.body.isEmpty() ? QByteArray() : QByteArray("application/json"));
  // value_or("") makes a missing header look like an empty one, so presence is compared as well.
  QCOMPARE(seen.hasHeader("Idempotency-Key"), !c.idempotencyKey.isEmpty());
  QCOMPARE(seen.header("Idempotency-Key").value_or(""), c.idempotencyKey);
  QCOMPARE(seen.hasHeader("Authorization"), !accessToken.isEmpty());
  QCOMPARE(seen.header("Authorization").value_or(""),
           accessToken.isEmpty() ? QByteArray() : "Bearer " + accessToken);
}

void checkRequestShape(CallRunner run) {
  const EndpointCase c = currentRow<EndpointCase>();
  ApiFixture f;
  // Signing in even for a call that needs no session lets the check show that the token is left
  // off.
  f.signIn();
  f.server.enqueue(answerOf(c));

  QCOMPARE(kivo::test::waitFor(run(f.client.get(), c.call)), c.result);

  // The count comes first because first() needs a non-empty list.
  QCOMPARE(f.server.requests().size(), 1);
  checkRequest(f.server.requests().first(), c,
               c.session == Session::required ? QByteArray("at-1") : QByteArray());
}

void checkSessionRules(CallRunner run) {
  const EndpointCase c = currentRow<EndpointCase>();
  const bool needsSession = c.session == Session::required;
  {
    ApiFixture f;
    f.server.enqueue(c.method, c.path, answerOf(c));
    const Outcome outcome = runOnce(run, f.client.get(), c.call);
    if (needsSession) {
      const auto error = failureAs<KivoApiException>(outcome.failure);
      QVERIFY2(error.has_value(), qPrintable(describe(outcome.failure)));
      QCOMPARE(error->code(), ErrorCode::unauthorized);
      // No answer scripted here carries this id, and the request count of zero confirms that the
      // call failed before anything was sent.
      QCOMPARE(error->requestId(), QStringLiteral("req_local_auth"));
      QCOMPARE(f.server.requests().size(), 0);
    } else {
      QVERIFY2(!outcome.failure, qPrintable(describe(outcome.failure)));
      QCOMPARE(outcome.result, c.result);
      QCOMPARE(f.server.requests().size(), 1);
      checkRequest(f.server.requests().first(), c, {});
      if (QTest::currentTestFailed()) return;
    }
  }
  {
    ApiFixture f;
    f.signIn();
    // Same route, two answers in order: the 401 meets the first attempt and the normal answer
    // meets the resend. A call without a session uses only the 401.
    f.server.enqueue(c.method, c.path,
                     ScriptedResponse::apiError(401, "TOKEN_REVOKED", "Token dicabut.", "req_r"));
    f.server.enqueue(c.method, c.path, answerOf(c));
    f.server.enqueue("POST", kRefreshPath, ScriptedResponse::json(200, Json::parse(kRefreshed)));
    const Outcome outcome = runOnce(run, f.client.get(), c.call);
    // Filtering by route leaves the refresh out, so sent[0] and sent[1] are the two attempts.
    const QList<RecordedRequest> sent = f.server.requestsTo(c.method, c.path);
    if (needsSession) {
      QVERIFY2(!outcome.failure, qPrintable(describe(outcome.failure)));
      QCOMPARE(outcome.result, c.result);
      QCOMPARE(f.server.countOf("POST", kRefreshPath), 1);
      QCOMPARE(sent.size(), 2);
      checkRequest(sent[0], c, "at-1");
      if (QTest::currentTestFailed()) return;
      checkRequest(sent[1], c, "at-2");
    } else {
      const auto error = failureAs<KivoApiException>(outcome.failure);
      QVERIFY2(error.has_value(), qPrintable(describe(outcome.failure)));
      QCOMPARE(error->code(), ErrorCode::tokenRevoked);
      QCOMPARE(error->requestId(), QStringLiteral("req_r"));
      QCOMPARE(f.server.countOf("POST", kRefreshPath), 0);
      QCOMPARE(sent.size(), 1);
    }
  }
}

void checkUnreadableAnswer(CallRunner run) {
  const UnreadableAnswer row = currentRow<UnreadableAnswer>();
  ApiFixture f;
  f.signIn();
  f.server.enqueue(ScriptedResponse::json(200, Json::parse(row.answer)));
  const std::exception_ptr failure = failureOf(run(f.client.get(), row.call));
  const auto error = failureAs<WireTypeError>(failure);
  QVERIFY2(error.has_value(), qPrintable(describe(failure)));
  QCOMPARE(error->toString(), row.text);
}

void checkServerError(CallRunner run) {
  const ServerError row = currentRow<ServerError>();
  ApiFixture f;
  f.signIn();
  const QString message = QStringLiteral("Ditolak server.");
  const QString requestId = QStringLiteral("req_srv_1");
  f.server.enqueue(row.wireCode.isEmpty()
                       ? ScriptedResponse::text(row.status, "<html>Not Found</html>", "text/html")
                       : ScriptedResponse::apiError(row.status, row.wireCode, message, requestId,
                                                    row.retryable));
  const std::exception_ptr failure = failureOf(run(f.client.get(), row.call));
  const auto error = failureAs<KivoApiException>(failure);
  QVERIFY2(error.has_value(), qPrintable(describe(failure)));
  QCOMPARE(error->code(), row.code);
  QCOMPARE(error->status(), row.status);
  QCOMPARE(error->retryable(), row.retryable);
  if (!row.wireCode.isEmpty()) {
    QCOMPARE(error->message(), message);
    QCOMPARE(error->requestId(), requestId);
  }
  // One request even for a retryable error: the flag is passed to the caller and the client does
  // not resend by itself.
  QCOMPARE(f.server.requests().size(), 1);
}

}  // namespace kivo::test
