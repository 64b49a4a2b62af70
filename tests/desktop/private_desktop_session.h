#pragma once

// A private desktop session for one test: its own D-Bus session bus (dbus-daemon) with the
// desktop-services stand-in on it (notification server and portal settings). Nothing of the
// developer's session is touched; both processes stop with the fixture.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kivo::test {

class PrivateDesktopSession final {
public:
  PrivateDesktopSession();
  ~PrivateDesktopSession();
  PrivateDesktopSession(const PrivateDesktopSession&) = delete;
  PrivateDesktopSession& operator=(const PrivateDesktopSession&) = delete;

  // Starts the bus and the stand-in and waits until it owns its names. False (with `error`
  // saying why) when it cannot.
  bool start(QString* error);

  [[nodiscard]] QString busAddress() const;

  // The stand-in's portal now prefers this colour scheme (0 none, 1 dark, 2 light) and says so.
  void setColorScheme(int scheme);
  // The user picks `action` of the notification `id`.
  void invokeAction(uint id, const QString& action);

  // The notifications the server has received so far (read from the stand-in's output).
  [[nodiscard]] QList<QJsonObject> notifications();

private:
  void send(const QByteArray& line);
  void readOutput();

  QTemporaryDir m_root;
  std::unique_ptr<QProcess> m_bus;
  std::unique_ptr<QProcess> m_services;
  QByteArray m_pending;
  QList<QJsonObject> m_notifications;
  bool m_ready = false;
};

}  // namespace kivo::test
