#include "kivo_app.h"

#include "features/home/screen/kivo_home_screen.h"

#include "core/channels/binary_messenger.h"
#include "core/desktop/color_scheme_watcher.h"
#include "core/desktop/desktop_notifier.h"
#include "core/desktop/desktop_providers.h"
#include "core/desktop/sync_notifications.h"
#include "core/errors/error_text.h"
#include "core/paths/app_paths.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/sync/note_sync_providers.h"
#include "core/sync/note_sync_scheduler.h"
#include "core/ui/status_strip.h"
#include "core/ui/theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QPointer>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcApp, "kivo.app")

namespace kivo {

// A registration signals failure by throwing anything at all; the loop then goes on, so the order
// of the returned names is the order of the registrations.
QStringList runPlatformRegistrations(const std::vector<PlatformRegistration>& registrations) {
  QStringList failed;
  for (const PlatformRegistration& registration : registrations) {
    try {
      registration.run();
    } catch (...) {
      // The two-argument arg() fills both places at once, so a "%2" inside a plug-in name is not
      // replaced by the error text.
      qCWarning(lcApp).noquote() << QStringLiteral("Failed to register plug-in %1: %2")
                                        .arg(registration.name,
                                             errorText(std::current_exception()));
      failed << registration.name;
    }
  }
  return failed;
}

std::vector<PlatformRegistration> defaultPlatformRegistrations() {
  return {
      {QStringLiteral("path_provider"), [] { (void)paths::ensureAppDataDir(); }},
      {QStringLiteral("url_launcher"),
       [] {
         // The desktop's opener is what QDesktopServices hands web pages to on Linux.
         if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
           throw std::runtime_error("xdg-open is not installed; links cannot be opened");
         }
       }},
  };
}

