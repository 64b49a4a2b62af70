#include "host_audio_plugins.h"

#include "audio_plugins/audio_plugins_entry.h"

#include "core/errors/kivo_error.h"

#include <QObject>

#include <dlfcn.h>

namespace kivo::cli {

namespace {

// Loaded once and kept for the life of the process: the plug-ins' code must outlive them.
void* audioLibrary() {
  static void* const handle = [] {
    // Found through kivo-cli's own library path (the build folder, or lib/kivo-ai installed).
    void* h = dlopen(kKivoCliAudioLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      throw StateError(QStringLiteral("cannot load the audio plug-ins (%1): %2")
                           .arg(QString::fromLatin1(kKivoCliAudioLibrary),
                                QString::fromLocal8Bit(why ? why : "unknown error")));
    }
    return h;
  }();
  return handle;
}

template <typename Function>
Function entry(const char* name) {
  void* symbol = dlsym(audioLibrary(), name);
  if (!symbol) {
    throw StateError(QStringLiteral("%1 has no entry point %2")
                         .arg(QString::fromLatin1(kKivoCliAudioLibrary), QString::fromLatin1(name)));
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

void registerVoiceActivityPlugin(BinaryMessenger& messenger) {
  entry<KivoCliRegisterVoiceActivity>(kKivoCliRegisterVoiceActivity)(&messenger);
}

std::unique_ptr<QObject> registerDesktopAudioPlugin(BinaryMessenger& messenger) {
  return std::unique_ptr<QObject>(
      entry<KivoCliRegisterDesktopAudio>(kKivoCliRegisterDesktopAudio)(&messenger));
}

QString desktopAudioMethodChannelName() {
  return QString::fromLatin1(entry<KivoCliDesktopAudioChannel>(kKivoCliDesktopAudioChannel)());
}

}  // namespace kivo::cli
