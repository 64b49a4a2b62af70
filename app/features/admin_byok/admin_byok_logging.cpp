#include "features/admin_byok/admin_byok_logging.h"

Q_LOGGING_CATEGORY(lcAdmin, "kivo.admin")
