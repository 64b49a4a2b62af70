#include "audio_plugins_entry.h"

#include "core/channels/binary_messenger.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"

extern "C" {

KIVO_CLI_PLUGIN_EXPORT QObject* kivo_cli_register_desktop_audio(kivo::BinaryMessenger* messenger) {
  return kivo::host::DesktopAudioLoopbackPlugin::registerWith(
             *messenger, kivo::host::DesktopAudioFrameStream::shared())
      .release();
}

KIVO_CLI_PLUGIN_EXPORT const char* kivo_cli_desktop_audio_channel() {
  return kivo::host::DesktopAudioLoopbackPlugin::kMethodChannelName;
}
}
