#include "host_plugins.h"

#include "core/channels/binary_messenger.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "voice_activity/voice_activity_plugin.h"

namespace kivo::cli {

std::shared_ptr<BinaryMessenger> messengerWithHostPlugins() {
  auto messenger = std::make_shared<BinaryMessenger>();
  // A child of the messenger: it goes when the last holder lets the messenger go.
  host::VoiceActivityPlugin::registerWith(*messenger);
  return messenger;
}

void useHostPlugins(ServiceRegistry& registry) {
  registry.overrideProvider<BinaryMessenger>(
      binaryMessengerProvider, [](ServiceRegistry&) { return messengerWithHostPlugins(); });
}

}  // namespace kivo::cli
