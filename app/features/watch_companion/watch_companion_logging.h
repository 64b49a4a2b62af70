/*
 * Shares one logging category among the sources that include it.
 */
#pragma once

#include <QLoggingCategory>

namespace kivo {

Q_DECLARE_LOGGING_CATEGORY(lcWatch)

}  // namespace kivo
