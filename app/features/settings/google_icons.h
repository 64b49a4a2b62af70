#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Line icons of the Google connection card and the calendar section.
namespace kivo::google_icons {

enum class Glyph { cloud, link, linkOff, event, record, mic };

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 20);
[[nodiscard]] QIcon icon(Glyph glyph, QColor color, int size = 18);

}  // namespace kivo::google_icons
