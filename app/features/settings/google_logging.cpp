#include "features/settings/google_logging.h"

Q_LOGGING_CATEGORY(lcGoogle, "kivo.google")
