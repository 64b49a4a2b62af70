#include "host_plugins.h"

#include "host_audio_plugins.h"

#include "core/channels/binary_messenger.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"

namespace kivo::cli {

std::shared_ptr<BinaryMessenger> messengerWithHostPlugins() {
  auto messenger = std::make_shared<BinaryMessenger>();
  // A child of the messenger: it goes when the last holder lets the messenger go.
  registerVoiceActivityPlugin(*messenger);
  return messenger;
}

void useHostPlugins(ServiceRegistry& registry) {
  registry.overrideProvider<BinaryMessenger>(
      binaryMessengerProvider, [](ServiceRegistry&) { return messengerWithHostPlugins(); });
}

}  // namespace kivo::cli
