#pragma once

#include <nlohmann/json.hpp>

#include "dev_note_store.h"

namespace kivo::devserver {

// A note as the API hands it out (list and detail), keys in wire order; absent optional
// values are left out rather than sent as null.
[[nodiscard]] nlohmann::ordered_json noteJson(const NoteRow& row);

}  // namespace kivo::devserver
