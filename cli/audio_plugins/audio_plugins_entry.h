#pragma once
// The entry points of libkivo_cli_audio.so, looked up by name by kivo-cli (host_audio_plugins.cpp).

class QObject;

namespace kivo {
class BinaryMessenger;
}

extern "C" {
using KivoCliRegisterVoiceActivity = void (*)(kivo::BinaryMessenger* messenger);
using KivoCliRegisterDesktopAudio = QObject* (*)(kivo::BinaryMessenger* messenger);
using KivoCliDesktopAudioChannel = const char* (*)();
}

inline constexpr const char* kKivoCliAudioLibrary = "libkivo_cli_audio.so";
inline constexpr const char* kKivoCliRegisterVoiceActivity = "kivo_cli_register_voice_activity";
inline constexpr const char* kKivoCliRegisterDesktopAudio = "kivo_cli_register_desktop_audio";
inline constexpr const char* kKivoCliDesktopAudioChannel = "kivo_cli_desktop_audio_channel";
