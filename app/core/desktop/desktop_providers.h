#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class DesktopNotifier;

// Desktop notifications on the session bus (none shown without one).
extern const Provider<DesktopNotifier> desktopNotifierProvider;

}  // namespace kivo
