// A stand-in for the desktop's own services on a private session bus, for tests: the
// notification server (org.freedesktop.Notifications) and the desktop portal's settings
// (org.freedesktop.portal.Settings, the appearance colour scheme).
//
// Every notification it receives is printed on standard output as one JSON line. Lines on
// standard input drive it:
//   color-scheme N       the colour scheme becomes N (0 none, 1 dark, 2 light); SettingChanged
//   invoke ID ACTION     the user picked ACTION of notification ID; ActionInvoked
// It prints "ready" once both names are owned.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <unistd.h>
#include <cstdio>
#include <iostream>

namespace {

void printLine(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

class Notifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  using QObject::QObject;

public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expireTimeout) {
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    QJsonObject hintsJson;
    for (auto it = hints.begin(); it != hints.end(); ++it) {
      const QVariant& v = it.value();
      switch (v.metaType().id()) {
        case QMetaType::UChar:  // "urgency" is a byte
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
          hintsJson.insert(it.key(), v.toLongLong());
          break;
        default:
          hintsJson.insert(it.key(), QJsonValue::fromVariant(v));
      }
    }
    printLine(QJsonDocument(QJsonObject{{"id", static_cast<qint64>(id)},
                                        {"app_name", appName},
                                        {"app_icon", appIcon},
                                        {"summary", summary},
                                        {"body", body},
                                        {"actions", QJsonArray::fromStringList(actions)},
                                        {"hints", hintsJson},
                                        {"expire_timeout", expireTimeout}})
                  .toJson(QJsonDocument::Compact));
    return id;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("kivo-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("desktop-services-standin");
  }
  void CloseNotification(uint) {}

signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);

private:
  uint m_lastId = 0;
};

class PortalSettings final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
  using QObject::QObject;
  uint colorScheme = 0;

public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
      // The portal answers a variant holding the value's variant.
      return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return QDBusVariant(QVariant(0u));
  }

signals:
  void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qRegisterMetaType<QDBusVariant>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::cerr << "no session bus: " << bus.lastError().message().toStdString() << "\n";
    return 1;
  }
  Notifications notifications;
  PortalSettings settings;
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::cerr << "cannot own the names: " << bus.lastError().message().toStdString() << "\n";
    return 1;
  }

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  auto handle = [&](const QByteArray& line) {
    const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 2 && words[0] == QLatin1String("color-scheme")) {
      settings.colorScheme = words[1].toUInt();
      emit settings.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("color-scheme"),
                                   QDBusVariant(settings.colorScheme));
      printLine("color-scheme " + words[1].toUtf8());
    } else if (words.size() == 3 && words[0] == QLatin1String("invoke")) {
      emit notifications.ActionInvoked(words[1].toUInt(), words[2]);
      printLine("invoked " + words[1].toUtf8());
    }
  };
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      app.quit();  // the test closed our input: it is done with us
      return;
    }
    pending.append(buffer, got);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      handle(pending.left(end));
      pending.remove(0, end + 1);
    }
  });
  printLine("ready");
  return app.exec();
}

#include "desktop_services_standin.moc"
