#include "host_audio_plugins.h"

#include "audio_plugins/audio_plugins_entry.h"

#include "core/errors/kivo_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <dlfcn.h>

namespace kivo::cli {

namespace {

// Each module is loaded once and kept for the life of the process: the plug-ins' code must
// outlive them.
void* load(const char* library) {
  // Beside kivo-cli in the build folder; in the private library folder when installed.
  // By path, not by name: a preloaded tool that wraps dlopen would otherwise search its own
  // library path instead of kivo-cli's.
  const QString programDir = QCoreApplication::applicationDirPath();
  const QString name = QString::fromLatin1(library);
  QString why;
  for (const QString& dir :
       {programDir, programDir + QStringLiteral("/" KIVO_CLI_PRIVATE_LIBDIR)}) {
    const QString path = dir + QLatin1Char('/') + name;
    if (!QFileInfo(path).isFile()) continue;
    if (void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) return h;
    const char* error = dlerror();
    why = QString::fromLocal8Bit(error ? error : "unknown error");
  }
  if (why.isEmpty()) why = QStringLiteral("not found beside %1").arg(programDir);
  throw StateError(QStringLiteral("cannot load the audio plug-ins (%1): %2").arg(name, why));
}

void* voiceActivityLibrary() {
  static void* const handle = load(kKivoCliVoiceActivityLibrary);
  return handle;
}

void* desktopAudioLibrary() {
  static void* const handle = load(kKivoCliDesktopAudioLibrary);
  return handle;
}

template <typename Function>
Function entry(void* library, const char* libraryName, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    throw StateError(QStringLiteral("%1 has no entry point %2")
                         .arg(QString::fromLatin1(libraryName), QString::fromLatin1(name)));
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

void registerVoiceActivityPlugin(BinaryMessenger& messenger) {
  entry<KivoCliRegisterVoiceActivity>(voiceActivityLibrary(), kKivoCliVoiceActivityLibrary,
                                      kKivoCliRegisterVoiceActivity)(&messenger);
}

std::unique_ptr<QObject> registerDesktopAudioPlugin(BinaryMessenger& messenger) {
  return std::unique_ptr<QObject>(
      entry<KivoCliRegisterDesktopAudio>(desktopAudioLibrary(), kKivoCliDesktopAudioLibrary,
                                         kKivoCliRegisterDesktopAudio)(&messenger));
}

QString desktopAudioMethodChannelName() {
  return QString::fromLatin1(entry<KivoCliDesktopAudioChannel>(
      desktopAudioLibrary(), kKivoCliDesktopAudioLibrary, kKivoCliDesktopAudioChannel)());
}

}  // namespace kivo::cli
