#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The note page's line icons, painted on the 24 × 24 grid like the other icon sets, so that
// no icon font or image file has to ship.
namespace kivo::note_detail_icons {

enum class Glyph {
  sparkle,
  document,
  style,
  speaker,
  translate,
  mail,
  folderMove,
  copy,
  play,
  check,
  pause,
  rewind10,
  forward10,
  share,
  equaliser,
  // The mind map and the share sheet.
  tree,
  target,
  folderOpen,
  circle,
  cloudUpload,
  save,
};

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);
[[nodiscard]] QIcon icon(Glyph glyph, QColor color, int size = 18);
// One frame of a turning progress arc, `step` of 12 per turn.
[[nodiscard]] QPixmap spinnerFrame(int step, QColor color, int size = 18);

}  // namespace kivo::note_detail_icons
