// KivoApiClient's transport against a scripted server: URLs, headers, bodies, time-out,
// transport failures, raw transfers and the registry wiring.
#include "core/auth/secret_store_token_storage.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/network/network_providers.h"
#include "core/paths/app_paths.h"
#include "core/providers/core_providers.h"
#include "network_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sys/stat.h>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;

namespace {

using Pairs = QList<QPair<QString, QString>>;

// Drives the client's lower layers, from building a URL to streaming a body into a file, and
// compares what a scripted server recorded with what the caller received. The helpers turn table
// columns into the client's own types and filter recorded headers. Most slots build a fixture,
// script an answer, send, and look at both ends. Where a call must be refused before sending, an
// answer is often queued anyway, so that a request slipping through would succeed and be noticed.
// The final slot builds the client through the service registry instead.
QueryParameters toQuery(const Pairs& pairs) {
  QueryParameters out;
  for (const auto& [k, v] : pairs) out.emplace_back(k, v);
  return out;
}

// Keeps order, repeats and letter case as given, so that any merging or replacing seen in a test
// is the client's work.
HttpHeaders toHeaders(const Pairs& pairs) {
  HttpHeaders out;
  for (const auto& [k, v] : pairs) out.emplace_back(k, v);
  return out;
}

// Every header name the client sent, except those the network stack adds on its own.
QList<QByteArray> ownHeaderNames(const RecordedRequest& request) {
  // Names are compared byte for byte, so this list has to be in lower case like the recorded
  // names.
  static const QList<QByteArray> kStackHeaders{
      "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
  QList<QByteArray> names;
  // A name sent twice stays in the list twice, so a duplicate is not hidden from the tests.
  for (const QByteArray& name : request.headerNames()) {
    if (!kStackHeaders.contains(name)) names.append(name);
  }
  // The order of headers on the wire is not part of what is tested. Sorting gives the expected
  // lists one fixed form.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// QtTest keeps column values as QVariant, which needs the type declared, and the macro must stand
// outside any namespace. The alias matters too: the comma in the full type name would split the
// arguments of this macro and of QFETCH.
Q_DECLARE_METATYPE(Pairs)

class NetworkTransportTest : public QObject {
  Q_OBJECT
private slots:
  // Base and path are joined with one slash whether or not either brings its own, and the base's
  // path prefix is kept.
  void endpointBuildsUrls_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Pairs>("query");
    QTest::addColumn<QString>("expected");
    const Pairs none;
    QTest::newRow("trailing slash dropped")
        << "https://api.example.com/"
        << "v1/notes" << none << "https://api.example.com/v1/notes";
    QTest::newRow("no trailing slash") << "https://api.example.com"
                                       << "/v1/notes" << none << "https://api.example.com/v1/notes";
    QTest::newRow("path prefix kept")
        << "https://api.example.com/api"
        << "/v1/notes" << none << "https://api.example.com/api/v1/notes";
    QTest::newRow("prefix with slash, path without")
        << "https://api.example.com/api/"
        << "v1/notes" << none << "https://api.example.com/api/v1/notes";
    // From "api//" one slash is dropped, leaving "api/". Adding "/v1/notes" then gives
    // "api//v1/notes".
    QTest::newRow("only one trailing slash dropped")
        << "https://api.example.com/api//"
        << "/v1/notes" << none << "https://api.example.com/api//v1/notes";
    QTest::newRow("port kept") << "http://127.0.0.1:8787"
                               << "/v1/x" << none << "http://127.0.0.1:8787/v1/x";
    QTest::newRow("query in the given order, not sorted")
        << "https://h.example"
        << "/v1/notes" << Pairs{{"workspace_id", "ws_1"}, {"limit", "50"}, {"asset", "transcript"}}
        << "https://h.example/v1/notes?workspace_id=ws_1&limit=50&asset=transcript";
    // Reserved characters in keys and values must not act as separators. A space becomes %20 and a
    // plus sign %2B, so neither can be taken for the other by a server that reads "+" as a space.
    QTest::newRow("keys and values encoded")
        << "https://h.example"
        << "/v1/search" << Pairs{{"q", "a b&c"}, {"k=1", "x+y/z?#%"}, {"u", QString::fromUtf8("ü")}}
        << "https://h.example/v1/search?q=a%20b%26c&k%3D1=x%2By%2Fz%3F%23%25&u=%C3%BC";
    // The equals sign stays, so the server can tell an empty value from a key without one.
    QTest::newRow("empty value kept") << "https://h.example"
                                      << "/v1/x" << Pairs{{"a", ""}} << "https://h.example/v1/x?a=";
  }
  void endpointBuildsUrls() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(Pairs, query);
    QFETCH(QString, expected);
    KivoApiClient client(base, std::make_shared<QNetworkAccessManager>(),
                         std::make_shared<InMemoryTokenStorage>());
    const QUrl url = client._endpoint(path, toQuery(query));
    // The default text form of a QUrl decodes some escapes for display. Only the fully encoded
    // form shows what would be sent.
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    // An empty list must leave no query at all, not a bare question mark at the end.
    QCOMPARE(url.hasQuery(), !query.isEmpty());
  }

  // The constructor checks the address, so a client with an unusable one never comes to exist. The
  // four strings have a wrong scheme, no scheme, no host and a query.
  void unusableBaseUrlIsRefused() {
    for (const char* base : {"ftp://h.example", "h.example/api", "https://", "https://h?x=1"}) {
      auto make = [&] {
        KivoApiClient client(QString::fromLatin1(base), std::make_shared<QNetworkAccessManager>(),
                             std::make_shared<InMemoryTokenStorage>());
      };
      QVERIFY_THROWS_EXCEPTION(ArgumentError, make());
    }
  }

  // An id must stay one segment whatever it contains. Letters, digits, hyphen, underscore and dots
  // pass through, while separators and the percent sign are encoded.
  void pathSegmentEncodesOneSegment_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ordinary id unchanged") << "note_123-ABC"
                                           << "note_123-ABC";
    QTest::newRow("inner dot unchanged") << "a.b"
                                         << "a.b";
    QTest::newRow("three dots are no dot segment") << "..."
                                                   << "...";
    // Only a segment that is exactly "." or ".." has a special meaning. With the slash encoded,
    // "..%2Fx" is one ordinary segment, so its dots can stay.
    QTest::newRow("parent then name") << "../x"
                                      << "..%2Fx";
    QTest::newRow("slash") << "a/b"
                           << "a%2Fb";
    QTest::newRow("query and fragment") << "a?b#c"
                                        << "a%3Fb%23c";
    // The percent sign is encoded itself, so decoding once gives back the id "%2F" and not a
    // slash.
    QTest::newRow("encoded slash stays literal") << "%2F"
                                                 << "%252F";
    QTest::newRow("space") << "a b"
                           << "a%20b";
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("é") << "%C3%A9";
    QTest::newRow("dot") << "."
                         << "%2E";
    // Dots need no encoding elsewhere. They are encoded here because the id as a whole would mean
    // the parent folder.
    QTest::newRow("dot dot") << ".."
                             << "%2E%2E";
  }
  void pathSegmentEncodesOneSegment() {
    QFETCH(QString, id);
    QFETCH(QString, expected);
    QCOMPARE(KivoApiClient::_pathSegment(id), expected);
  }

