/*
 * Defines the kivo.auth logging category that the header only declares.
 */
#include "core/auth/auth_logging.h"

namespace kivo {

Q_LOGGING_CATEGORY(lcAuth, "kivo.auth")

}  // namespace kivo
