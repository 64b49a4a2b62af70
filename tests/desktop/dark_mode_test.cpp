#include "core/channels/binary_messenger.h"
#include "core/desktop/color_scheme_watcher.h"
#include "core/desktop/desktop_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "kivo_app.h"
#include "main_host_window.h"
#include "private_desktop_session.h"
#include "screenshot_check.h"
#include "test_support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QPainter>

#include <cmath>

using namespace kivo;
using ui::ThemeMode;

namespace {

const QString kBusName = QStringLiteral("kivo-dark-mode-test");

double luminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The mean luminance of a picture, sampled on a grid.
double meanLuminance(const QImage& image) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) {
      sum += luminance(image.pixelColor(x, y));
      ++n;
    }
  }
  return n ? sum / n : 0;
}

QPalette paletteWithWindow(QColor window, QColor text) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  return p;
}

}  // namespace

class DarkModeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::PrivateDesktopSession> m_session;

private slots:
  void initTestCase() {
    m_session = std::make_unique<test::PrivateDesktopSession>();
    QString error;
    QVERIFY2(m_session->start(&error), qPrintable(error));
    QDBusConnection bus = QDBusConnection::connectToBus(m_session->busAddress(), kBusName);
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
  }
  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus(kBusName);
    m_session.reset();
  }

  // Text and its ground stay readable in both schemes (WCAG AA, 4.5:1).
  void bothSchemesRead_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("pair");
    using P = const QColor ui::ColorScheme::*;
    const std::vector<std::tuple<const char*, P, P>> pairs = {
        {"surface", &ui::ColorScheme::surface, &ui::ColorScheme::onSurface},
        {"background", &ui::ColorScheme::background, &ui::ColorScheme::onBackground},
        {"primary", &ui::ColorScheme::primary, &ui::ColorScheme::onPrimary},
        {"primary container", &ui::ColorScheme::primaryContainer,
         &ui::ColorScheme::onPrimaryContainer},
        {"surface variant", &ui::ColorScheme::surfaceVariant, &ui::ColorScheme::onSurfaceVariant},
        {"surface container", &ui::ColorScheme::surfaceContainer, &ui::ColorScheme::onSurface},
        {"error", &ui::ColorScheme::error, &ui::ColorScheme::onError},
        {"error container", &ui::ColorScheme::errorContainer, &ui::ColorScheme::onErrorContainer},
        {"inverse", &ui::ColorScheme::inverseSurface, &ui::ColorScheme::inverseOnSurface},
    };
    for (int mode : {0, 1}) {
      for (const auto& [name, ground, text] : pairs) {
        QTest::addRow("%s %s", mode ? "dark" : "light", name) << mode << QString::fromLatin1(name);
        Q_UNUSED(ground);
        Q_UNUSED(text);
      }
    }
  }
  void bothSchemesRead() {
    QFETCH(int, mode);
    QFETCH(QString, pair);
    const ui::ColorScheme& c = ui::appSchemeFor(mode ? ThemeMode::Dark : ThemeMode::Light);
    const std::map<QString, std::pair<QColor, QColor>> pairs = {
        {"surface", {c.surface, c.onSurface}},
        {"background", {c.background, c.onBackground}},
        {"primary", {c.primary, c.onPrimary}},
        {"primary container", {c.primaryContainer, c.onPrimaryContainer}},
        {"surface variant", {c.surfaceVariant, c.onSurfaceVariant}},
        {"surface container", {c.surfaceContainer, c.onSurface}},
        {"error", {c.error, c.onError}},
        {"error container", {c.errorContainer, c.onErrorContainer}},
        {"inverse", {c.inverseSurface, c.inverseOnSurface}},
    };
    const auto& [ground, text] = pairs.at(pair);
    QVERIFY2(contrast(ground, text) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                           .arg(text.name(), ground.name())
                                                           .arg(contrast(ground, text))));
  }

  void darkSchemeComesFromTheSameSeed() {
    const ui::ColorScheme& dark = ui::appSchemeFor(ThemeMode::Dark);
    const ui::ColorScheme& light = ui::appSchemeFor(ThemeMode::Light);
    QVERIFY(luminance(dark.surface) < 0.02);
    QVERIFY(luminance(dark.onSurface) > 0.6);
    const int seedHue = QColor::fromRgba(ui::kSeedColor).hslHue();
    QVERIFY2(std::abs(dark.primary.hslHue() - seedHue) < 20,
             qPrintable(QStringLiteral("%1 vs %2").arg(dark.primary.hslHue()).arg(seedHue)));
    QVERIFY(std::abs(light.primary.hslHue() - seedHue) < 12);
    QVERIFY(dark.primary.lightness() > light.primary.lightness());  // light accent on dark ground
  }

  void styleSheetsSwapSchemeColours() {
    const ui::ColorScheme& light = ui::appSchemeFor(ThemeMode::Light);
    const ui::ColorScheme& dark = ui::appSchemeFor(ThemeMode::Dark);
    const QString sheet = QStringLiteral(
                              "QFrame { background: %1; color: %2; border: 1px solid #123456; }"
                              " QLabel { color: %3; }")
                              .arg(light.surfaceContainer.name(), light.onSurface.name().toUpper(),
                                   light.primary.name());
    QCOMPARE(ui::translateSchemeColors(sheet, light, dark),
             QStringLiteral("QFrame { background: %1; color: %2; border: 1px solid #123456; }"
                            " QLabel { color: %3; }")
                 .arg(dark.surfaceContainer.name(), dark.onSurface.name(), dark.primary.name()));
    // And back again.
    QCOMPARE(ui::translateSchemeColors(ui::translateSchemeColors(sheet, light, dark), dark, light),
             QString(sheet).replace(light.onSurface.name().toUpper(), light.onSurface.name()));
  }

  // A line icon drawn in the light scheme takes the dark scheme's colour of the same role,
  // edges keeping their coverage; other colours (the brand mark's) stay.
  void lineIconsTakeTheNewScheme() {
    const ui::ColorScheme& light = ui::appSchemeFor(ThemeMode::Light);
    const ui::ColorScheme& dark = ui::appSchemeFor(ThemeMode::Dark);
    QImage icon(24, 24, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
      QPainter p(&icon);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(light.onSurfaceVariant, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3, 3), QPointF(20, 11));
      p.fillRect(QRect(18, 18, 4, 4), QColor(0xFF3020A8));
    }
    const QImage out = ui::recolorSchemeImage(icon, light, dark);
    int swapped = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 24; ++x) {
        const QColor before = icon.pixelColor(x, y), after = out.pixelColor(x, y);
        QCOMPARE(after.alpha(), before.alpha());
        if (before.alpha() < 128) continue;
        QVERIFY2(std::abs(after.red() - dark.onSurfaceVariant.red()) <= 2 &&
                     std::abs(after.blue() - dark.onSurfaceVariant.blue()) <= 2,
                 qPrintable(after.name()));
        ++swapped;
      }
    }
    QVERIFY(swapped > 10);
    QCOMPARE(out.pixelColor(20, 20), QColor(0xFF3020A8));
  }

  void withoutPortalThePlatformPaletteDecides_data() {
    QTest::addColumn<QPalette>("platform");
    QTest::addColumn<int>("portal");  // -1: no answer
    QTest::addColumn<int>("expected");
    const QPalette darkPalette =
        paletteWithWindow(QColor(0x20, 0x20, 0x24), QColor(0xee, 0xee, 0xee));
    const QPalette lightPalette =
        paletteWithWindow(QColor(0xf6, 0xf5, 0xf4), QColor(0x20, 0x20, 0x20));
    QTest::newRow("no portal, dark palette") << darkPalette << -1 << 1;
    QTest::newRow("no portal, light palette") << lightPalette << -1 << 0;
    QTest::newRow("no preference, dark palette") << darkPalette << 0 << 1;
    QTest::newRow("prefers dark over a light palette") << lightPalette << 1 << 1;
    QTest::newRow("prefers light over a dark palette") << darkPalette << 2 << 0;
    QTest::newRow("an unknown value") << darkPalette << 7 << 1;
  }
  void withoutPortalThePlatformPaletteDecides() {
    QFETCH(QPalette, platform);
    QFETCH(int, portal);
    QFETCH(int, expected);
    std::optional<uint> scheme;
    if (portal >= 0 && portal <= 2) scheme = static_cast<uint>(portal);
    QCOMPARE(static_cast<int>(ColorSchemeWatcher::resolve(scheme, platform)), expected);
    if (portal < 0) {
      // A watcher with no bus at all falls back the same way.
      ColorSchemeWatcher offline(QDBusConnection(QStringLiteral("no-such-connection")), platform,
                                 100);
      QCOMPARE(static_cast<int>(offline.mode()), expected);
    }
  }

  // The app follows the portal's preference while it runs: the first frame in the portal's
  // colours, then dark, then light again, open screens kept and recoloured in place.
  void theWindowFollowsThePortal() {
    m_session->setColorScheme(ColorSchemeWatcher::kPreferLight);
    const QPalette lightPlatform =
        paletteWithWindow(QColor(0xf6, 0xf5, 0xf4), QColor(0x20, 0x20, 0x20));
    auto watcher = std::make_shared<ColorSchemeWatcher>(QDBusConnection(kBusName), lightPlatform);
    QCOMPARE(watcher->portalScheme(), std::optional<uint>(ColorSchemeWatcher::kPreferLight));

    auto registry = std::make_unique<ServiceRegistry>();
    registry->overrideValue(colorSchemeWatcherProvider, watcher);
    BinaryMessenger messenger;
    host::MainHostWindow window;
    window.resize(1280, 800);
    kivoAppMain(window, messenger, std::move(registry));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);  // the home's first load
    const ui::ColorScheme& light = ui::appSchemeFor(ThemeMode::Light);
    const ui::ColorScheme& dark = ui::appSchemeFor(ThemeMode::Dark);
    QCOMPARE(qApp->palette().color(QPalette::Window), light.background);
    KIVO_VERIFY_SCREENSHOT(window, QStringLiteral("home_light"), {});
    const double lightLuminance = meanLuminance(window.grab().toImage());
    QVERIFY2(lightLuminance > 0.6, qPrintable(QString::number(lightLuminance)));

    m_session->setColorScheme(ColorSchemeWatcher::kPreferDark);
    QTRY_COMPARE(ui::appThemeMode(), ThemeMode::Dark);
    QCOMPARE(qApp->palette().color(QPalette::Window), dark.background);
    QCOMPARE(qApp->palette().color(QPalette::WindowText), dark.onBackground);
    // No screen keeps a light ground or a dark text colour of the light scheme.
    for (QWidget* w : window.findChildren<QWidget*>()) {
      for (const QColor& lightOnly : {light.surface, light.onSurface, light.surfaceContainer}) {
        QVERIFY2(!w->styleSheet().contains(lightOnly.name(), Qt::CaseInsensitive),
                 qPrintable(w->objectName() + QLatin1String(": ") + w->styleSheet()));
      }
    }
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(window, QStringLiteral("home_dark"), {});
    const double darkLuminance = meanLuminance(window.grab().toImage());
    QVERIFY2(darkLuminance < 0.15, qPrintable(QString::number(darkLuminance)));

    m_session->setColorScheme(ColorSchemeWatcher::kPreferLight);
    QTRY_COMPARE(ui::appThemeMode(), ThemeMode::Light);
    QCOMPARE(qApp->palette().color(QPalette::Window), light.background);
    QVERIFY(std::abs(meanLuminance(window.grab().toImage()) - lightLuminance) < 0.02);
  }
};

KIVO_TEST_MAIN_GUI(DarkModeTest)
#include "dark_mode_test.moc"