  // What reaches the server, after QUrl and the HTTP stack had their say.
  void pathSegmentOnTheWire_data() {
    // An empty wirePath stands for a call that must be refused before anything is sent.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("wirePath");
    QTest::newRow("ordinary") << "note_1"
                              << "/v1/notes/note_1/embed";
    QTest::newRow("parent then name") << "../x"
                                      << "/v1/notes/..%2Fx/embed";
    QTest::newRow("slash") << "a/b"
                           << "/v1/notes/a%2Fb/embed";
    QTest::newRow("query and fragment") << "a?b#c"
                                        << "/v1/notes/a%3Fb%23c/embed";
    QTest::newRow("encoded slash") << "%2F"
                                   << "/v1/notes/%252F/embed";
    QTest::newRow("space") << "a b"
                           << "/v1/notes/a%20b/embed";
    // QUrl turns %2E back into ".", so a dot segment cannot be sent safely at all.
    QTest::newRow("dot refused") << "."
                                 << "";
    QTest::newRow("dot dot refused") << ".."
                                     << "";
  }
  void pathSegmentOnTheWire() {
    QFETCH(QString, id);
    QFETCH(QString, wirePath);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(ScriptedResponse::json(200, Json::object()));
    const std::exception_ptr failure =
        failureOf(f.send("POST", "/v1/notes/" + KivoApiClient::_pathSegment(id) + "/embed"));
    // Without the refusal, "/v1/notes/../embed" would be resolved to "/v1/embed", a different
    // endpoint from the one asked for.
    if (wirePath.isEmpty()) {
      QVERIFY(failureAs<ArgumentError>(failure).has_value());
      QCOMPARE(f.server.requests().size(), 0);
      return;
    }
    QVERIFY(!failure);
    QCOMPARE(f.server.requests().size(), 1);
    // The recorded path is still percent-encoded, so the comparison would notice an escape that
    // was decoded or doubled on the way.
    QCOMPARE(f.server.requests().first().path, wirePath);
  }

