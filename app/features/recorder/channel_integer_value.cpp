/*
 * Accepts a variant by its stored type alone, so a double 3.0, a boolean or the text "3" gives no
 * value instead of being converted.
 */
#include "features/recorder/channel_integer_value.h"

#include <QMetaType>

namespace kivo {

std::optional<qint64> channelIntegerValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return value.toLongLong();
    default:
      return std::nullopt;
  }
}

}  // namespace kivo
