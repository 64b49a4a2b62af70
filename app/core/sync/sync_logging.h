#pragma once

#include <QLoggingCategory>

namespace kivo {

// Note ids, stage names and error codes only: never idempotency keys or URLs (presigned
// links carry signatures).
Q_DECLARE_LOGGING_CATEGORY(lcSync)

}  // namespace kivo
