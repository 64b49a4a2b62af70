/*
 * Messages start at info level; debug lines need a logging rule.
 */
#include "features/watch_companion/watch_companion_logging.h"

namespace kivo {

Q_LOGGING_CATEGORY(lcWatch, "kivo.watch", QtInfoMsg)

}  // namespace kivo