  // The rows fix who wins: the defaults are set first, extra headers replace them, and the bearer
  // token replaces even an extra Authorization.
  void headerRules_data() {
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<bool>("requiresAuth");
    QTest::addColumn<Pairs>("extra");
    QTest::addColumn<Pairs>("expected");  // every header of ours, names lower-case, sorted
    QTest::newRow("no body: no Content-Type")
        << false << true << Pairs{}
        << Pairs{{"accept", "application/json"}, {"authorization", "Bearer at-1"}};
    QTest::newRow("body adds Content-Type") << true << true << Pairs{}
                                            << Pairs{{"accept", "application/json"},
                                                     {"authorization", "Bearer at-1"},
                                                     {"content-type", "application/json"}};
    // Header names ignore letter case, so "CONTENT-TYPE" has to replace the default "Content-Type"
    // and not be sent beside it.
    QTest::newRow("extra headers replace, any letter case")
        << true << true
        << Pairs{{"accept", "text/csv"},
                 {"CONTENT-TYPE", "application/merge-patch+json"},
                 {"Idempotency-Key", "idem-1"}}
        << Pairs{{"accept", "text/csv"},
                 {"authorization", "Bearer at-1"},
                 {"content-type", "application/merge-patch+json"},
                 {"idempotency-key", "idem-1"}};
    QTest::newRow("bearer replaces an extra Authorization")
        << false << true << Pairs{{"authorization", "Basic abc"}}
        << Pairs{{"accept", "application/json"}, {"authorization", "Bearer at-1"}};
    // A session is stored in this row too. Turning auth off must keep its token out of the
    // request.
    QTest::newRow("without auth nothing is added")
        << false << false << Pairs{{"X-Trace", "t1"}}
        << Pairs{{"accept", "application/json"}, {"x-trace", "t1"}};
  }
  void headerRules() {
    QFETCH(bool, withBody);
    QFETCH(bool, requiresAuth);
    QFETCH(Pairs, extra);
    QFETCH(Pairs, expected);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(ScriptedResponse::json(200, Json::object()));
    SendJsonOptions options;
    options.extraHeaders = toHeaders(extra);
    options.requiresAuth = requiresAuth;
    // The keys are deliberately not in alphabetical order: the body has to reach the server in the
    // order it was built.
    if (withBody) options.body = parse(R"({"b":1,"a":2})");
    QVERIFY(!failureOf(f.send("POST", "/v1/x", std::move(options))));
    QCOMPARE(f.server.requests().size(), 1);
    const RecordedRequest& seen = f.server.requests().first();
    Pairs actual;
    for (const QByteArray& name : ownHeaderNames(seen)) {
      // A replaced header must be gone, not sent a second time with the other value.
      QCOMPARE(seen.headerNames().count(name), 1);
      actual.append({QString::fromLatin1(name), QString::fromUtf8(*seen.header(name))});
    }
    // The complete list is compared, so a header the client adds without being asked fails the
    // test as well.
    QCOMPARE(actual, expected);
    QCOMPARE(seen.body, withBody ? QByteArray(R"({"b":1,"a":2})") : QByteArray());
  }

  // The base ends in a slash and the path has none, so this also checks the joining with a prefix
  // on a real request.
  void queryReachesServerInOrder() {
    ApiFixture f("/api/");
    f.signIn();
    f.server.enqueue(ScriptedResponse::json(200, Json::object()));
    SendJsonOptions options;
    options.queryParameters = {{"z", "1"}, {"a", "a b&c=d"}, {"m", "+"}};
    QVERIFY(!failureOf(f.send("GET", "v1/notes", std::move(options))));
    const RecordedRequest& seen = f.server.requests().first();
    QCOMPARE(seen.path, QStringLiteral("/api/v1/notes"));
    // These are the decoded pairs, so "+" must come back as a plus sign. The extra parentheses
    // keep the commas inside the braces from being read as further macro arguments.
    QCOMPARE(seen.query, (Pairs{{"z", "1"}, {"a", "a b&c=d"}, {"m", "+"}}));
  }

