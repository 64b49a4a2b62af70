#pragma once

#include <QColor>
#include <QPixmap>

// Small line icons of the pairing screens, painted so that no icon font or image file has to
// ship with the app.
namespace kivo::pairing_icons {

enum class Glyph { scanner, shield, link, error, checkCircle };

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);

// One frame of an indeterminate spinner: a three-quarter arc turned by `angleDegrees`.
[[nodiscard]] QPixmap spinnerFrame(int angleDegrees, QColor color, int size = 16);

}  // namespace kivo::pairing_icons
