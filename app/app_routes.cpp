#include "features/pairing/desktop_qr_generator_screen.h"
#include "kivo_app.h"

namespace kivo {

namespace {

// Pops the page off the root app it was pushed on.
void popFromRoot(QWidget* page) {
  for (QWidget* w = page->parentWidget(); w; w = w->parentWidget()) {
    if (auto* root = qobject_cast<ZiveRaBootstrapApp*>(w)) {
      root->popRoute();
      return;
    }
  }
}

}  // namespace

std::map<QString, RouteBuilder> namedRoutes() {
  std::map<QString, RouteBuilder> routes;
  // Opened by name the pairing screen has no completion callback: pairing from here stores
  // the session and switches the active workspace but leaves the home screen as it is.
  routes.emplace(QStringLiteral("/pairing/qr"), [](ServiceRegistry& registry, QWidget* parent) {
    auto* screen = new DesktopQrGeneratorScreen(registry, DesktopQrGeneratorConfig{}, parent);
    QObject::connect(screen, &DesktopQrGeneratorScreen::backRequested, screen,
                     [screen] { popFromRoot(screen); });
    return static_cast<QWidget*>(screen);
  });
  return routes;
}

}  // namespace kivo
