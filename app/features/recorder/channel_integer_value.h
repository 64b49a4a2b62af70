#pragma once

#include <QVariant>
#include <QtGlobal>

#include <optional>

namespace kivo {

// The value of a channel field when it holds an integer. The codec delivers integers as
// 64-bit, but in-process callers may hand over plain int/uint; doubles, booleans and text
// are not integers here.
[[nodiscard]] std::optional<qint64> channelIntegerValue(const QVariant& value);

}  // namespace kivo
