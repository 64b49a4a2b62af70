#include "core/desktop/desktop_providers.h"

#include "core/desktop/color_scheme_watcher.h"
#include "core/desktop/desktop_notifier.h"

#include <QGuiApplication>

namespace kivo {

const Provider<DesktopNotifier> desktopNotifierProvider{
    "desktopNotifierProvider",
    [](ServiceRegistry&) {
      return std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus());
    },
};

const Provider<ColorSchemeWatcher> colorSchemeWatcherProvider{
    "colorSchemeWatcherProvider",
    [](ServiceRegistry&) {
      // Read before the app's own theme replaces the application palette.
      return std::make_shared<ColorSchemeWatcher>(QDBusConnection::sessionBus(),
                                                  QGuiApplication::palette());
    },
};

}  // namespace kivo
