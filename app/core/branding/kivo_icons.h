#pragma once

#include <QColor>
#include <QPixmap>

// The line icons of the home screen's sections, painted on a 24 × 24 grid with 2-unit round
// strokes like the pairing icons, so that no icon font or image file has to ship.
namespace kivo::kivo_icons {

enum class Glyph { folder, sharedFolder, newFolder, chevronRight, chevronUp, document };

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);

}  // namespace kivo::kivo_icons
