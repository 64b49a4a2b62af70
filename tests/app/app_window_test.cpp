/*
 * Starts the application through kivoAppMain and checks what the first window shows, then what is
 * disposed when that window closes. Two further tests run plug-in registration without any window:
 * one with an entry that throws, one with the host's generated list. In the window tests the
 * messenger is created before the window and outlives it.
 */
#include "core/channels/binary_messenger.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/status_strip.h"
#include "core/ui/theme.h"
#include "generated_plugin_registrant.h"
#include "kivo_app.h"
#include "main_host_window.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace kivo;

class AppWindowTest : public QObject {
  Q_OBJECT
private slots:
  void rootShowsHomeAreaAboveStatusStrip() {
    BinaryMessenger messenger;
    host::MainHostWindow window;
    ZiveRaBootstrapApp* root = kivoAppMain(window, messenger);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Kivo AI"));
    QCOMPARE(root->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    auto* strip = window.findChild<StatusStrip*>(QStringLiteral("status_strip"));
    QVERIFY(strip);
    QCOMPARE(strip->text(), QStringLiteral("Kivo AI Mobile Core \u2014 Ready (Sub-Tahap 1C)"));
    QCOMPARE(strip->accessibleName(), QStringLiteral("Status aplikasi Kivo AI siap"));
    QVERIFY(strip->findChildren<QWidget*>().isEmpty());  // one element, no nested label
    QVERIFY(strip->isVisible());

    auto* home = window.findChild<QWidget*>(QStringLiteral("home_area"));
    QVERIFY(home && home->isVisible());
    // Full width, home fills everything above the strip.
    QCOMPARE(strip->width(), root->width());
    // Maps the home area's bottom edge into root's coordinates and compares it with the strip's
    // top edge, so a gap fails as well as an overlap.
    QCOMPARE(home->mapTo(root, QPoint(0, home->height())).y(), strip->geometry().top());
    QVERIFY(home->height() > strip->height() * 5);

    // The theme comes from the seed: primary keeps the seed's hue.
    const QColor primary = ui::appScheme().primary;
    // Hues are whole degrees, so a seed hue of 220 would accept a primary from 209 to 231.
    QVERIFY(std::abs(primary.hslHue() - QColor::fromRgba(ui::kSeedColor).hslHue()) < 12);
    QCOMPARE(qApp->palette().color(QPalette::Highlight), primary);
  }

  void closingTheWindowTearsTheRegistryDown() {
    BinaryMessenger messenger;
    // Allocated on the heap because WA_DeleteOnClose makes Qt delete the window itself; one on the
    // stack would be destroyed twice.
    auto* window = new host::MainHostWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    ZiveRaBootstrapApp* root = kivoAppMain(*window, messenger);
    auto http = root->registry().read(httpClientProvider);
    // The spy stores copies of the signal's arguments, so the disposed names can still be read
    // once the window is gone.
    QSignalSpy disposed(&root->registry(), &ServiceRegistry::entryDisposed);
    // Let the home screen's start-up calls (watch listening, first load) get their answers.
    QTest::qWait(300);
    QVERIFY(window->close());
    // WA_DeleteOnClose deletes through the event loop after close() has returned, so the property
    // is polled instead of read once.
    QTRY_VERIFY(http->property("kivo_closed").toBool());
    // The home screen built the services it uses; every one of them is torn down, the HTTP
    // client, the database and the watch service among them.
    QStringList names;
    for (const QList<QVariant>& args : disposed) names << args.first().toString();
    QVERIFY2(names.contains(QString::fromLatin1(httpClientProvider.name)), qPrintable(names.join(',')));
    QVERIFY2(names.contains(QString::fromLatin1(localDatabaseProvider.name)), qPrintable(names.join(',')));
    // A set drops repeats: names a, b, a give 3 against 2, so an entry disposed twice fails here.
    QCOMPARE(names.size(), QSet<QString>(names.begin(), names.end()).size());
  }

  void failingRegistrationWarnsAndStartUpGoesOn() {
    QStringList ran;
    // Must be set up before the registrations run; the test also fails if this warning never
    // arrives.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Failed to register plug-in broken_plugin: .*no device")));
    const QStringList failed = runPlatformRegistrations({
        {QStringLiteral("first"), [&] { ran << "first"; }},
        {QStringLiteral("broken_plugin"), [] { throw std::runtime_error("no device"); }},
        {QStringLiteral("last"), [&] { ran << "last"; }},
    });
    // Only the throwing entry is reported, and "last" in the next check proves that the loop went
    // on after it.
    QCOMPARE(failed, QStringList{QStringLiteral("broken_plugin")});
    QCOMPARE(ran, QStringList({"first", "last"}));
  }

  void hostPluginsRegister() {
    BinaryMessenger messenger;
    const auto plugins = host::generatedPlugins(messenger);
    QStringList names;
    for (const auto& p : plugins) names << p.name;
    // The comparison covers order as well as content, so adding or moving a generated plug-in
    // means changing this list.
    QCOMPARE(names, QStringList({"SqliteLibraryPlugin", "UrlLauncherPlugin"}));
    QCOMPARE(host::registerGeneratedPlugins(messenger), QStringList());
  }
};

KIVO_TEST_MAIN_GUI(AppWindowTest)
#include "app_window_test.moc"
