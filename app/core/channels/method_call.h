#pragma once

#include <QString>
#include <QVariant>

namespace kivo {

// One invocation on a method channel: the method's name and its (codec-encodable) arguments.
struct MethodCall {
  QString method;
  QVariant arguments;
};

}  // namespace kivo
