#pragma once

// The wire-record tests' shared scaffolding. Each family is a QtTest class whose tables use
// the columns and checks below; KIVO_RECORD_TABLES(Class) adds the class to its executable,
// which runs every family it was built with (record_tables_main.cpp).
//
//   rejects  — a record name, JSON, and the key that fails the read ("" when it reads):
//              addRejectColumns(), rejectRow(...), checkRejectRow(readers)
//   reads    — JSON and the record it must read as:
//              addReadColumns(), readRow(...), roundTripRow(...), checkReadRow<Records...>()
//   writes   — a request (or record) and the exact JSON text it writes:
//              addWriteColumns(), writeRow(...), checkWriteRow<Requests...>()
#include "core/errors/kivo_error.h"
#include "core/models/wire_json.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace kivo::test {

// A call of one record's reading function; the rejects tables name readers by text.
using Reader = std::function<void(const wire::Json&)>;
using Readers = QHash<QString, Reader>;

template <typename Record>
Reader readerOf() {
  return [](const wire::Json& json) { (void)Record::fromJson(json); };
}

template <typename Record>
Reader listReaderOf() {
  return [](const wire::Json& json) { (void)Record::listFromJson(json); };
}

inline wire::Json parseJson(const QByteArray& text) {
  return wire::Json::parse(text.toStdString());
}

inline QString dumped(const wire::Json& json) {
  return QString::fromStdString(json.dump());
}

// "" when the reader accepts the JSON, the key of a WireTypeError, or "FormatException".
QString readOutcome(const Reader& reader, const wire::Json& json);

// Rejects tables: columns record (QString), json (QByteArray), failingKey (QString).
void addRejectColumns();
void rejectRow(const char* name, const QString& record, const QByteArray& json,
               const QString& failingKey);
// Reads the current row's JSON with the reader its record names and compares the outcome.
void checkRejectRow(const Readers& readers);

// Reads tables: columns json (QByteArray), expected (QVariant holding the record).
void addReadColumns();

template <typename Record>
void readRow(const char* name, const QByteArray& json, const Record& expected) {
  QTest::newRow(name) << json << QVariant::fromValue(expected);
}

// A record the client both writes and reads must read back as it was written.
template <typename Record>
void roundTripRow(const char* name, const Record& record) {
  readRow(name, QByteArray::fromStdString(record.toJson().dump()), record);
}

// Reads the current row's JSON as the record type its expected value holds (one of
// `Records`) and compares; the failure message shows what was read.
template <typename... Records>
void checkReadRow();

// Writes tables: columns request (QVariant holding the request), json (QString).
void addWriteColumns();

template <typename Request>
void writeRow(const char* name, const Request& request, const char* json) {
  QTest::newRow(name) << QVariant::fromValue(request) << QString::fromUtf8(json);
}

// Compares the compact JSON the current row's request (one of `Requests`) writes.
template <typename... Requests>
void checkWriteRow();

// Adds a family's test class to the executable's run.
using TableFactory = std::unique_ptr<QObject> (*)();
struct RecordTables {
  explicit RecordTables(TableFactory make);
};

#define KIVO_RECORD_TABLES(Class)                                                     \
  namespace {                                                                         \
  const kivo::test::RecordTables registered##Class([]() -> std::unique_ptr<QObject> { \
    return std::make_unique<Class>();                                                 \
  });                                                                                 \
  }

// ---------------------------------------------------------------------------------------------

namespace detail {

template <typename Record>
bool holds(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<Record>();
}

// Reads `json` as the record type held by `expected` and compares; `detail` says what went
// wrong: no matching type, the read failing, or the record read.
template <typename... Records>
bool readsAs(const wire::Json& json, const QVariant& expected, QString* detail) {
  bool matched = false;
  bool equal = false;
  auto tryOne = [&]<typename Record>() {
    if (matched || !holds<Record>(expected)) return;
    matched = true;
    Record got;
    try {
      got = Record::fromJson(json);
    } catch (const KivoError& e) {
      *detail = QStringLiteral("read failed: ") + e.toString();
      return;
    }
    equal = got == expected.value<Record>();
    if (!equal) {
      if constexpr (requires { got.toJson(); }) {
        *detail = QStringLiteral("read %1, expected %2")
                      .arg(QString::fromStdString(got.toJson().dump()),
                           QString::fromStdString(expected.value<Record>().toJson().dump()));
      } else {
        *detail = QStringLiteral("record differs from the expected one");
      }
    }
  };
  (tryOne.template operator()<Records>(), ...);
  if (!matched) *detail = QStringLiteral("row holds a record type this table does not know");
  return matched && equal;
}

// The compact JSON text that the request held by `value` writes; "" for an unknown type.
template <typename... Requests>
QString writtenBy(const QVariant& value) {
  QString out;
  auto tryOne = [&]<typename Request>() {
    if (out.isEmpty() && holds<Request>(value)) {
      out = QString::fromStdString(value.value<Request>().toJson().dump());
    }
  };
  (tryOne.template operator()<Requests>(), ...);
  return out;
}

}  // namespace detail

template <typename... Records>
void checkReadRow() {
  QFETCH(QByteArray, json);
  QFETCH(QVariant, expected);
  QString problem;
  QVERIFY2(detail::readsAs<Records...>(parseJson(json), expected, &problem), qPrintable(problem));
}

template <typename... Requests>
void checkWriteRow() {
  QFETCH(QVariant, request);
  QFETCH(QString, json);
  QCOMPARE(detail::writtenBy<Requests...>(request), json);
}

}  // namespace kivo::test
