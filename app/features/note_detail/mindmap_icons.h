#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Line icons of the mind-map tab and the share sheet, painted on the shared 24 × 24 grid.
namespace kivo::mindmap_icons {

enum class Glyph { tree, share, target, folderOpen, circle, copy, document, cloudUpload, save };

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);
[[nodiscard]] QIcon icon(Glyph glyph, QColor color, int size = 24);

}  // namespace kivo::mindmap_icons
