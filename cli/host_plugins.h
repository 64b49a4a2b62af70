#pragma once

#include <memory>

namespace kivo {
class BinaryMessenger;
class ServiceRegistry;
}  // namespace kivo

namespace kivo::cli {

// A messenger serving the host's own channel handlers that the headless tools need, as
// kivo-ai registers them on its window's messenger: the voice-activity detector, so that
// trimming here cuts exactly what the app cuts. (Desktop audio is registered by the commands
// that capture, on their own messenger.)
[[nodiscard]] std::shared_ptr<BinaryMessenger> messengerWithHostPlugins();

// Makes `registry` hand out such a messenger. Before anything in it is read.
void useHostPlugins(ServiceRegistry& registry);

}  // namespace kivo::cli