// The registry must not be null: registry() and the destructor dereference it unchecked. m_stack
// is initialised before m_homeArea, which takes it as parent.
ZiveRaBootstrapApp::ZiveRaBootstrapApp(std::unique_ptr<ServiceRegistry> registry,
                                       BinaryMessenger* messenger, QWidget* parent)
    : QWidget(parent),
      m_registry(std::move(registry)),
      m_messenger(messenger),
      m_stack(new QStackedWidget(this)),
      m_homeArea(new QWidget(m_stack)),
      m_statusStrip(new StatusStrip(QString::fromUtf8(kStatusText),
                                    QString::fromUtf8(kStatusAccessibleName), this)),
      m_routes(namedRoutes()) {
  setObjectName(QStringLiteral("zivera_bootstrap_app"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  setAutoFillBackground(true);

  m_homeArea->setObjectName(QStringLiteral("home_area"));
  auto* homeLayout = new QVBoxLayout(m_homeArea);
  homeLayout->setContentsMargins(0, 0, 0, 0);
  m_stack->addWidget(m_homeArea);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Stretch 1 against 0 gives all spare height to the pages, while the strip keeps its own height.
  column->addWidget(m_stack, 1);
  column->addWidget(m_statusStrip, 0);
}

ZiveRaBootstrapApp::~ZiveRaBootstrapApp() {
  // Screens hold services; take them down before the services they use.
  delete m_stack;
  // Deleting the stack also deleted m_homeArea and every pushed page, and removed it from this
  // widget's children, so QWidget's destructor does not delete it again.
  m_stack = nullptr;
  m_registry->dispose();
}

// Takes ownership of `home` and deletes the previous one at once, so it must not be called from a
// handler of the home being replaced. Pushed pages stay where they are.
void ZiveRaBootstrapApp::setHome(QWidget* home) {
  auto* layout = m_homeArea->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // A layout item does not own its widget, so both are deleted.
    delete item->widget();
    delete item;
  }
  home->setParent(m_homeArea);
  layout->addWidget(home);
}

bool ZiveRaBootstrapApp::pushNamed(const QString& name) {
  auto it = m_routes.find(name);
  if (it == m_routes.end()) {
    qCWarning(lcApp) << "No route named" << name;
    return false;
  }
  QWidget* page = it->second(*m_registry, m_stack);
  page->setProperty("kivo_route", name);
  m_stack->addWidget(page);
  m_stack->setCurrentWidget(page);
  return true;
}

void ZiveRaBootstrapApp::pushPage(QWidget* page) {
  page->setParent(m_stack);
  m_stack->addWidget(page);
  m_stack->setCurrentWidget(page);
}

QWidget* ZiveRaBootstrapApp::currentPage() const {
  return m_stack->currentWidget();
}

void ZiveRaBootstrapApp::popRoute() {
  // Index 0 is the home area and is never popped. With two pages pushed the count is 3 and index 2
  // goes; at count 1 the call does nothing.
  if (m_stack->count() <= 1) return;
  QWidget* top = m_stack->widget(m_stack->count() - 1);
  m_stack->removeWidget(top);
  // removeWidget does not delete the page. Deletion waits for the event loop because the pop may
  // come from a handler of that very page.
  top->deleteLater();
}

namespace {

// A note that finishes processing, or a sync that fails, while the window is behind others
// is told through a desktop notification; clicking it brings the window back.
void watchSyncForTheDesktop(ZiveRaBootstrapApp& root, QMainWindow& window,
                            NoteSyncScheduler& scheduler) {
  const std::shared_ptr<DesktopNotifier> notifier = root.registry().read(desktopNotifierProvider);
  const QPointer<QMainWindow> guardedWindow(&window);
  ServiceRegistry* registry = &root.registry();
  auto* notifications = new SyncNotifications(
      notifier.get(), [registry] { return registry->read(localDatabaseProvider); },
      [guardedWindow] {
        return guardedWindow && guardedWindow->isVisible() && !guardedWindow->isMinimized() &&
               guardedWindow->isActiveWindow();
      },
      &root);
  QObject::connect(&scheduler, &NoteSyncScheduler::stageFinished, notifications,
                   &SyncNotifications::onStageFinished);
  QObject::connect(notifier.get(), &DesktopNotifier::activated, &window, [guardedWindow] {
    if (!guardedWindow) return;
    if (guardedWindow->isMinimized()) guardedWindow->showNormal();
    guardedWindow->show();
    guardedWindow->raise();
    guardedWindow->activateWindow();
  });
}

}  // namespace

ZiveRaBootstrapApp* kivoAppMain(QMainWindow& window, BinaryMessenger& messenger,
                                std::unique_ptr<ServiceRegistry> registry) {
  runPlatformRegistrations(defaultPlatformRegistrations());
  if (!registry) registry = std::make_unique<ServiceRegistry>();
  // Channels of the app talk to the host through the window's messenger, which outlives the
  // registry (the host owns it); hand it over without ownership.
  registry->overrideValue(binaryMessengerProvider,
                          std::shared_ptr<BinaryMessenger>(&messenger, [](BinaryMessenger*) {}));

  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // Light or dark as the desktop prefers, from the first frame on and whenever it changes.
    const std::shared_ptr<ColorSchemeWatcher> appearance =
        registry->read(colorSchemeWatcherProvider);
    ui::setAppThemeMode(*app, appearance->mode());
    ui::applyAppTheme(*app);
    QObject::connect(appearance.get(), &ColorSchemeWatcher::modeChanged, app,
                     [app](ui::ThemeMode mode) { ui::setAppThemeMode(*app, mode); });
  }
  auto* root = new ZiveRaBootstrapApp(std::move(registry), &messenger, &window);
  KivoHomeBuilders builders = KivoHomeScreen::defaultBuilders(root->registry());
  const QPointer<ZiveRaBootstrapApp> guardedRoot(root);
  builders.pushPage = [guardedRoot](QWidget* page) {
    if (guardedRoot) {
      guardedRoot->pushPage(page);
    } else {
      delete page;
    }
  };
  builders.popPage = [guardedRoot] {
    if (guardedRoot) guardedRoot->popRoute();
  };
  root->setHome(new KivoHomeScreen(root->registry(), std::move(builders)));
  // Notes left unfinished (the server was down, a stage outlived its request, the app was
  // closed half-way) go on by themselves from here on.
  try {
    const std::shared_ptr<NoteSyncScheduler> scheduler =
        root->registry().read(noteSyncSchedulerProvider);
    watchSyncForTheDesktop(*root, window, *scheduler);
    scheduler->start();
  } catch (const std::exception& e) {
    qCWarning(lcApp) << "background sync did not start:" << e.what();
  }
  window.setWindowTitle(QString::fromUtf8(ZiveRaBootstrapApp::kTitle));
  window.setCentralWidget(root);
  window.show();
  return root;
}

}  // namespace kivo
