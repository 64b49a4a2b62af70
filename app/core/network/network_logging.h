#pragma once

#include <QLoggingCategory>

namespace kivo {

// Requests are logged by method, host and path only: queries of presigned URLs carry
// signatures, and headers and bodies carry tokens.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

}  // namespace kivo
