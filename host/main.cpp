#include "core/channels/binary_messenger.h"
#include "generated_plugin_registrant.h"
#include "kivo_app.h"
#include "main_host_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kivo-ai"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kivo AI"));
  QApplication::setQuitOnLastWindowClosed(true);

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
  parser.process(app);

  // The messenger outlives the window: the app's services may still answer channels while
  // the window tears down.
  kivo::BinaryMessenger messenger;
  kivo::host::MainHostWindow window;
  kivo::host::registerGeneratedPlugins(messenger);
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
