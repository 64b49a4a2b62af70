#pragma once

#include <QLoggingCategory>

namespace kivo {

Q_DECLARE_LOGGING_CATEGORY(lcLiveMode)

}  // namespace kivo
