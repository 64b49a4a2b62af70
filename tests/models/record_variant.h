#pragma once

#include "core/errors/kivo_error.h"
#include "core/models/wire_json.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

// Lets one QtTest table hold rows of several record types: each row carries its expected record
// (or the request to write) in a QVariant, and these helpers pick the record type by the
// variant's meta type.
namespace kivo::test {

template <typename Record>
bool isType(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<Record>();
}

// Reads `json` as the record type held by `expected` and compares. `detail` says what went
// wrong: no matching type, the read failing, or the record read (as JSON when the record can
// write itself).
template <typename... Records>
bool readsAs(const wire::Json& json, const QVariant& expected, QString* detail) {
  bool matched = false;
  bool equal = false;
  auto tryOne = [&]<typename Record>() {
    if (matched || !isType<Record>(expected)) return;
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
    if (out.isEmpty() && isType<Request>(value)) {
      out = QString::fromStdString(value.value<Request>().toJson().dump());
    }
  };
  (tryOne.template operator()<Requests>(), ...);
  return out;
}

}  // namespace kivo::test
