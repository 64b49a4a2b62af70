#include "core/desktop/desktop_providers.h"

#include "core/desktop/desktop_notifier.h"

namespace kivo {

const Provider<DesktopNotifier> desktopNotifierProvider{
    "desktopNotifierProvider",
    [](ServiceRegistry&) {
      return std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus());
    },
};

}  // namespace kivo
