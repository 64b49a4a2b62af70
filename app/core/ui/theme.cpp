/*
 * Derives the app's colours from one seed and hands them to Qt as a palette and a style sheet. The
 * seed is converted to lightness, chroma and hue; each role is then a tone of a palette that
 * shares or shifts that hue, converted back to sRGB. The resulting scheme is built once and shared
 * by the palette, the style sheet and the widgets that paint themselves.
 */
#include "core/ui/theme.h"

#include <QApplication>
#include <QFont>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivo::ui {

namespace {

// CIELAB (D65) <-> sRGB. Material tones are L* values, so a palette is a fixed hue and
// chroma walked along L*, with the chroma reduced where sRGB cannot show it.
double labF(double t) {
  // The straight line and the cube root meet at t = (6/29)³, where both give 6/29, so the curve
  // has no jump.
  constexpr double delta = 6.0 / 29.0;
  return t > delta * delta * delta ? std::cbrt(t) : t / (3 * delta * delta) + 4.0 / 29.0;
}
double labFInv(double t) {
  constexpr double delta = 6.0 / 29.0;
  // The threshold here is 6/29 itself, as the input is already a value that labF() produced.
  return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29.0);
}
double linearize(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double delinearize(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The reference white: dividing by it in toLch() and multiplying by it in lchToRgb() must use the
// same values, or a colour would not survive the round trip.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

struct Lch {
  double l, c, h;
};

// Goes from sRGB to linear light, then XYZ, then Lab, and last turns a and b into a length
// (chroma) and an angle (hue).
Lch toLch(QColor color) {
  const double r = linearize(color.redF()), g = linearize(color.greenF()),
               b = linearize(color.blueF());
  const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
  const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
  double h = std::atan2(bb, a) * 180 / std::numbers::pi;
  // atan2 gives -180 to 180; a hue of -90 becomes 270.
  if (h < 0) h += 360;
  return {l, std::hypot(a, bb), h};
}

// Returns false when the colour lies outside sRGB.
bool lchToRgb(double l, double c, double h, double rgb[3]) {
  const double hr = h * std::numbers::pi / 180;
  const double a = c * std::cos(hr), b = c * std::sin(hr);
  // The lightness alone fixes fy and so the luminance: l = 50 gives 66/116, about 0.569, whose
  // cube is about 0.184. Changing the chroma moves only x and z.
  const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
  const double lin[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z,
                         -0.9689 * x + 1.8758 * y + 0.0415 * z,
                         0.0557 * x - 0.2040 * y + 1.0570 * z};
  bool inGamut = true;
  for (int i = 0; i < 3; ++i) {
    // The matrix factors are rounded, so a colour on the edge of sRGB can land just past 0 or 1;
    // the slack still accepts it. The clamp keeps the output in range even when the result is
    // false.
    if (lin[i] < -1e-4 || lin[i] > 1 + 1e-4) inGamut = false;
    rgb[i] = delinearize(std::clamp(lin[i], 0.0, 1.0));
  }
  return inGamut;
}

}  // namespace

QColor toneOf(double hueDegrees, double chroma, double tone) {
  // Both ends have no room for chroma, so they return exact black and white without a search.
  if (tone <= 0) return QColor(0, 0, 0);
  if (tone >= 100) return QColor(255, 255, 255);
  double rgb[3];
  // Largest chroma up to the requested one that sRGB can show at this tone.
  double lo = 0, hi = chroma;
  // A chroma that fits is used as asked. Otherwise lo holds a value that fits and hi one that does
  // not, and 24 halvings bring a range of 60 down to less than 0.00001.
  if (!lchToRgb(tone, hi, hueDegrees, rgb)) {
    for (int i = 0; i < 24; ++i) {
      const double mid = (lo + hi) / 2;
      if (lchToRgb(tone, mid, hueDegrees, rgb)) lo = mid; else hi = mid;
    }
    // The last trial may have been outside sRGB, so rgb is computed again from lo.
    lchToRgb(tone, lo, hueDegrees, rgb);
  }
  return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                          static_cast<float>(rgb[2]));
}

