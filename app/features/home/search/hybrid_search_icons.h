#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Line icons of the search bar, painted on a 24 × 24 grid in the pairing icons' style so no
// icon font or image file has to ship with the app.
namespace kivo::search_icons {

enum class Glyph { search, clear, speaker, cloudDone, warning };

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);
[[nodiscard]] QIcon icon(Glyph glyph, QColor color, int size = 24);

// The glyph in `foreground` centred on a filled circle of `background`: the leading badge
// of a hit row.
[[nodiscard]] QPixmap badge(Glyph glyph, QColor foreground, QColor background, int size = 32);

}  // namespace kivo::search_icons
