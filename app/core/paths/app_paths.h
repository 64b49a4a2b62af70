#pragma once

#include <QString>

namespace kivo::paths {

// The application data directory: $XDG_DATA_HOME/kivo-ai (or ~/.local/share/kivo-ai).
// The app and kivo-cli share it whatever their QCoreApplication names are. Local notes,
// the recording ledger and session folders live here, never in the temporary directory,
// which many systems empty at boot.
[[nodiscard]] QString appDataDir();

// appDataDir() created on demand, 0700 (narrowed when found wider); throws StateError when it
// cannot be created.
[[nodiscard]] QString ensureAppDataDir();

// appDataDir() + "/audio", created on demand (0700): packed recordings wait here until the
// server holds them, and their intermediates are written here too. Throws StateError when
// it cannot be created.
[[nodiscard]] QString ensureAudioDir();

// Whether `path` lies inside ensureAudioDir()'s folder: only files there are ours to delete.
[[nodiscard]] bool isInAudioDir(const QString& path);

}  // namespace kivo::paths
