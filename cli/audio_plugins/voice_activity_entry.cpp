#include "audio_plugins_entry.h"

#include "core/channels/binary_messenger.h"
#include "voice_activity/voice_activity_plugin.h"

extern "C" {

KIVO_CLI_PLUGIN_EXPORT void kivo_cli_register_voice_activity(kivo::BinaryMessenger* messenger) {
  kivo::host::VoiceActivityPlugin::registerWith(*messenger);
}
}
