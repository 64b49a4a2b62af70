#pragma once

#include "core/ui/theme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <optional>

namespace kivo {

// The desktop's light or dark preference: the desktop portal's appearance setting
// (org.freedesktop.appearance color-scheme on the session bus), followed while the app runs;
// without a portal, or with no preference set there, the platform theme's own palette decides
// (a dark window colour means dark).
class ColorSchemeWatcher final : public QObject {
  Q_OBJECT
public:
  // The portal's values of color-scheme.
  enum PortalScheme : uint { kNoPreference = 0, kPreferDark = 1, kPreferLight = 2 };

  // Asks the portal once, waiting at most `firstAnswerMs`, so that the first window already
  // has the right colours; later changes arrive as signals.
  ColorSchemeWatcher(QDBusConnection bus, QPalette platformPalette, int firstAnswerMs = 500,
                     QObject* parent = nullptr);

  [[nodiscard]] ui::ThemeMode mode() const { return m_mode; }
  // What the portal said last; none when it has not answered.
  [[nodiscard]] std::optional<uint> portalScheme() const { return m_portalScheme; }

  // Dark when the palette's window is darker than its text.
  [[nodiscard]] static ui::ThemeMode modeOfPalette(const QPalette& palette);
  // The mode for a portal value, falling back to the palette for none or no preference.
  [[nodiscard]] static ui::ThemeMode resolve(std::optional<uint> portalScheme,
                                             const QPalette& platformPalette);

signals:
  void modeChanged(ui::ThemeMode mode);

private slots:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
  void setPortalScheme(std::optional<uint> scheme);

  QDBusConnection m_bus;
  QPalette m_platformPalette;
  std::optional<uint> m_portalScheme;
  ui::ThemeMode m_mode;
};

}  // namespace kivo
