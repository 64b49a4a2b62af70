#pragma once

#include <QColor>
#include <QPixmap>

// Line icons of the recorder sheet and the recovery banner, painted on a 24 × 24 grid in the
// same style as the pairing icons, so no icon font or image file ships with the app.
namespace kivo::recorder_icons {

enum class Glyph {
  microphone,
  close,
  warning,
  restore,
  pause,
  recordDot,
  deviceSwitch,
  stop,
  play,
  checkCircle,
  error,
  speaker,
  // A step still to come.
  circle,
  // Ask again (the application list).
  refresh,
  // Fold the sheet down into the recording bar.
  minimize,
  // Unfold the recording bar into the sheet.
  expand,
};

[[nodiscard]] QPixmap pixmap(Glyph glyph, QColor color, int size = 24);

}  // namespace kivo::recorder_icons
