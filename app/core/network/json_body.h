#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>

namespace kivo {

// Far deeper than any answer of the server nests. Copying or printing a JSON value recurses
// once per level, so a hostile body must be stopped before it is parsed.
inline constexpr int kMaxJsonBodyDepth = 512;

// The bytes of an HTTP body read as UTF-8 JSON; none when they are not valid JSON (including
// invalid UTF-8 inside strings) or nest deeper than kMaxJsonBodyDepth.
[[nodiscard]] std::optional<nlohmann::ordered_json> parseJsonBody(const QByteArray& bytes);

}  // namespace kivo
