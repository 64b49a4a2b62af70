#pragma once

#include "core/providers/service_registry.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMainWindow;
class QStackedWidget;

namespace kivo {

class BinaryMessenger;
class StatusStrip;

// A named plug-in registration run before the app starts. A failing one is reported
// with its name and start-up goes on without it.
struct PlatformRegistration {
  QString name;
  std::function<void()> run;
};

// Runs each registration; returns the names of those that failed.
QStringList runPlatformRegistrations(const std::vector<PlatformRegistration>& registrations);

// The app side's own registrations: data-directory lookup and URL launching.
[[nodiscard]] std::vector<PlatformRegistration> defaultPlatformRegistrations();

// Builds a page for a named route (for example "/pairing/qr").
using RouteBuilder = std::function<QWidget*(ServiceRegistry& registry, QWidget* parent)>;

// The app's named routes; the screens that own a route add it here.
[[nodiscard]] std::map<QString, RouteBuilder> namedRoutes();

// The root of the app: the home area above the status strip. Owns the service registry,
// which is torn down when this widget goes away (when the last window closes).
class ZiveRaBootstrapApp final : public QWidget {
  Q_OBJECT
public:
  ZiveRaBootstrapApp(std::unique_ptr<ServiceRegistry> registry, BinaryMessenger* messenger,
                     QWidget* parent = nullptr);
  ~ZiveRaBootstrapApp() override;

  static constexpr const char* kTitle = "Kivo AI";
  static constexpr const char* kStatusText = "Kivo AI Mobile Core \u2014 Ready (Sub-Tahap 1C)";
  static constexpr const char* kStatusAccessibleName = "Status aplikasi Kivo AI siap";

  [[nodiscard]] ServiceRegistry& registry() { return *m_registry; }
  [[nodiscard]] BinaryMessenger* messenger() const { return m_messenger; }
  // The area the home screen fills.
  [[nodiscard]] QWidget* homeArea() const { return m_homeArea; }
  void setHome(QWidget* home);

  // Named routes: a page pushed over the home; popRoute() returns to what was below.
  bool pushNamed(const QString& name);
  // Pushes a page built elsewhere (it becomes owned by the root).
  void pushPage(QWidget* page);
  [[nodiscard]] QWidget* currentPage() const;
  void popRoute();

private:
  std::unique_ptr<ServiceRegistry> m_registry;
  BinaryMessenger* m_messenger;
  QStackedWidget* m_stack;
  QWidget* m_homeArea;
  StatusStrip* m_statusStrip;
  std::map<QString, RouteBuilder> m_routes;
};

// The library's entry point, called by the host once its window exists and its plug-ins
// are registered: runs the app-side registrations, builds the service registry and shows
// the root app in the window. Returns the root widget (owned by the window).
ZiveRaBootstrapApp* kivoAppMain(QMainWindow& window, BinaryMessenger& messenger,
                                std::unique_ptr<ServiceRegistry> registry = nullptr);

}  // namespace kivo
