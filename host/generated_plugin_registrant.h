#pragma once

#include "kivo_app.h"

#include <vector>

namespace kivo {
class BinaryMessenger;
}

namespace kivo::host {

// The packaged plug-ins the host registers before the app starts.
[[nodiscard]] std::vector<PlatformRegistration> generatedPlugins(BinaryMessenger& messenger);

// Registers them; a failing one prints a warning naming it and the rest go on.
QStringList registerGeneratedPlugins(BinaryMessenger& messenger);

}  // namespace kivo::host
