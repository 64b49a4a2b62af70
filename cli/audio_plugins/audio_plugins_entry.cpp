#include "audio_plugins_entry.h"

#include "core/channels/binary_messenger.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"
#include "voice_activity/voice_activity_plugin.h"

#define KIVO_CLI_AUDIO_EXPORT __attribute__((visibility("default")))

extern "C" {

KIVO_CLI_AUDIO_EXPORT void kivo_cli_register_voice_activity(kivo::BinaryMessenger* messenger) {
  kivo::host::VoiceActivityPlugin::registerWith(*messenger);
}

KIVO_CLI_AUDIO_EXPORT QObject* kivo_cli_register_desktop_audio(kivo::BinaryMessenger* messenger) {
  return kivo::host::DesktopAudioLoopbackPlugin::registerWith(
             *messenger, kivo::host::DesktopAudioFrameStream::shared())
      .release();
}

KIVO_CLI_AUDIO_EXPORT const char* kivo_cli_desktop_audio_channel() {
  return kivo::host::DesktopAudioLoopbackPlugin::kMethodChannelName;
}

}
