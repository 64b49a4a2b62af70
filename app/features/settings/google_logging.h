#pragma once

#include <QLoggingCategory>

// The Google Workspace connection: consent, status, export, calendar. Never logs codes,
// verifiers, tokens or state values.
Q_DECLARE_LOGGING_CATEGORY(lcGoogle)
