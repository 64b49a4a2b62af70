#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace kivo::ui {

// The colour roles of a light Material 3 scheme.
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

// The app's one theme (the same in light and dark system modes).
[[nodiscard]] const ColorScheme& appScheme();
[[nodiscard]] QPalette appPalette();
[[nodiscard]] QString appStyleSheet();
void applyAppTheme(QApplication& app);

}  // namespace kivo::ui
