#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The home screen's line icons, painted at any size so no icon font or image ships with the
// app. One stroke style for all of them keeps the set consistent.
namespace kivo::home_icons {

enum class Glyph {
  notes,
  checkBox,
  calendar,
  alarm,
  folder,
  settings,
  mic,
  watch,
  audioFile,
  chevronRight,
  person,
  office,
  swap,
  bolt,
  verifiedShield,
  key,
  document,
  qr,
  check,
  live,
};

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);
[[nodiscard]] QIcon icon(Glyph glyph, QColor color, int size = 24);

}  // namespace kivo::home_icons
