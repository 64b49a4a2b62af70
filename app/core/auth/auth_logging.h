#pragma once

#include <QLoggingCategory>

namespace kivo {

// The session store: where it lives and when it cannot be kept. Never the tokens themselves.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)

}  // namespace kivo
