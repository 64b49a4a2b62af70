#include "core/ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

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

ColorScheme darkSchemeFromSeed(QColor seed) {
  const Lch s = toLch(seed);
  const double primaryChroma = std::max(s.c, 60.0);
  auto p = [&](double t) { return toneOf(s.h, primaryChroma, t); };
  auto sec = [&](double t) { return toneOf(s.h, 20.0, t); };
  auto ter = [&](double t) { return toneOf(std::fmod(s.h + 60.0, 360.0), 30.0, t); };
  auto n = [&](double t) { return toneOf(s.h, 5.0, t); };
  auto nv = [&](double t) { return toneOf(s.h, 10.0, t); };
  auto e = [&](double t) { return toneOf(25.0, 90.0, t); };

  ColorScheme c;
  c.primary = p(80);
  c.onPrimary = p(20);
  c.primaryContainer = p(30);
  c.onPrimaryContainer = p(90);
  c.secondary = sec(80);
  c.onSecondary = sec(20);
  c.secondaryContainer = sec(30);
  c.onSecondaryContainer = sec(90);
  c.tertiary = ter(80);
  c.onTertiary = ter(20);
  c.tertiaryContainer = ter(30);
  c.onTertiaryContainer = ter(90);
  c.error = e(80);
  c.onError = e(20);
  c.errorContainer = e(30);
  c.onErrorContainer = e(90);
  c.background = n(6);
  c.onBackground = n(90);
  c.surface = n(6);
  c.onSurface = n(90);
  c.surfaceVariant = nv(30);
  c.onSurfaceVariant = nv(80);
  c.outline = nv(60);
  c.outlineVariant = nv(30);
  c.surfaceContainer = n(12);
  c.surfaceContainerHigh = n(17);
  c.inverseSurface = n(90);
  c.inverseOnSurface = n(20);
  return c;
}

namespace {

ThemeMode g_mode = ThemeMode::Light;

// The roles in the order a colour shared by several of them is translated: a white that is
// "on primary" in light becomes dark "on primary".
QList<const QColor ColorScheme::*> schemeRoles() {
  return {&ColorScheme::primary,
          &ColorScheme::onPrimary,
          &ColorScheme::primaryContainer,
          &ColorScheme::onPrimaryContainer,
          &ColorScheme::background,
          &ColorScheme::onBackground,
          &ColorScheme::surface,
          &ColorScheme::onSurface,
          &ColorScheme::surfaceVariant,
          &ColorScheme::onSurfaceVariant,
          &ColorScheme::outline,
          &ColorScheme::outlineVariant,
          &ColorScheme::surfaceContainer,
          &ColorScheme::surfaceContainerHigh,
          &ColorScheme::inverseSurface,
          &ColorScheme::inverseOnSurface,
          &ColorScheme::secondary,
          &ColorScheme::onSecondary,
          &ColorScheme::secondaryContainer,
          &ColorScheme::onSecondaryContainer,
          &ColorScheme::tertiary,
          &ColorScheme::onTertiary,
          &ColorScheme::tertiaryContainer,
          &ColorScheme::onTertiaryContainer,
          &ColorScheme::error,
          &ColorScheme::onError,
          &ColorScheme::errorContainer,
          &ColorScheme::onErrorContainer};
}

}  // namespace

const ColorScheme& appSchemeFor(ThemeMode mode) {
  static const ColorScheme light = schemeFromSeed(QColor::fromRgba(kSeedColor));
  static const ColorScheme dark = darkSchemeFromSeed(QColor::fromRgba(kSeedColor));
  return mode == ThemeMode::Dark ? dark : light;
}

const ColorScheme& appScheme() {
  return appSchemeFor(g_mode);
}

ThemeMode appThemeMode() {
  return g_mode;
}

