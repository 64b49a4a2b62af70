#include "core/channels/binary_messenger.h"
#include "core/errors/kivo_error.h"
#include "core/network/api_base_url.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"
#include "generated_plugin_registrant.h"
#include "kivo_app.h"
#include "main_host_window.h"
#include "voice_activity/voice_activity_plugin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <QThreadPool>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kivo-ai"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kivo AI"));
  QApplication::setQuitOnLastWindowClosed(true);
  // Pooled threads (hashing, file work) are ended before exit: one still tearing down
  // OpenSSL's per-thread state while OpenSSL's exit handler frees it is a double free.
  struct PoolThreadsJoiner {
    ~PoolThreadsJoiner() { QThreadPool::globalInstance()->waitForDone(); }
  } poolThreadsJoiner;

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Kivo AI desktop client"));
  parser.addHelpOption();
  QCommandLineOption exitAfter(QStringLiteral("exit-after"),
                               QStringLiteral("Close the window after MS milliseconds (start-up checks)."),
                               QStringLiteral("MS"));
  parser.addOption(exitAfter);
  QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                QStringLiteral("With --exit-after: save the window as a PNG before closing."),
                                QStringLiteral("FILE"));
  parser.addOption(screenshot);
  // Development builds talk to a local server; release builds keep the compiled-in URL and
  // accept the option only to ignore it.
  QCommandLineOption apiBaseUrl(QString::fromLatin1(kivo::kApiBaseUrlOptionName),
                                QStringLiteral("Talk to the Kivo server at URL (development builds)."),
                                QStringLiteral("URL"));
  if (!kivo::apiBaseUrlOverrideEnabled()) {
    apiBaseUrl.setFlags(QCommandLineOption::HiddenFromHelp);
  }
  parser.addOption(apiBaseUrl);
  parser.process(app);
  if (parser.isSet(apiBaseUrl)) {
    if (!kivo::apiBaseUrlOverrideEnabled()) {
      std::fputs("kivo-ai: --api-base-url is ignored by this build\n", stderr);
    } else {
      try {
        kivo::setApiBaseUrlOverride(parser.value(apiBaseUrl));
      } catch (const kivo::KivoError& e) {
        std::fprintf(stderr, "kivo-ai: %s\n", e.what());
        return 2;
      }
    }
  }

  // The messenger outlives the window: the app's services may still answer channels while
  // the window tears down.
  kivo::BinaryMessenger messenger;
  kivo::host::MainHostWindow window;
  kivo::host::registerGeneratedPlugins(messenger);
  // The desktop-audio plug-in (capture, encoder, frame stream) lives until the window closes
  // and the event loop returns.
  std::unique_ptr<kivo::host::DesktopAudioLoopbackPlugin> desktopAudio;
  // The voice-activity detector that trimming asks is a child of the messenger and goes with it.
  kivo::runPlatformRegistrations(
      {{QString::fromLatin1(kivo::host::DesktopAudioLoopbackPlugin::kPluginKey),
        [&] {
          desktopAudio = kivo::host::DesktopAudioLoopbackPlugin::registerWith(
              messenger, kivo::host::DesktopAudioFrameStream::shared());
        }},
       {QString::fromLatin1(kivo::host::VoiceActivityPlugin::kPluginKey),
        [&] { kivo::host::VoiceActivityPlugin::registerWith(messenger); }}});
  kivo::kivoAppMain(window, messenger);

  if (parser.isSet(exitAfter)) {
    const QString shotPath = parser.value(screenshot);
    QTimer::singleShot(parser.value(exitAfter).toInt(), &window, [&window, shotPath] {
      if (!shotPath.isEmpty()) window.grab().save(shotPath, "PNG");
      window.close();
    });
  }
  return app.exec();
}
