#pragma once

#include <QPixmap>
#include <functional>

class QPainter;

// The app draws its line icons in code (no icon font or image files ship with it). Every set
// designs its glyphs on a 24 × 24 grid; these two helpers give them one canvas and one scale.
namespace kivo::ui {

// A transparent square pixmap of `size` logical pixels at the screen's pixel ratio.
[[nodiscard]] QPixmap iconCanvas(int size);

// Paints a glyph designed on the 24 × 24 grid, antialiased and scaled to `size`.
[[nodiscard]] QPixmap paintLineIcon(int size, const std::function<void(QPainter&)>& draw);

}  // namespace kivo::ui
