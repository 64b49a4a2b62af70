#pragma once
// The entry points of kivo-cli's two plug-in modules, looked up by name by kivo-cli
// (host_audio_plugins.cpp): the voice-activity detector (libavcodec) and desktop audio
// (PulseAudio and the AAC encoder), each loaded only by the commands that use it.

class QObject;

namespace kivo {
class BinaryMessenger;
}

extern "C" {
using KivoCliRegisterVoiceActivity = void (*)(kivo::BinaryMessenger* messenger);
using KivoCliRegisterDesktopAudio = QObject* (*)(kivo::BinaryMessenger* messenger);
using KivoCliDesktopAudioChannel = const char* (*)();
}

inline constexpr const char* kKivoCliVoiceActivityLibrary = "libkivo_cli_voice_activity.so";
inline constexpr const char* kKivoCliRegisterVoiceActivity = "kivo_cli_register_voice_activity";

inline constexpr const char* kKivoCliDesktopAudioLibrary = "libkivo_cli_desktop_audio.so";
inline constexpr const char* kKivoCliRegisterDesktopAudio = "kivo_cli_register_desktop_audio";
inline constexpr const char* kKivoCliDesktopAudioChannel = "kivo_cli_desktop_audio_channel";

#define KIVO_CLI_PLUGIN_EXPORT __attribute__((visibility("default")))
