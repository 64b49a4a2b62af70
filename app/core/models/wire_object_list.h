#pragma once

#include "core/models/wire_json.h"

#include <QList>

namespace kivo::wire {

// The records of the list at `key`: every element that is an object is read with
// `Record::fromJson` (a record missing a required key still throws), any other element is
// skipped, and an absent or null list gives an empty result. A value at `key` that is not a
// list throws WireTypeError.
template <typename Record>
[[nodiscard]] QList<Record> readObjectList(const Json& object, const char* key) {
  QList<Record> out;
  const Json* list = optArray(object, key);
  if (!list) return out;
  for (const Json& item : *list) {
    if (item.is_object()) out.append(Record::fromJson(item));
  }
  return out;
}

}  // namespace kivo::wire
