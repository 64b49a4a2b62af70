#pragma once

// The endpoint tests' shared scaffolding. Each family describes its calls as tables of rows
// and names one runner that performs a call by name; the checks below run a row against a
// scripted server through a real KivoApiClient (network/network_test_support.h).
//
//   void requestShapes_data() { addRows(cases()); }
//   void requestShapes() { checkRequestShape(runMyCall); }
//
// The checks fetch the current row themselves and stop at the first mismatch.
#include "core/errors/error_code.h"
#include "network/network_test_support.h"

#include <QMetaType>
#include <QtTest/QtTest>

#include <vector>

namespace kivo::test {

// Performs the family's call named `call` with that call's fixed arguments and renders what
// it read as text (or fails as the client does).
using CallRunner = QCoro::Task<QString> (*)(KivoApiClient* client, QString call);

// Whether a call speaks for a signed-in user or goes out without the session.
enum class Session { required, none };

// One call: what the server answers, the request it must see and what the caller reads.
// Fields in table order; the last two are usually left out.
struct EndpointCase {
  const char* row = "";
  QString call;
  QByteArray answer;  // JSON text answered with 200; empty: 204 without a body
  QByteArray method;
  QString path;                    // as sent, still percent-encoded
  QByteArray query;                // raw query as sent; empty: no "?" at all
  QByteArray body;                 // exact JSON text; empty: no body and no Content-Type
  QString result;                  // what the runner renders from the answer
  QByteArray idempotencyKey = {};  // empty: no Idempotency-Key header
  Session session = Session::required;
};

// An answer the call cannot read: it fails with a WireTypeError of this text.
struct UnreadableAnswer {
  const char* row = "";
  QString call;
  QByteArray answer;  // JSON text answered with 200
  QString text;
};

// A server error answer that must reach the caller as the KivoApiException it describes.
struct ServerError {
  const char* row = "";
  QString call;
  int status = 0;
  QString wireCode;  // the code in the standard error body; empty: an HTML page instead
  ErrorCode code = ErrorCode::unknown;
  bool retryable = false;
};

}  // namespace kivo::test

Q_DECLARE_METATYPE(kivo::test::EndpointCase)
Q_DECLARE_METATYPE(kivo::test::UnreadableAnswer)
Q_DECLARE_METATYPE(kivo::test::ServerError)

namespace kivo::test {

// One named row per entry, in a single column the checks below read.
template <class Row>
void addRows(const std::vector<Row>& rows) {
  QTest::addColumn<Row>("row");
  for (const Row& row : rows) QTest::newRow(row.row) << row;
}

// One row per distinct call (its first case), named by the call.
void addCallRows(const std::vector<EndpointCase>& cases);

// The scripted answer of a case: its JSON with 200, or 204 without a body.
ScriptedResponse answerOf(const EndpointCase& c);

// Compares one recorded request with the case: method, path, query, exact body, the JSON
// headers, the Idempotency-Key and the bearer token (no Authorization header when empty).
void checkRequest(const RecordedRequest& seen, const EndpointCase& c,
                  const QByteArray& accessToken);

// Signed in, the call sends exactly the case's request once and reads the case's result.
// A call that needs no session does not carry it.
void checkRequestShape(CallRunner run);

// Without a session, a call that needs one sends nothing and fails as unauthorized, and a
// call that does not goes out as it is. With a revoked session, a call that needs one renews
// it once and resends the same request (same body, same key) with the new token; a call that
// does not hands the TOKEN_REVOKED answer to its caller and renews nothing.
void checkSessionRules(CallRunner run);

// The call fails with the row's WireTypeError text.
void checkUnreadableAnswer(CallRunner run);

// The call fails with the row's code, status and retry flag (and, for a standard error body,
// its message and request id), after one request.
void checkServerError(CallRunner run);

}  // namespace kivo::test