QString translateSchemeColors(const QString& styleSheet, const ColorScheme& from,
                              const ColorScheme& to) {
  if (styleSheet.isEmpty()) return styleSheet;
  QHash<QString, QString> map;
  for (const auto role : schemeRoles()) {
    const QString key = (from.*role).name(QColor::HexRgb);
    if (!map.contains(key)) map.insert(key, (to.*role).name(QColor::HexRgb));
  }
  static const QRegularExpression hex(QStringLiteral("#[0-9a-fA-F]{6}(?![0-9a-fA-F])"));
  QString out;
  qsizetype last = 0;
  for (auto it = hex.globalMatch(styleSheet); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(styleSheet).mid(last, m.capturedStart() - last);
    out += map.value(m.captured().toLower(), m.captured());
    last = m.capturedEnd();
  }
  out += QStringView(styleSheet).mid(last);
  return out;
}

QImage recolorSchemeImage(const QImage& source, const ColorScheme& from, const ColorScheme& to) {
  // An antialiased edge carries the stroke's colour at partial coverage; rounding in the
  // premultiplied form moves it a little, so colours match within a small distance.
  constexpr int kTolerance = 12;
  QList<std::pair<QColor, QColor>> swaps;
  for (const auto role : schemeRoles()) swaps.append({from.*role, to.*role});
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  bool changed = false;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int alpha = qAlpha(px);
      if (alpha == 0) continue;
      // Faint edge pixels say too little about their colour to be matched on their own.
      const int tolerance = alpha < 64 ? kTolerance * 3 : kTolerance;
      for (const auto& [was, becomes] : swaps) {
        if (std::abs(qRed(px) - was.red()) <= tolerance &&
            std::abs(qGreen(px) - was.green()) <= tolerance &&
            std::abs(qBlue(px) - was.blue()) <= tolerance) {
          line[x] = qRgba(becomes.red(), becomes.green(), becomes.blue(), alpha);
          changed = true;
          break;
        }
      }
    }
  }
  return changed ? image.convertToFormat(source.format()) : source;
}

namespace {

QPixmap recolored(const QPixmap& pixmap, const ColorScheme& from, const ColorScheme& to) {
  QPixmap out = QPixmap::fromImage(recolorSchemeImage(pixmap.toImage(), from, to));
  out.setDevicePixelRatio(pixmap.devicePixelRatio());
  return out;
}

QIcon recolored(const QIcon& icon, const ColorScheme& from, const ColorScheme& to) {
  QIcon out;
  for (const QIcon::Mode iconMode :
       {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
    for (const QSize& size : icon.availableSizes(iconMode)) {
      out.addPixmap(recolored(icon.pixmap(size, iconMode), from, to), iconMode);
    }
  }
  return out;
}

}  // namespace

void setAppThemeMode(QApplication& app, ThemeMode mode) {
  if (mode == g_mode) return;
  const ColorScheme& from = appSchemeFor(g_mode);
  const ColorScheme& to = appSchemeFor(mode);
  g_mode = mode;
  QHash<QRgb, QColor> colors;
  for (const auto role : schemeRoles()) {
    if (!colors.contains((from.*role).rgb())) colors.insert((from.*role).rgb(), to.*role);
  }
  for (QWidget* widget : QApplication::allWidgets()) {
    const QString own = widget->styleSheet();
    if (!own.isEmpty()) {
      const QString translated = translateSchemeColors(own, from, to);
      if (translated != own) widget->setStyleSheet(translated);
    }
    // Line icons painted in the scheme's colours when the widget was built.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      const QPixmap pixmap = label->pixmap();
      if (!pixmap.isNull()) label->setPixmap(recolored(pixmap, from, to));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (!button->icon().isNull()) button->setIcon(recolored(button->icon(), from, to));
    }
    // A palette of its own, set from the scheme when the widget was built.
    if (widget->testAttribute(Qt::WA_SetPalette)) {
      QPalette pal = widget->palette();
      bool changed = false;
      for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
          const auto g = static_cast<QPalette::ColorGroup>(group);
          const auto r = static_cast<QPalette::ColorRole>(role);
          if (!pal.isBrushSet(g, r)) continue;
          const auto it = colors.constFind(pal.color(g, r).rgb());
          if (it != colors.constEnd() && pal.color(g, r).alpha() == 255) {
            pal.setColor(g, r, *it);
            changed = true;
          }
        }
      }
      if (changed) widget->setPalette(pal);
    }
  }
  applyAppTheme(app);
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
