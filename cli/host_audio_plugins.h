#pragma once

#include <QString>

#include <memory>

class QObject;

namespace kivo {
class BinaryMessenger;
}

namespace kivo::cli {

// The host's audio plug-ins as kivo-ai serves them: the voice-activity detector (libavcodec)
// and desktop audio (PulseAudio, the AAC encoder). Each lives in a module of its own
// (libkivo_cli_voice_activity.so, libkivo_cli_desktop_audio.so), loaded the first time a
// command asks for it, so that a command starts without the libraries it does not use (sha256,
// scan and remux need neither; trim only the decoder). A module that cannot be loaded is a
// StateError naming it.

// Serves "com.zivera.corvane/silero_vad" on `messenger`; the plug-in is a child of it.
void registerVoiceActivityPlugin(BinaryMessenger& messenger);

// Serves the desktop-audio channels on `messenger` from the shared frame stream, for as long
// as the returned plug-in lives.
[[nodiscard]] std::unique_ptr<QObject> registerDesktopAudioPlugin(BinaryMessenger& messenger);

// The desktop-audio method channel's name.
[[nodiscard]] QString desktopAudioMethodChannelName();

}  // namespace kivo::cli
