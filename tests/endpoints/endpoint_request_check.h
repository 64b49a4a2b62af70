#pragma once

#include "network/network_test_support.h"

#include <QtTest/QtTest>

namespace kivo::test {

// Checks one authorised JSON request as the server saw it: method, encoded path, raw query
// (no "?" at all when `query` is empty), the exact body text, the JSON and bearer headers,
// and the Idempotency-Key header (absent when `idempotencyKey` is empty). Call
// QTest::currentTestFailed() afterwards to stop the test at the first mismatch.
inline void checkAuthorisedJsonRequest(const RecordedRequest& seen, const QByteArray& method,
                                       const QString& path, const QByteArray& query,
                                       const QByteArray& body, const QByteArray& idempotencyKey,
                                       const QByteArray& accessToken = "at-1") {
  QCOMPARE(seen.method, method);
  QCOMPARE(seen.path, path);
  QCOMPARE(seen.hasQuery, !query.isEmpty());
  QCOMPARE(seen.rawQuery, query);
  QCOMPARE(seen.body, body);
  QCOMPARE(seen.header("Accept").value_or(""), QByteArray("application/json"));
  QCOMPARE(seen.header("Authorization").value_or(""), "Bearer " + accessToken);
  QCOMPARE(seen.header("Content-Type").value_or(""),
           body.isEmpty() ? QByteArray() : QByteArray("application/json"));
  QCOMPARE(seen.hasHeader("Idempotency-Key"), !idempotencyKey.isEmpty());
  QCOMPARE(seen.header("Idempotency-Key").value_or(""), idempotencyKey);
}

}  // namespace kivo::test
