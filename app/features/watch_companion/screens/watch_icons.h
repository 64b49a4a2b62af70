#pragma once

#include <QColor>
#include <QPixmap>

// The watch screens' line icons, drawn on the app's 24 × 24 grid.
namespace kivo::watch_icons {

enum class Glyph { watch, bluetooth, battery, queue, clock, sync, info, check, error, cloudDone };

[[nodiscard]] QPixmap pixmap(Glyph glyph, const QColor& color, int size);

}  // namespace kivo::watch_icons
