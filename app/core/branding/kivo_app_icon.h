#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace kivo {

// The application icon: the monogram on a rounded white tile, so that it reads on light and
// dark panels alike. The window icon, the PNGs of the icon theme and the scalable SVG are all
// drawn from the monogram's own paths.
namespace app_icon {

inline constexpr const char* kIconName = "kivo-ai";
// The tile's corner radius and the margin around the mark, as shares of the side.
inline constexpr qreal kCornerShare = 0.22;
inline constexpr qreal kMarginShare = 0.1;

// The icon at side × side pixels on a transparent background.
[[nodiscard]] QImage render(int side);
// The icon as a scalable SVG document.
[[nodiscard]] QString svg();
// The icon from the desktop's icon theme when it is installed there, else drawn here.
[[nodiscard]] QIcon windowIcon();

}  // namespace app_icon
}  // namespace kivo
