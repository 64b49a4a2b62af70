#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class ColorSchemeWatcher;
class DesktopNotifier;

// Desktop notifications on the session bus (none shown without one).
extern const Provider<DesktopNotifier> desktopNotifierProvider;
// The desktop's light or dark preference (the portal on the session bus, else the platform
// palette the app found at start).
extern const Provider<ColorSchemeWatcher> colorSchemeWatcherProvider;

}  // namespace kivo
