#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QString>

class QApplication;

namespace kivo::ui {

// The colour roles of a Material 3 scheme (light or dark).
struct ColorScheme {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor background, onBackground, surface, onSurface;
  QColor surfaceVariant, onSurfaceVariant, outline, outlineVariant;
  QColor surfaceContainer, surfaceContainerHigh, inverseSurface, inverseOnSurface;
};

inline constexpr QRgb kSeedColor = 0xFF1A73E8;

// One colour at a given tone (0 black … 100 white) of the palette with this hue and chroma.
[[nodiscard]] QColor toneOf(double hueDegrees, double chroma, double tone);

// The scheme generated from a seed: primary keeps the seed's hue, the accents and
// neutrals derive from it as Material 3 does.
[[nodiscard]] ColorScheme schemeFromSeed(QColor seed);

// The dark scheme from the same seed: the same palettes at the tones Material 3 gives dark
// themes (light accents on dark surfaces).
[[nodiscard]] ColorScheme darkSchemeFromSeed(QColor seed);

enum class ThemeMode { Light, Dark };

// The app's theme in the current mode (light until the desktop asks for dark).
[[nodiscard]] const ColorScheme& appScheme();
[[nodiscard]] const ColorScheme& appSchemeFor(ThemeMode mode);
[[nodiscard]] ThemeMode appThemeMode();
[[nodiscard]] QPalette appPalette();
[[nodiscard]] QString appStyleSheet();
void applyAppTheme(QApplication& app);

// Switches the running app to `mode`: the palette, the app's style sheet, and the scheme's
// colours in every widget's own style sheet (widgets style themselves from appScheme() when
// they are built), so open screens keep their state and change colour in place.
void setAppThemeMode(QApplication& app, ThemeMode mode);

// A line icon painted in `from`'s colours, repainted in the same roles' colours of `to`
// (pixels of any other colour are kept, and every pixel keeps its coverage).
[[nodiscard]] QImage recolorSchemeImage(const QImage& image, const ColorScheme& from,
                                        const ColorScheme& to);

// `styleSheet` with each colour of `from` (#rrggbb) replaced by the same role's colour in `to`.
[[nodiscard]] QString translateSchemeColors(const QString& styleSheet, const ColorScheme& from,
                                            const ColorScheme& to);

}  // namespace kivo::ui
