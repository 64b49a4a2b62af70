/*
 * Defines the log category that the channel sources write to.
 */
#include "core/channels/channels_logging.h"

namespace kivo {

Q_LOGGING_CATEGORY(lcChannels, "kivo.channels")

}  // namespace kivo
