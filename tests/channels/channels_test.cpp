/*
 * Compares variants by type first and then by value, descending into lists and maps, so that the
 * channel tests notice a changed number type that a plain comparison would let through.
 */
#include "channels_test.h"

#include "test_support.h"

#include <bit>

namespace kivo::test {

bool identical(const QVariant& a, const QVariant& b) {
  if (a.typeId() != b.typeId()) return false;
  switch (a.typeId()) {
    case QMetaType::UnknownType:
      return true;
    case QMetaType::Double:
      return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    case QMetaType::QVariantList: {
      const QVariantList x = a.toList();
      const QVariantList y = b.toList();
      if (x.size() != y.size()) return false;
      for (qsizetype i = 0; i < x.size(); ++i) {
        if (!identical(x[i], y[i])) return false;
      }
      return true;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap x = a.toMap();
      const QVariantMap y = b.toMap();
      // Map keys come out sorted, so equal key lists mean equal sizes and a lookup in y can't fall
      // back to a default value.
      if (x.keys() != y.keys()) return false;
      for (auto it = x.cbegin(); it != x.cend(); ++it) {
        if (!identical(it.value(), y.value(it.key()))) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace kivo::test

KIVO_TEST_MAIN_CORE(ChannelsTest)
