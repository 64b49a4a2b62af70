#include "core/desktop/color_scheme_watcher.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppearance, "kivo.appearance")

namespace kivo {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Read answers a variant holding the value's variant; SettingChanged carries the value's
// variant. Unwrap whatever nesting arrives down to the number.
std::optional<uint> schemeOf(QVariant value) {
  for (int depth = 0; depth < 4; ++depth) {
    if (value.canConvert<QDBusVariant>() &&
        value.metaType() == QMetaType::fromType<QDBusVariant>()) {
      value = qvariant_cast<QDBusVariant>(value).variant();
      continue;
    }
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
      const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
      QDBusVariant inner;
      arg >> inner;
      value = inner.variant();
      continue;
    }
    break;
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok || scheme > ColorSchemeWatcher::kPreferLight) return std::nullopt;
  return scheme;
}

}  // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QDBusConnection bus, QPalette platformPalette,
                                       int firstAnswerMs, QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_platformPalette(std::move(platformPalette)),
      m_mode(resolve(std::nullopt, m_platformPalette)) {
  if (!m_bus.isConnected()) return;
  // The signal's value arrives as a QDBusVariant, which must be known to the meta-type system.
  qRegisterMetaType<QDBusVariant>();
  if (!m_bus.connect(kPortalService, kPortalPath, kSettingsInterface,
                     QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QString, QString, QDBusVariant)))) {
    qCWarning(lcAppearance).noquote()
        << "changes of the desktop's colour scheme will not be followed:"
        << m_bus.lastError().message();
  }
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  read << kAppearance << kColorScheme;
  const QDBusMessage reply = m_bus.call(read, QDBus::Block, firstAnswerMs);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    setPortalScheme(schemeOf(reply.arguments().first()));
  } else {
    qCInfo(lcAppearance).noquote()
        << "no desktop portal answer; following the platform palette:" << reply.errorMessage();
  }
}

ui::ThemeMode ColorSchemeWatcher::modeOfPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() <
                 palette.color(QPalette::WindowText).lightness()
             ? ui::ThemeMode::Dark
             : ui::ThemeMode::Light;
}

ui::ThemeMode ColorSchemeWatcher::resolve(std::optional<uint> portalScheme,
                                          const QPalette& platformPalette) {
  if (portalScheme == kPreferDark) return ui::ThemeMode::Dark;
  if (portalScheme == kPreferLight) return ui::ThemeMode::Light;
  return modeOfPalette(platformPalette);
}

void ColorSchemeWatcher::onSettingChanged(const QString& ns, const QString& key,
                                          const QDBusVariant& value) {
  if (ns != kAppearance || key != kColorScheme) return;
  setPortalScheme(schemeOf(value.variant()));
}

void ColorSchemeWatcher::setPortalScheme(std::optional<uint> scheme) {
  m_portalScheme = scheme;
  const ui::ThemeMode next = resolve(scheme, m_platformPalette);
  if (next == m_mode) return;
  m_mode = next;
  emit modeChanged(next);
}

}  // namespace kivo
