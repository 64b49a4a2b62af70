#include "features/settings/live_mode/live_mode_logging.h"

namespace kivo {

Q_LOGGING_CATEGORY(lcLiveMode, "kivo.settings.live")

}  // namespace kivo
