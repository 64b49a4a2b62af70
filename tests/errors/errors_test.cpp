/*
 * Pins the text forms of the error types: the wire names of ErrorCode, the one-line form of
 * KivoApiException, and the user-readable text errorText extracts from any captured exception.
 * Wire names are checked in both directions, and unrecognised input must come back as unknown
 * instead of failing. The exceptions travel through the data table as std::exception_ptr, so
 * errorText has to recover the concrete type itself.
 */
#include "core/errors/error_code.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "test_support.h"

using namespace kivo;

// Needed for the std::exception_ptr column below, which Qt Test stores in a QVariant.
Q_DECLARE_METATYPE(std::exception_ptr)

class ErrorsTest : public QObject {
  Q_OBJECT
private slots:
  // Compares the complete list in order, so adding, removing or moving a member fails until the
  // list here is updated. The two numeric checks also fix positions: tenantMismatch is fifth,
  // hence 4, and unknown is last of 26, hence 25.
  void wireNamesFollowDeclarationOrder() {
    const QStringList expected = {
        "BYOK_DENIED", "PRO_ACCESS_DENIED", "OFFICE_FREE_TIER_FORBIDDEN",
        "SELF_ELEVATION_FORBIDDEN", "TENANT_MISMATCH", "TOKEN_REVOKED", "QR_SECRET_MISMATCH",
        "QR_SESSION_EXPIRED", "PAIRING_EXPIRED", "PKCE_VERIFY_FAILED", "RATE_LIMITED",
        "QUOTA_EXCEEDED", "TEST_KEY_RATE_LIMITED", "D1_WRITE_LIMIT", "R2_STORAGE_PRESSURE",
        "FILE_EXPIRED", "IDEMPOTENCY_CONFLICT", "DUPLICATE_SOURCE_CHECKSUM",
        "SSRF_HOST_FORBIDDEN", "FTS_SYNTAX_INVALID", "ERR_GWS_NOT_CONNECTED",
        "ERR_GWS_UPSTREAM_FAILURE", "UNAUTHORIZED", "BAD_REQUEST", "AI_UPSTREAM_ERROR",
        "UNKNOWN"};
    QStringList actual;
    for (ErrorCode code : error_code::values()) actual << error_code::wireName(code);
    QCOMPARE(actual, expected);
    QCOMPARE(static_cast<int>(ErrorCode::tenantMismatch), 4);
    QCOMPARE(static_cast<int>(ErrorCode::unknown), 25);
    // Every name reads back to its own member.
    for (ErrorCode code : error_code::values()) {
      // The round trip also catches two members sharing one wire name, since the name could read
      // back to just one of them.
      QCOMPARE(error_code::fromWireName(error_code::wireName(code)), code);
    }
  }

  void fromWireName_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("wire");
    // Held as int, so the rows need no metatype for ErrorCode.
    QTest::addColumn<int>("expected");
    QTest::newRow("absent") << false << QString() << int(ErrorCode::unknown);
    QTest::newRow("empty") << true << QString() << int(ErrorCode::unknown);
    QTest::newRow("exact") << true << "TOKEN_REVOKED" << int(ErrorCode::tokenRevoked);
    // Matching is exact: case and surrounding spaces count, and nothing is trimmed or folded.
    QTest::newRow("lower case is not a match") << true << "token_revoked" << int(ErrorCode::unknown);
    QTest::newRow("padded is not a match") << true << " TOKEN_REVOKED" << int(ErrorCode::unknown);
    QTest::newRow("unknown text") << true << "SOMETHING_NEW" << int(ErrorCode::unknown);
    QTest::newRow("member name is not a wire name") << true << "tenantMismatch" << int(ErrorCode::unknown);
  }
  void fromWireName() {
    QFETCH(bool, present);
    QFETCH(QString, wire);
    QFETCH(int, expected);
    // A separate flag is needed because an absent value and an empty string are different inputs,
    // though both end as unknown.
    const std::optional<QString> arg = present ? std::optional<QString>(wire) : std::nullopt;
    QCOMPARE(int(error_code::fromWireName(arg)), expected);
  }

  void apiExceptionTextForm() {
    const KivoApiException e(ErrorCode::tenantMismatch, 403,
                             QStringLiteral("Parameter workspace_id wajib disertakan untuk isolasi tenant."),
                             QStringLiteral("local_db"), false);
    QCOMPARE(e.toString(),
             QStringLiteral("KivoApiException(TENANT_MISMATCH, status=403, retryable=false, "
                            "requestId=local_db): Parameter workspace_id wajib disertakan untuk "
                            "isolasi tenant."));
    // Placeholders in server text are kept as they are.
    const KivoApiException r(ErrorCode::rateLimited, 429, QStringLiteral("coba lagi %1 %2"),
                             QStringLiteral("req_%3"), true, nlohmann::ordered_json{{"k", 1}});
    // The markers sit in the message and in the request id, because chained QString::arg calls
    // would substitute into text inserted earlier and garble it.
    QCOMPARE(r.toString(), QStringLiteral("KivoApiException(RATE_LIMITED, status=429, "
                                          "retryable=true, requestId=req_%3): coba lagi %1 %2"));
    QCOMPARE(r.details()->at("k").get<int>(), 1);
    // Code that sees just a std::exception gets the same text, encoded as UTF-8.
    QCOMPARE(QString::fromUtf8(r.what()), r.toString());
  }

  void errorTextOfEveryKind_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("state") << std::make_exception_ptr(StateError("Recorder is not actively capturing audio."))
                           << "Recorder is not actively capturing audio.";
    // The text is assembled from two constructor arguments; the wire type and platform rows below
    // do the same with their own patterns.
    QTest::newRow("argument") << std::make_exception_ptr(ArgumentError("path", "must not be empty"))
                              << "Invalid argument (path): must not be empty";
    QTest::newRow("format") << std::make_exception_ptr(FormatException("Unexpected end of input"))
                            << "Unexpected end of input";
    QTest::newRow("wire type") << std::make_exception_ptr(WireTypeError("note_id", "a string"))
                               << "Invalid response: note_id must be a string";
    QTest::newRow("timeout") << std::make_exception_ptr(TimeoutError()) << "Request timed out after 30 s";
    QTest::newRow("network") << std::make_exception_ptr(NetworkError("Connection refused"))
                             << "Connection refused";
    QTest::newRow("platform") << std::make_exception_ptr(PlatformException("SCK_START_FAILED", "Gagal"))
                              << "PlatformException(SCK_START_FAILED): Gagal";
    // An exception from outside the project's own types falls back to what().
    QTest::newRow("std") << std::make_exception_ptr(std::runtime_error("boom")) << "boom";
    // A null pointer must yield empty text. Rethrowing a null exception_ptr is undefined, so
    // errorText has to test for it first.
    QTest::newRow("none") << std::exception_ptr() << QString();
  }
  void errorTextOfEveryKind() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, text);
    QCOMPARE(errorText(error), text);
  }
};

KIVO_TEST_MAIN_CORE(ErrorsTest)
#include "errors_test.moc"
