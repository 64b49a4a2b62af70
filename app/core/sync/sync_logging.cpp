/*
 * Defines the logging category "kivo.sync" that the header declares.
 */
#include "core/sync/sync_logging.h"

namespace kivo {

Q_LOGGING_CATEGORY(lcSync, "kivo.sync")

}  // namespace kivo
