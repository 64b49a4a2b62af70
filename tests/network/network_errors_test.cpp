// Error answers become KivoApiExceptions whatever their body, and the base URL setting
// accepts only what the client can use.
#include "core/errors/kivo_error.h"
#include "core/network/api_base_url.h"
#include "core/network/kivo_api_client.h"
#include "test_support.h"

#include <QtTest/QtTest>

using namespace kivo;

// Feeds fixed status and body pairs, and base URL strings, straight into functions of the client,
// with no server and no request. The slots ending in _data fill a table, and the slot of the same
// name without that ending runs once per row, so the two must agree on column names, types and
// order. The decoding slots check an exception that is returned, not thrown. The last slot changes
// the effective base URL of the process, and which of its branches runs depends on the build.
class NetworkErrorsTest : public QObject {
  Q_OBJECT
private slots:
  // The rows cover three kinds of body. With an object under "error", each field comes from it or
  // takes its own default. With a JSON object lacking that, the contract message is used. With
  // anything else, message and request id are made from the status. In the last two kinds
  // retryable follows the status: here 429, 500, 502 and 503 give true, and 400, 401, 403 and 404
  // give false.
  void decodeHttpError_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<QString>("details");  // JSON text, empty for none

    // Shared by the rows whose body is a JSON object without a usable "error" object.
    const QString contract =
        QStringLiteral("Respons error tidak sesuai kontrak StandardErrorResponse.");
    QTest::newRow("standard body with details")
        << 409
        << QByteArray(R"({"error":{"code":"QR_SESSION_EXPIRED","message":"Sesi QR kedaluwarsa.",)"
                      R"("request_id":"req_1","retryable":true,)"
                      R"("details":{"session_status":"expired","raw_code":"E1"}}})")
        << "QR_SESSION_EXPIRED" << QString::fromUtf8("Sesi QR kedaluwarsa.") << "req_1" << true
        << R"({"session_status":"expired","raw_code":"E1"})";
    // An "error" object, even an empty one, switches off the status rule: retryable defaults to
    // false here, while the 500 row with an array body expects true.
    QTest::newRow("missing keys take defaults, even on 500")
        << 500 << QByteArray(R"({"error":{}})") << "UNKNOWN"
        << "Terjadi kesalahan API."
        << "req_unknown" << false << "";
    // A value of the wrong type counts as a missing one. The string "yes" does not become true,
    // and an array is no details object.
    QTest::newRow("mistyped keys take defaults")
        << 400
        << QByteArray(R"({"error":{"code":7,"message":null,"request_id":["r"],"retryable":"yes",)"
                      R"("details":[1]}})")
        << "UNKNOWN"
        << "Terjadi kesalahan API."
        << "req_unknown" << false << "";
    QTest::newRow("empty details are none")
        << 403 << QByteArray(R"({"error":{"code":"BYOK_DENIED","details":{}}})") << "BYOK_DENIED"
        << "Terjadi kesalahan API."
        << "req_unknown" << false << "";
    // Only the code falls back. The other fields survive, so the user still sees the server's text
    // and can quote r9.
    QTest::newRow("unknown code keeps message and request id")
        << 422
        << QByteArray(R"({"error":{"code":"NEW_THING","message":"Baru.","request_id":"r9"}})")
        << "UNKNOWN"
        << "Baru."
        << "r9" << false << "";
    QTest::newRow("HTML 503") << 503 << QByteArray("<html><body>Service Unavailable</body></html>")
                              << "UNKNOWN"
                              << "HTTP 503 error from Worker."
                              << "req_http_503" << true << "";
    QTest::newRow("plain 429") << 429 << QByteArray("slow down") << "UNKNOWN"
                               << "HTTP 429 error from Worker."
                               << "req_http_429" << true << "";
    QTest::newRow("HTML 404") << 404 << QByteArray("<html>nope</html>") << "UNKNOWN"
                              << "HTTP 404 error from Worker."
                              << "req_http_404" << false << "";
    QTest::newRow("empty 502") << 502 << QByteArray() << "UNKNOWN"
                               << "HTTP 502 error from Worker."
                               << "req_http_502" << true << "";
    // The array holds an object with "error", but only a top-level object is searched, so this
    // counts as a non-standard body.
    QTest::newRow("JSON array 500") << 500 << QByteArray(R"([{"error":{}}])") << "UNKNOWN"
                                    << "HTTP 500 error from Worker."
                                    << "req_http_500" << true << "";
    QTest::newRow("JSON string 400") << 400 << QByteArray(R"("bad")") << "UNKNOWN"
                                     << "HTTP 400 error from Worker."
                                     << "req_http_400" << false << "";
    // The byte C3 announces a two-byte character, and 28 is no continuation byte. The whole body
    // is then given up, not just the message.
    QTest::newRow("invalid UTF-8 inside JSON")
        << 400 << QByteArray("{\"error\":{\"message\":\"\xC3\x28\"}}") << "UNKNOWN"
        << "HTTP 400 error from Worker."
        << "req_http_400" << false << "";
    // The 600 nested arrays make the body count as unreadable, so even the well-formed code
    // BAD_REQUEST outside them is lost and the result is the same as for HTML.
    QTest::newRow("nested beyond any real answer")
        << 400
        << "{\"error\":{\"code\":\"BAD_REQUEST\",\"details\":{\"d\":" + QByteArray(600, '[') +
               QByteArray(600, ']') + "}}}"
        << "UNKNOWN"
        << "HTTP 400 error from Worker."
        << "req_http_400" << false << "";
    QTest::newRow("object without error, 400")
        << 400 << QByteArray(R"({"message":"x"})") << "UNKNOWN" << contract << "req_unknown"
        << false << "";
    // The message is that of the 400 row above, but retryable is true, because without an "error"
    // object the status decides.
    QTest::newRow("object without error, 502")
        << 502 << QByteArray(R"({"message":"x"})") << "UNKNOWN" << contract << "req_unknown" << true
        << "";
    QTest::newRow("error that is no object")
        << 401 << QByteArray(R"({"error":"TOKEN_REVOKED"})") << "UNKNOWN" << contract
        << "req_unknown" << false << "";
  }
  void decodeHttpError() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, requestId);
    QFETCH(bool, retryable);
    QFETCH(QString, details);
    const KivoApiException e = KivoApiClient::_decodeHttpError(status, body);
    QCOMPARE(error_code::wireName(e.code()), code);
    QCOMPARE(e.status(), status);
    QCOMPARE(e.message(), message);
    QCOMPARE(e.requestId(), requestId);
    QCOMPARE(e.retryable(), retryable);
    // A null QString equals an empty one, so missing details match the "" in the table. Otherwise
    // the compact dump must match to the letter, key order included.
    QCOMPARE(e.details() ? QString::fromStdString(e.details()->dump()) : QString(), details);
  }

  // Pins the exact text, because other tests compare its beginning with the text form of a
  // failure.
  void textFormOfDecodedError() {
    const KivoApiException e = KivoApiClient::_decodeHttpError(503, "<html/>");
    QCOMPARE(e.toString(), QStringLiteral("KivoApiException(UNKNOWN, status=503, retryable=true, "
                                          "requestId=req_http_503): HTTP 503 error from Worker."));
  }

  // Plain http is accepted for loopback hosts only, https for any host. A path prefix is allowed,
  // but a query, fragment or user info is not.
  void apiBaseUrlProblem_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("usable");
    QTest::newRow("https origin") << "https://api.kivo.ai" << true;
    QTest::newRow("http with port") << "http://127.0.0.1:8787" << true;
    QTest::newRow("http on localhost") << "http://localhost:8787/" << true;
    QTest::newRow("http on ::1") << "http://[::1]:8787" << true;
    QTest::newRow("http on 127.0.0.0/8") << "http://127.1.2.3:8787" << true;
    QTest::newRow("http elsewhere") << "http://api.kivo.ai" << false;
    QTest::newRow("http on the LAN") << "http://192.168.1.20:8787" << false;
    // The host is a DNS name that merely begins like a loopback address, so comparing prefixes
    // would wrongly let it through.
    QTest::newRow("http on a look-alike name") << "http://127.0.0.1.example.com" << false;
    QTest::newRow("path prefix") << "https://h.example/api/" << true;
    QTest::newRow("other scheme") << "ftp://h.example" << false;
    QTest::newRow("no scheme") << "api.kivo.ai" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("query") << "https://h.example?x=1" << false;
    QTest::newRow("fragment") << "https://h.example#x" << false;
    QTest::newRow("user info") << "https://u:p@h.example" << false;
    QTest::newRow("padded") << " https://h.example" << false;
    QTest::newRow("empty") << "" << false;
  }
  void apiBaseUrlProblem() {
    QFETCH(QString, url);
    QFETCH(bool, usable);
    // The function returns a problem or nothing, hence the negation. The wording of the problem is
    // not checked.
    QCOMPARE(!kivo::apiBaseUrlProblem(url).has_value(), usable);
  }

  // The override exists only in development builds; a release build keeps its URL.
  void apiBaseUrlOverride() {
    const QString compiled = effectiveApiBaseUrl();
    QVERIFY(!kivo::apiBaseUrlProblem(compiled).has_value());
    // Without the override even a well-formed loopback URL must throw, and the URL in effect must
    // stay as it was.
    if (!apiBaseUrlOverrideEnabled()) {
      QVERIFY_THROWS_EXCEPTION(StateError, setApiBaseUrlOverride("http://127.0.0.1:9"));
      QCOMPARE(effectiveApiBaseUrl(), compiled);
      return;
    }
    // The refused value comes first, so that the comparison after it shows the compiled URL still
    // in effect and not a half-applied change.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, setApiBaseUrlOverride("ftp://h.example"));
    QCOMPARE(effectiveApiBaseUrl(), compiled);
    setApiBaseUrlOverride("http://127.0.0.1:9");
    QCOMPARE(effectiveApiBaseUrl(), QStringLiteral("http://127.0.0.1:9"));
  }
};

// The include below is needed because a Q_OBJECT class defined in a source file must have its moc
// output in the same translation unit.
KIVO_TEST_MAIN_CORE(NetworkErrorsTest)
#include "network_errors_test.moc"
