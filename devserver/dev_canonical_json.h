#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kivo::devserver {

// Compact JSON text with every object's keys in byte order, so two bodies that differ only in
// key order read the same. Byte for byte what nlohmann::json's sorted dump gives (fingerprints
// stored by earlier runs stay valid), but written with an explicit stack instead of recursion.
[[nodiscard]] std::string canonicalJsonText(const nlohmann::ordered_json& value);

}  // namespace kivo::devserver
