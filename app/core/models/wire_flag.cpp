#include "core/models/wire_flag.h"

#include "core/errors/kivo_error.h"

namespace kivo::wire {

bool optFlag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Compared as a double so 0.5 counts as set: only an exact zero clears the flag.
  if (it->is_number()) return it->get<double>() != 0.0;
  throw WireTypeError(QString::fromUtf8(key), QStringLiteral("bool or number"));
}

}  // namespace kivo::wire
