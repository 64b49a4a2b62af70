#pragma once

#include "core/models/wire_json.h"

// Flags the server sends either as JSON booleans or as 0/1 numbers (its SQL rows keep them as
// integers, and some answers pass those through unchanged).
namespace kivo::wire {

// A boolean is taken as it is, a number is true when it is not 0, an absent key or null is
// false; any other type throws WireTypeError(key, "bool or number").
[[nodiscard]] bool optFlag(const Json& object, const char* key);

}  // namespace kivo::wire