ColorScheme schemeFromSeed(QColor seed) {
  const Lch s = toLch(seed);
  // A dull seed is raised to 60 and a vivid one keeps its own chroma: 40 becomes 60, 75 stays 75.
  const double primaryChroma = std::max(s.c, 60.0);
  auto p = [&](double t) { return toneOf(s.h, primaryChroma, t); };
  auto sec = [&](double t) { return toneOf(s.h, 20.0, t); };
  // The accent sits 60 degrees further round the hue circle; 330 wraps to 30.
  auto ter = [&](double t) { return toneOf(std::fmod(s.h + 60.0, 360.0), 30.0, t); };
  auto n = [&](double t) { return toneOf(s.h, 5.0, t); };
  auto nv = [&](double t) { return toneOf(s.h, 10.0, t); };
  // Errors use a fixed hue, so they stay red whatever the seed is.
  auto e = [&](double t) { return toneOf(25.0, 90.0, t); };

  ColorScheme c;
  c.primary = p(40); c.onPrimary = p(100); c.primaryContainer = p(90); c.onPrimaryContainer = p(10);
  c.secondary = sec(40); c.onSecondary = sec(100);
  c.secondaryContainer = sec(90); c.onSecondaryContainer = sec(10);
  c.tertiary = ter(40); c.onTertiary = ter(100);
  c.tertiaryContainer = ter(90); c.onTertiaryContainer = ter(10);
  c.error = e(40); c.onError = e(100); c.errorContainer = e(90); c.onErrorContainer = e(10);
  c.background = n(99); c.onBackground = n(10); c.surface = n(99); c.onSurface = n(10);
  c.surfaceVariant = nv(90); c.onSurfaceVariant = nv(30);
  c.outline = nv(50); c.outlineVariant = nv(80);
  c.surfaceContainer = n(94); c.surfaceContainerHigh = n(92);
  c.inverseSurface = n(20); c.inverseOnSurface = n(95);
  return c;
}

const ColorScheme& appScheme() {
  static const ColorScheme scheme = schemeFromSeed(QColor::fromRgba(kSeedColor));
  return scheme;
}

QPalette appPalette() {
  const ColorScheme& c = appScheme();
  QPalette pal;
  pal.setColor(QPalette::Window, c.background);
  pal.setColor(QPalette::WindowText, c.onBackground);
  pal.setColor(QPalette::Base, c.surface);
  pal.setColor(QPalette::AlternateBase, c.surfaceContainer);
  pal.setColor(QPalette::Text, c.onSurface);
  pal.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
  pal.setColor(QPalette::Button, c.surfaceContainer);
  pal.setColor(QPalette::ButtonText, c.primary);
  pal.setColor(QPalette::Highlight, c.primary);
  pal.setColor(QPalette::HighlightedText, c.onPrimary);
  pal.setColor(QPalette::ToolTipBase, c.inverseSurface);
  pal.setColor(QPalette::ToolTipText, c.inverseOnSurface);
  pal.setColor(QPalette::Link, c.primary);
  pal.setColor(QPalette::Mid, c.outlineVariant);
  // Setting a role without a group fills all groups, so the disabled colours have to come after
  // the lines above.
  pal.setColor(QPalette::Disabled, QPalette::Text, c.onSurfaceVariant);
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, c.onSurfaceVariant);
  pal.setColor(QPalette::Disabled, QPalette::WindowText, c.onSurfaceVariant);
  return pal;
}

QString appStyleSheet() {
  const ColorScheme& c = appScheme();
  auto hex = [](const QColor& col) { return col.name(QColor::HexRgb); };
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: none; border-radius: 20px; min-height: 20px;"
             " padding: 10px 24px; font-weight: 600; }"
             "QPushButton:hover { background: %3; }"
             "QPushButton:disabled { background: %4; color: %5; }"
             "QPushButton[flat=\"true\"] { background: transparent; color: %1; }"
             "QLineEdit, QPlainTextEdit, QTextEdit { background: %6; color: %7;"
             " border: 1px solid %8; border-radius: 4px; padding: 8px; }"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %1; }"
             "QToolTip { background: %9; color: %10; border: none; padding: 4px 8px; }")
      .arg(hex(c.primary), hex(c.onPrimary), hex(c.primary.darker(110)),
           hex(c.surfaceVariant), hex(c.onSurfaceVariant), hex(c.surface), hex(c.onSurface),
           hex(c.outline), hex(c.inverseSurface))
      .arg(hex(c.inverseOnSurface));
}

void applyAppTheme(QApplication& app) {
  app.setPalette(appPalette());
  app.setStyleSheet(appStyleSheet());
}

}  // namespace kivo::ui
