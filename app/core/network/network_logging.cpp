/*
 * Defines the one category the API transport logs its requests under, filterable as
 * "kivo.network".
 */
#include "core/network/network_logging.h"

namespace kivo {

Q_LOGGING_CATEGORY(lcNetwork, "kivo.network")

}  // namespace kivo
