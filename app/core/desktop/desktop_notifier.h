#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

namespace kivo {

// Sends desktop notifications (org.freedesktop.Notifications on the session bus) under the
// app's name and icon. A session without a notification server shows nothing and the app
// goes on; clicking one of ours reports activated().
class DesktopNotifier final : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kAppName = "Kivo AI";
  static constexpr const char* kDesktopEntry = "ai.kivo.KivoAI";
  // The action the server runs when the notification itself is clicked.
  static constexpr const char* kDefaultAction = "default";

  enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

  explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

  void notify(const QString& summary, const QString& body, Urgency urgency = Urgency::Normal,
              const QString& category = {});

signals:
  // The user clicked a notification this notifier sent.
  void activated();
  // The server took the notification with this id (for tests and logs).
  void delivered(uint id);

private slots:
  void onActionInvoked(uint id, const QString& actionKey);

private:
  QDBusConnection m_bus;
  QSet<uint> m_sent;
};

}  // namespace kivo
