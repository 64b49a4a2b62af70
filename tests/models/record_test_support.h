#pragma once

#include "core/errors/kivo_error.h"
#include "core/models/wire_json.h"

#include <QHash>
#include <QString>

#include <functional>

// Helpers for the table-driven wire-record tests: a reader table maps a record's name to a call
// of its fromJson, and readOutcome tells which key (if any) made the read fail.
namespace kivo::test {

using Reader = std::function<void(const wire::Json&)>;

inline wire::Json parseJson(const QByteArray& text) {
  return wire::Json::parse(text.toStdString());
}

inline QString dumped(const wire::Json& json) {
  return QString::fromStdString(json.dump());
}

// "" when the reader accepts the JSON, the key of a WireTypeError, or "FormatException".
inline QString readOutcome(const Reader& reader, const wire::Json& json) {
  try {
    reader(json);
    return {};
  } catch (const WireTypeError& e) {
    return e.key();
  } catch (const FormatException&) {
    return QStringLiteral("FormatException");
  }
}

template <typename Record>
Reader readerOf() {
  return [](const wire::Json& json) { (void)Record::fromJson(json); };
}

}  // namespace kivo::test
