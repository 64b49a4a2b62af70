#pragma once

#include <QString>

namespace kivo::cli {

// The playing time of an MPEG-4 audio file in whole seconds, rounded up: the movie header's
// duration over its time scale, or the first track's media header when the movie header has
// none. Only the box headers and the moov box are read, wherever moov sits in the file.
// Throws FileSystemException when the file cannot be read and FormatException when it has no
// usable duration.
[[nodiscard]] qint64 readM4aDurationSeconds(const QString& path);

}  // namespace kivo::cli
