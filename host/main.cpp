#include "core/branding/kivo_app_icon.h"
#include "core/channels/binary_messenger.h"
#include "core/desktop/desktop_notifier.h"
#include "core/desktop/desktop_providers.h"
#include "core/errors/kivo_error.h"
#include "core/network/api_base_url.h"
#include "core/paths/app_paths.h"
#include "desktop_audio/desktop_audio_frame_stream.h"
#include "desktop_audio/desktop_audio_loopback_plugin.h"
#include "generated_plugin_registrant.h"
#include "kivo_app.h"
#include "kivo_version.h"
#include "main_host_window.h"
#include "single_instance.h"
#include "voice_activity/voice_activity_plugin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

struct HostOptions {
  QCommandLineOption exitAfter{
      QStringLiteral("exit-after"),
      QStringLiteral("Close the window after MS milliseconds (start-up checks)."),
      QStringLiteral("MS")};
  QCommandLineOption screenshot{
      QStringLiteral("screenshot"),
      QStringLiteral("With --exit-after: save the window as a PNG before closing."),
      QStringLiteral("FILE")};
  // Development builds talk to a local server; release builds keep the compiled-in URL and
  // accept the option only to ignore it.
  QCommandLineOption apiBaseUrl{
      QString::fromLatin1(kivo::kApiBaseUrlOptionName),
      QStringLiteral("Talk to the Kivo server at URL (development builds)."),
      QStringLiteral("URL")};
};

void describeOptions(QCommandLineParser& parser, HostOptions& options) {
  parser.setApplicationDescription(QStringLiteral("Kivo AI desktop client"));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(options.exitAfter);
  parser.addOption(options.screenshot);
  if (!kivo::apiBaseUrlOverrideEnabled()) {
    options.apiBaseUrl.setFlags(QCommandLineOption::HiddenFromHelp);
  }
  parser.addOption(options.apiBaseUrl);
}

void nameApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("kivo-ai"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(kivo::build_version::kVersionText));
}

// --help and --version print text and exit; they need no display, so they are answered
// before the GUI (which aborts without one) starts.
bool asksOnlyForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* flag : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
      if (std::strcmp(argv[i], flag) == 0) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (asksOnlyForText(argc, argv)) {
    QCoreApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    HostOptions options;
    describeOptions(parser, options);
    parser.process(app);  // prints and exits
    return 0;
  }

  QApplication app(argc, argv);
  nameApplication();
  QApplication::setApplicationDisplayName(QStringLiteral("Kivo AI"));
  // Matches the desktop entry, so the shell groups the window under its launcher (Wayland's
  // app id); on X11 the window's class is the application name, as StartupWMClass says.
  QGuiApplication::setDesktopFileName(QStringLiteral("ai.kivo.KivoAI"));
  QApplication::setWindowIcon(kivo::app_icon::windowIcon());
  QApplication::setQuitOnLastWindowClosed(true);
  // Pooled threads (hashing, file work) are ended before exit: one still tearing down
  // OpenSSL's per-thread state while OpenSSL's exit handler frees it is a double free.
  struct PoolThreadsJoiner {
    ~PoolThreadsJoiner() { QThreadPool::globalInstance()->waitForDone(); }
  } poolThreadsJoiner;

  QCommandLineParser parser;
  HostOptions options;
  describeOptions(parser, options);
  parser.process(app);
  if (parser.isSet(options.apiBaseUrl)) {
    if (!kivo::apiBaseUrlOverrideEnabled()) {
      std::fputs("kivo-ai: --api-base-url is ignored by this build\n", stderr);
    } else {
      try {
        kivo::setApiBaseUrlOverride(parser.value(options.apiBaseUrl));
      } catch (const kivo::KivoError& e) {
        std::fprintf(stderr, "kivo-ai: %s\n", e.what());
        return 2;
      }
    }
  }

  // One window per data folder: a second start shows the running one's window instead.
  kivo::host::SingleInstance instance(kivo::host::SingleInstance::socketPathFor(
      QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
      kivo::paths::appDataDir()));
  switch (instance.claim()) {
    case kivo::host::SingleInstance::Role::Secondary:
      std::fputs("kivo-ai: already running; its window was brought to the front\n", stderr);
      return 0;
    case kivo::host::SingleInstance::Role::Unavailable:
      std::fprintf(stderr, "kivo-ai: starting without the one-window guard: %s\n",
                   qPrintable(instance.lastError()));
      break;
    case kivo::host::SingleInstance::Role::Primary:
      break;
  }

  // The messenger outlives the window: the app's services may still answer channels while
  // the window tears down.
  kivo::BinaryMessenger messenger;
  kivo::host::MainHostWindow window(nullptr, kivo::host::MainHostWindow::defaultGeometryFile());
  QObject::connect(&instance, &kivo::host::SingleInstance::showRequested, &window,
                   &kivo::host::MainHostWindow::bringToFront);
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
  kivo::ZiveRaBootstrapApp* root = kivo::kivoAppMain(window, messenger);
  // Closing the window over a running recording keeps the program (and the recording) going
  // and says so on the desktop; the notification or another start brings the window back.
  const std::shared_ptr<kivo::DesktopNotifier> notifier =
      root->registry().read(kivo::desktopNotifierProvider);
  QObject::connect(notifier.get(), &kivo::DesktopNotifier::activated, &window,
                   [&window] { window.bringToFront(); });
  window.setCloseGuard(
      [&desktopAudio] {
        return desktopAudio &&
               (desktopAudio->isSystemAudioActive() || desktopAudio->isMicrophoneRunning());
      },
      [notifier] {
        notifier->notify(QString::fromUtf8(kivo::host::MainHostWindow::kStillRecordingSummary),
                         QString::fromUtf8(kivo::host::MainHostWindow::kStillRecordingBody),
                         kivo::DesktopNotifier::Urgency::Critical);
      });

  if (parser.isSet(options.exitAfter)) {
    const QString shotPath = parser.value(options.screenshot);
    QTimer::singleShot(parser.value(options.exitAfter).toInt(), &window, [&window, shotPath] {
      if (!shotPath.isEmpty()) window.grab().save(shotPath, "PNG");
      window.close();
    });
  }
  return app.exec();
}
