#pragma once

#include <QLoggingCategory>

// Workspace administration: AI settings, key save and test, system-audio policy, members.
// Never logs the key text, its preview or tokens.
Q_DECLARE_LOGGING_CATEGORY(lcAdmin)