  // An object is returned as it is, and valid JSON of any other kind becomes an empty object. Text
  // that cannot be read as JSON is a FormatException, even though the status says success.
  void successBodies_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");  // JSON text, or empty for a format error
    QTest::newRow("204 empty") << 204 << QByteArray() << "{}";
    QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << "{}";
    QTest::newRow("200 scalar") << 200 << QByteArray("42") << "{}";
    QTest::newRow("200 null") << 200 << QByteArray("null") << "{}";
    QTest::newRow("201 object keeps key order")
        << 201 << QByteArray(R"({"z":1,"a":{"y":2,"b":3}})") << R"({"z":1,"a":{"y":2,"b":3}})";
    // The limit is inclusive: 512 levels pass here, and the 513 of a later row fail.
    QTest::newRow("200 nested to the limit")
        << 200 << QByteArray(512, '[') + QByteArray(512, ']') << "{}";
    // The real depth is 1. The 2000 braces are text, and the escaped quote after them must not be
    // taken for the end of the string, or the nesting would be counted wrongly.
    QTest::newRow("200 brackets inside a string do not nest")
        << 200 << "{\"a\":\"" + QByteArray(2000, '{') + "\\\"\"}"
        << "{\"a\":\"" + QString(2000, '{') + "\\\"\"}";
    QTest::newRow("200 nested beyond the limit")
        << 200 << QByteArray(513, '[') + QByteArray(513, ']') << "";
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>ok</html>") << "";
    // Unlike the empty 204, a 200 that holds only blanks is not read as an empty object.
    QTest::newRow("200 whitespace only") << 200 << QByteArray("  \n") << "";
    QTest::newRow("200 invalid UTF-8 in a string")
        << 200 << QByteArray("{\"a\":\"\xC3\x28\"}") << "";
  }
  void successBodies() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(status == 204 ? ScriptedResponse::empty(204)
                                   : ScriptedResponse::text(status, body, "application/json"));
    Json result;
    std::exception_ptr failure;
    // Caught by hand instead of with failureOf, which drops the value that the successful rows
    // need.
    try {
      result = kivo::test::waitFor(f.send("GET", "/v1/x"));
    } catch (...) {
      failure = std::current_exception();
    }
    if (expected.isEmpty()) {
      QVERIFY(failureAs<FormatException>(failure).has_value());
    } else {
      QVERIFY(!failure);
      QCOMPARE(QString::fromStdString(result.dump()), expected);
    }
  }

  // Shows that a failing status leads through the decoder to the caller with code, message and
  // request id intact.
  void errorAnswerIsDecoded() {
    ApiFixture f;
    f.signIn();
    f.server.enqueue(ScriptedResponse::apiError(409, "IDEMPOTENCY_CONFLICT", "Konflik", "req_9"));
    const auto error = failureAs<KivoApiException>(failureOf(f.send("POST", "/v1/x")));
    QVERIFY(error.has_value());
    QCOMPARE(error->code(), ErrorCode::idempotencyConflict);
    QCOMPARE(error->status(), 409);
    QCOMPARE(error->message(), QStringLiteral("Konflik"));
    QCOMPARE(error->requestId(), QStringLiteral("req_9"));
  }

  // The method may come in any letter case and is sent in upper case.
  void dispatchMethods_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("wireMethod");
    QTest::addColumn<QByteArray>("wireBody");
    // The caller hands over a body in this row as well. For GET it is dropped, not sent and not an
    // error.
    QTest::newRow("get is upper-cased and sends no body")
        << "get" << QByteArray("GET") << QByteArray();
    QTest::newRow("post") << "post" << QByteArray("POST") << QByteArray("{\"k\":1}");
    QTest::newRow("put") << "Put" << QByteArray("PUT") << QByteArray("{\"k\":1}");
    QTest::newRow("patch") << "PATCH" << QByteArray("PATCH") << QByteArray("{\"k\":1}");
    QTest::newRow("delete with a body")
        << "delete" << QByteArray("DELETE") << QByteArray("{\"k\":1}");
  }
  void dispatchMethods() {
    QFETCH(QString, method);
    QFETCH(QByteArray, wireMethod);
    QFETCH(QByteArray, wireBody);
    ApiFixture f;
    f.server.enqueue(ScriptedResponse::text(200, "done"));
    const QUrl url = f.client->_endpoint("/v1/m");
    const HttpHeaders headers{{"Content-Type", "application/json"}};
    const std::optional<QByteArray> body = QByteArray("{\"k\":1}");
    // Dispatching works below the session: nobody is signed in here, and the answer comes back as
    // plain status and bytes without JSON decoding.
    const HttpResponse response = kivo::test::waitFor(f.client->_dispatch(method, url, headers, body));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("done"));
    const RecordedRequest& seen = f.server.requests().first();
    QCOMPARE(seen.method, wireMethod);
    QCOMPARE(seen.body, wireBody);
  }

  // Written out as it is, the first value would end its line and start a second header named
  // X-Injected. Such input must fail before a connection is used.
  void headerLineBreaksAreRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("CRLF in a value") << "Idempotency-Key"
                                     << "k\r\nX-Injected: 1";
    QTest::newRow("LF in a name") << "X-A\nX-B"
                                  << "v";
    QTest::newRow("empty name") << ""
                                << "v";
  }
  void headerLineBreaksAreRefused() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    ApiFixture f;
    f.signIn();
    // A request that got through would be answered with success, so the missing failure would give
    // it away.
    f.server.enqueue(ScriptedResponse::json(200, Json::object()));
    SendJsonOptions options;
    options.extraHeaders = {{name, value}};
    QVERIFY(failureAs<ArgumentError>(failureOf(f.send("POST", "/v1/x", std::move(options)))));
    QCOMPARE(f.server.requests().size(), 0);
  }

  // Methods outside GET, POST, PUT, PATCH and DELETE are refused locally. The error quotes the
  // caller's spelling, so "trace" is not shown as "TRACE".
  void unsupportedMethodIsRefused_data() {
    QTest::addColumn<QString>("method");
    QTest::newRow("HEAD") << "HEAD";
    QTest::newRow("lower-case trace keeps its spelling") << "trace";
    QTest::newRow("empty") << "";
  }
  void unsupportedMethodIsRefused() {
    QFETCH(QString, method);
    ApiFixture f;
    f.signIn();
    const auto error = failureAs<UnsupportedError>(failureOf(f.send(method, "/v1/x")));
    QVERIFY(error.has_value());
    QCOMPARE(error->toString(), "Unsupported HTTP method: " + method);
    QCOMPARE(f.server.requests().size(), 0);
  }

  void slowAnswerTimesOut() {
    ApiFixture f;
    f.signIn();
    f.client->setRequestTimeoutForTesting(150ms);
    // The answer comes long after the 150 ms limit, so only the time-out can end the call early.
    f.server.enqueue(ScriptedResponse::json(200, Json::object()).withDelay(3000));
    QElapsedTimer clock;
    clock.start();
    const std::exception_ptr failure = failureOf(f.send("POST", "/v1/slow"));
    QVERIFY(failureAs<TimeoutError>(failure).has_value());
    // A time-out is a type of its own. Code that catches only API exceptions will not see it.
    QVERIFY(!failureAs<KivoApiException>(failure).has_value());
    // The text names 30 s although this client was set to 150 ms: the number in it does not follow
    // the test setting.
    QCOMPARE(failureAs<TimeoutError>(failure)->toString(), "Request timed out after 30 s");
    // The bound lies between the 150 ms limit and the 3000 ms answer. It leaves room for a slow
    // machine and still fails if the call waited for the answer.
    QVERIFY2(clock.elapsed() < 2500, "the request was not aborted at the time-out");
    // A POST that timed out must not be repeated, since the server may already have acted on it.
    QCOMPARE(f.server.requests().size(), 1);
  }

  // The time-out counts from the last byte that moved: a long download that keeps flowing
  // outlives it many times over, one that stalls is stopped, and the ceiling ends even a
  // steady trickle.
  void timeOutCountsFromTheLastProgress_data() {
    QTest::addColumn<int>("dripMs");
    QTest::addColumn<int>("ceilingMs");
    QTest::addColumn<bool>("finishes");
    QTest::newRow("flowing for 8 time-outs") << 60 << 60000 << true;
    QTest::newRow("stalled past the time-out") << 700 << 60000 << false;
    QTest::newRow("flowing past the ceiling") << 60 << 600 << false;
  }
  void timeOutCountsFromTheLastProgress() {
    QFETCH(int, dripMs);
    QFETCH(int, ceilingMs);
    QFETCH(bool, finishes);
    ApiFixture f;
    f.client->setRequestTimeoutForTesting(250ms);
    f.client->setRequestCeilingForTesting(std::chrono::milliseconds(ceilingMs));
    // 40 pieces of 16 bytes: about 2.4 s at the flowing rate.
    f.server.enqueue(ScriptedResponse::streamed(200, "0123456789abcdef", 640, true)
                         .withDrip(dripMs, 16));
    const QString url = f.server.url("/t/slow.jsonl");
    QElapsedTimer clock;
    clock.start();
    const std::exception_ptr failure = failureOf(f.client->downloadText(url));
    if (finishes) {
      QVERIFY2(!failure, qPrintable(errorText(failure)));
      QVERIFY(clock.elapsed() > 2000);
    } else {
      QVERIFY(failureAs<TimeoutError>(failure).has_value());
      QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }
  }

  // The other side of the limit: 100 ms of delay within 2000 ms must not be cut off.
  void answerWithinTimeOutIsKept() {
    ApiFixture f;
    f.signIn();
    f.client->setRequestTimeoutForTesting(2000ms);
    f.server.enqueue(ScriptedResponse::json(200, parse(R"({"ok":true})")).withDelay(100));
    QCOMPARE(dumped(kivo::test::waitFor(f.send("GET", "/v1/x"))), QStringLiteral(R"({"ok":true})"));
  }

  void droppedConnectionIsNetworkError_data() {
    QTest::addColumn<QString>("method");
    QTest::newRow("POST") << "POST";
    // Qt resends an idempotent request on a closed connection; it still ends in failure.
    QTest::newRow("GET") << "GET";
  }
  void droppedConnectionIsNetworkError() {
    QFETCH(QString, method);
    ApiFixture f;
    f.signIn();
    // The drop is scripted for every attempt, because a single one would leave a resent GET
    // without its scripted answer.
    f.server.always(method.toLatin1(), "/v1/drop", ScriptedResponse::drop());
    const std::exception_ptr failure = failureOf(f.send(method, "/v1/drop"));
    const auto error = failureAs<NetworkError>(failure);
    QVERIFY(error.has_value());
    QVERIFY(!error->toString().isEmpty());
    // At least one, not exactly one, since the number of resends is up to Qt.
    QVERIFY(f.server.countOf(method.toLatin1(), "/v1/drop") >= 1);
  }

  void refusedConnectionIsNetworkError() {
    // The inner block borrows a port: a server listens, its number is noted, and the server is
    // gone at the end of the block. The connection is then refused at once instead of running into
    // a time-out.
    quint16 port = 0;
    {
      ScriptedHttpServer closed;
      QVERIFY(closed.listen());
      port = closed.port();
    }
    KivoApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port),
                         std::make_shared<QNetworkAccessManager>(),
                         std::make_shared<InMemoryTokenStorage>());
    const QUrl url = client._endpoint("/v1/x");
    const QString method = QStringLiteral("GET");
    const HttpHeaders headers;
    QVERIFY(failureAs<NetworkError>(failureOf(client._dispatch(method, url, headers))));
  }

  void uploadSendsOnlyContentType() {
    ApiFixture f;
    f.signIn();  // a session exists, and still must not leak to the object store
    f.server.enqueue(ScriptedResponse::empty(200));
    QByteArray audio(70000, '\0');
    // Multiplying by 31 runs through all 256 byte values in every 256 bytes: 0, 31, 62, and after
    // index 8 (248) it wraps to 23. Zero bytes and line breaks are thus included, and a body
    // treated as text would come out changed.
    for (int i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 31);
    const QString url = f.server.url("/bucket/a.m4a?X-Sig=ab%2Fcd&X-Exp=60");
    QVERIFY(!failureOf(f.client->uploadToPresignedUrl(audio, url)));
    const RecordedRequest& seen = f.server.requests().first();
    QCOMPARE(seen.method, QByteArray("PUT"));
    QCOMPARE(seen.path, QStringLiteral("/bucket/a.m4a"));
    // The query of a presigned URL is covered by its signature, so it must arrive exactly as
    // given. Turning %2F into a slash could make the store refuse it.
    QCOMPARE(seen.rawQuery, QByteArray("X-Sig=ab%2Fcd&X-Exp=60"));
    // No Authorization and no Accept: the transfer skips the headers that API calls get.
    QCOMPARE(ownHeaderNames(seen), QList<QByteArray>{"content-type"});
    QCOMPARE(*seen.header("Content-Type"), QByteArray("audio/mp4"));
    QCOMPARE(seen.body, audio);
  }

  // The upload tells how far it got as the bytes go out, ending at the whole body.
  void uploadReportsItsProgress() {
    ApiFixture f;
    f.server.enqueue(ScriptedResponse::empty(200));
    const QByteArray audio(3 * 1024 * 1024, 'a');
    QList<QPair<qint64, qint64>> reports;
    QVERIFY(!failureOf(f.client->uploadToPresignedUrl(audio, f.server.url("/bucket/a.m4a"),
                                                      [&](qint64 sent, qint64 total) {
                                                        reports.append({sent, total});
                                                      })));
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last(), (QPair<qint64, qint64>(audio.size(), audio.size())));
    for (qsizetype i = 1; i < reports.size(); ++i) {
      QVERIFY(reports[i].first > reports[i - 1].first);
    }
    QCOMPARE(f.server.requests().first().body.size(), audio.size());
  }

  // The store answers in XML, not in the API's error format, so the exception is built from the
  // status alone. The XML code AccessDenied is not looked at.
  void refusedUploadIsDecoded() {
    ApiFixture f;
    f.server.enqueue(ScriptedResponse::text(
        403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", "application/xml"));
    const QByteArray audio("x");
    const QString url = f.server.url("/bucket/a.m4a");
    const auto error =
        failureAs<KivoApiException>(failureOf(f.client->uploadToPresignedUrl(audio, url)));
    QVERIFY(error.has_value());
    QCOMPARE(error->code(), ErrorCode::unknown);
    QCOMPARE(error->status(), 403);
    QCOMPARE(error->message(), QStringLiteral("HTTP 403 error from Worker."));
    QCOMPARE(error->requestId(), QStringLiteral("req_http_403"));
    QVERIFY(!error->retryable());
  }

  void downloadReturnsUtf8Text() {
    ApiFixture f;
    f.signIn();
    // Two JSON lines with characters of two and three bytes. The text must come back whole, with
    // its line breaks, and is not parsed.
    const QString text = QString::fromUtf8("{\"text\":\"Halo — dunia ✓\"}\n{\"text\":\"ü\"}\n");
    f.server.enqueue(ScriptedResponse::text(200, text.toUtf8(), "application/x-ndjson"));
    const QString url = f.server.url("/t/x.jsonl?sig=1");
    QCOMPARE(kivo::test::waitFor(f.client->downloadText(url)), text);
    const RecordedRequest& seen = f.server.requests().first();
    QCOMPARE(seen.method, QByteArray("GET"));
    // The fixture is signed in, yet the request carries no header of the client's own, so the
    // token stays with the API.
    QCOMPARE(ownHeaderNames(seen), QList<QByteArray>{});
    QVERIFY(seen.body.isEmpty());
  }

  void downloadFailures() {
    ApiFixture f;
    f.server.enqueue(ScriptedResponse::text(404, "<html>gone</html>", "text/html"));
    // The length is given so that the array holds exactly five bytes: "ok", a space, and FF and
    // FE, which occur nowhere in UTF-8. The download fails instead of returning replacement
    // characters.
    f.server.enqueue(ScriptedResponse::text(200, QByteArray("ok \xFF\xFE", 5)));
    const QString missingUrl = f.server.url("/t/1");
    const QString garbledUrl = f.server.url("/t/2");
    // A local file is not a download source. The scheme is refused with an ArgumentError, and the
    // two recorded requests belong to the other two URLs.
    const QString fileUrl = QStringLiteral("file:///etc/passwd");
    const auto missing = failureAs<KivoApiException>(failureOf(f.client->downloadText(missingUrl)));
    QVERIFY(missing.has_value());
    QCOMPARE(missing->requestId(), QStringLiteral("req_http_404"));
    QVERIFY(failureAs<FormatException>(failureOf(f.client->downloadText(garbledUrl))));
    QVERIFY(failureAs<ArgumentError>(failureOf(f.client->downloadText(fileUrl))));
    QCOMPARE(f.server.requests().size(), 2);
  }

  // Hostile answers far beyond their kind's cap, with and without a declared length: the
  // client stops the transfer (the server gets to send only a fraction), keeps nothing and
  // fails with an error the user can read. An error body is cut and decoded as a non-standard
  // error. Downloads to a file leave no file behind.
  void oversizedAnswersAreStoppedWhileArriving_data() {
    QTest::addColumn<QString>("call");  // "json", "text", "file"
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<qint64>("scripted");
    QTest::addColumn<QString>("failure");  // start of the failure's text form
    // In the rows with status 200 the scripted size is at least four times the cap: 64 to 16, 256
    // to 64 and 16 to 1 MiB. That distance is what makes the check on the sent bytes meaningful.
    const qint64 mib = 1024 * 1024;
    const QString tooLarge = QStringLiteral("The server's answer is larger than the ");
    QTest::newRow("JSON, 64 MiB announced")
        << "json" << 200 << true << 64 * mib << tooLarge + "16 MiB";
    QTest::newRow("JSON, 64 MiB chunked")
        << "json" << 200 << false << 64 * mib << tooLarge + "16 MiB";
    QTest::newRow("text, 256 MiB announced")
        << "text" << 200 << true << 256 * mib << tooLarge + "64 MiB";
    QTest::newRow("transcript file, 16 MiB announced")
        << "file" << 200 << true << 16 * mib << tooLarge + "1 MiB";
    QTest::newRow("transcript file, 16 MiB chunked")
        << "file" << 200 << false << 16 * mib << tooLarge + "1 MiB";
    // The status matters more than the size here: the caller gets the usual exception for a 500,
    // not the message about a too large answer.
    QTest::newRow("error body, 8 MiB announced")
        << "json" << 500 << true << 8 * mib
        << "KivoApiException(UNKNOWN, status=500, retryable=true, requestId=req_http_500)";
    QTest::newRow("error body, 8 MiB chunked")
        << "json" << 500 << false << 8 * mib
        << "KivoApiException(UNKNOWN, status=500, retryable=true, requestId=req_http_500)";
  }
  void oversizedAnswersAreStoppedWhileArriving() {
    QFETCH(QString, call);
    QFETCH(int, status);
    QFETCH(bool, announceLength);
    QFETCH(qint64, scripted);
    QFETCH(QString, failure);
    ApiFixture f;
    f.signIn();
    const QByteArray line = "{\"speaker\":\"A\",\"start_ms\":0,\"end_ms\":1,\"text\":\"isi\"}\n";
    f.server.always("GET", "/v1/big",
                    ScriptedResponse::streamed(status, "[" + line, scripted, announceLength,
                                               "application/json"));
    f.server.always("GET", "/t/big.jsonl",
                    ScriptedResponse::streamed(status, line, scripted, announceLength));
    const QString jsonPath = QStringLiteral("/v1/big");
    const QString url = f.server.url(QStringLiteral("/t/big.jsonl"));
    const QStringList filter{QStringLiteral("kivo-download-*")};
    // The list is taken before the call and compared afterwards, so files that were already there
    // do not disturb the test.
    const QStringList tempBefore = QDir(QDir::tempPath()).entryList(filter, QDir::Files);

    std::exception_ptr error;
    if (call == QLatin1String("json")) {
      const QString method = QStringLiteral("GET");
      error = failureOf(f.client->_sendJson(method, jsonPath));
    } else if (call == QLatin1String("text")) {
      error = failureOf(f.client->downloadText(url));
    } else {
      // Here the caller sets the cap, while the JSON and text calls bring their own. The 1 MiB
      // must match the number in the expected message.
      error = failureOf(f.client->downloadToTemporaryFile(url, 1024 * 1024));
    }

    QVERIFY(error);
    // Only the beginning is compared, because the text may go on after it. On failure the whole
    // text is printed.
    QVERIFY2(errorText(error).startsWith(failure), qPrintable(errorText(error)));
    // The two error rows are left out, since their failure is a KivoApiException.
    if (status == 200) QVERIFY(failureAs<NetworkError>(error));
    // The server is reachable: only this answer was refused.
    QVERIFY(!f.client->serverUnreachable());
    // Sockets buffer a few MiB on their way; the body itself was never read whole.
    QVERIFY2(f.server.streamedBytesSent() < scripted / 2,
             qPrintable(QString::number(f.server.streamedBytesSent())));
    QCOMPARE(QDir(QDir::tempPath()).entryList(filter, QDir::Files), tempBefore);
  }

  void downloadToTemporaryFileStreamsIntoAPrivateFile() {
    ApiFixture f;
    const QByteArray line = "{\"text\":\"baris\"}\n";
    // 3145733 bytes, below the cap of 4194304 passed to the call. As the length is not announced,
    // the client can only learn it by counting what arrives.
    const qint64 size = 3 * 1024 * 1024 + 5;
    f.server.enqueue(ScriptedResponse::streamed(200, line, size, /*announceLength=*/false));
    const QString url = f.server.url(QStringLiteral("/t/x.jsonl"));

    std::unique_ptr<QTemporaryFile> file =
        kivo::test::waitFor(f.client->downloadToTemporaryFile(url, 4 * 1024 * 1024));
    // The name is noted now because it is needed after the file object is gone.
    const QString name = file->fileName();
    QCOMPARE(file->size(), size);
    // The file is handed over rewound, so the caller can read from the start without seeking.
    QCOMPARE(file->pos(), qint64(0));
    QCOMPARE(file->read(line.size()), line);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &info), 0);
    // The mask leaves the nine permission bits. 0600 means that the owner may read and write and
    // nobody else may do anything.
    QCOMPARE(info.st_mode & 0777, 0600u);
    QCOMPARE(ownHeaderNames(f.server.requests().first()), QList<QByteArray>{});
    // The returned object owns the file: destroying it removes the file from disk, so a caller
    // must keep it for as long as the content is needed.
    file.reset();
    QVERIFY(!QFileInfo::exists(name));
  }

  // The registry builds the client from its entries and closes the HTTP client at teardown;
  // the client must then refuse to send instead of using a closed client.
  void registryWiringAndTeardown() {
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedResponse::json(200, parse(R"({"ok":1})")));
    auto registry = std::make_unique<ServiceRegistry>();
    // Set before the first read below, so that the client is built with the scripted server's
    // address.
    registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(server.baseUrl()));
    const std::shared_ptr<KivoApiClient> client = registry->read(kivoApiClientProvider);
    // Client and registry must share one storage object, or a sign-in through one would not be
    // seen by the other.
    QVERIFY(client->tokenStorage() == registry->read(tokenStorageProvider));
    // The session store is the desktop's secret store, keyed to this server and data folder.
    const auto* store = dynamic_cast<SecretStoreTokenStorage*>(client->tokenStorage().get());
    QVERIFY(store);
    QCOMPARE(store->key(),
             SecretStoreTokenStorage::entryKey(server.baseUrl(), paths::appDataDir()));
    // Reading the entry again gives the same client instead of building a second one.
    QVERIFY(client == registry->read(kivoApiClientProvider));
    const AuthCredentials session{"at-1", "rt-1", "ws_a"};
    kivo::test::waitFor(client->tokenStorage()->write(session));

    const QString method = QStringLiteral("GET");
    const QString path = QStringLiteral("/v1/x");
    QCOMPARE(dumped(kivo::test::waitFor(client->_sendJson(method, path))), QStringLiteral(R"({"ok":1})"));
    // The test still holds its own pointer to the client, so the object outlives the registry and
    // can be asked to send once more.
    registry->dispose();
    const auto error = failureAs<NetworkError>(failureOf(client->_sendJson(method, path)));
    QVERIFY(error.has_value());
    QVERIFY(error->toString().contains(QStringLiteral("closed")));
    // Still the one request from before the teardown: the second call failed without reaching the
    // server, which is still listening.
    QCOMPARE(server.requests().size(), 1);
  }
};

KIVO_TEST_MAIN_CORE(NetworkTransportTest)
#include "network_transport_test.moc"
