#include "core/desktop/desktop_notifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotify, "kivo.notify")

namespace kivo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The server's own default expiry.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
  if (m_bus.isConnected()) {
    if (!m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(onActionInvoked(uint, QString)))) {
      qCInfo(lcNotify) << "clicks on notifications will not be seen:"
                       << m_bus.lastError().message();
    }
  }
}

void DesktopNotifier::notify(const QString& summary, const QString& body, Urgency urgency,
                             const QString& category) {
  if (!m_bus.isConnected()) {
    qCInfo(lcNotify).noquote() << "no session bus; not shown:" << summary;
    return;
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
  if (!category.isEmpty()) hints.insert(QStringLiteral("category"), category);

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << QString::fromLatin1(kAppName) << 0u << QString::fromLatin1(kDesktopEntry) << summary
       << body << QStringList{QString::fromLatin1(kDefaultAction), QStringLiteral("Buka")} << hints
       << kServerDefaultTimeout;
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              qCInfo(lcNotify).noquote()
                  << "notification not shown:" << summary << "-" << reply.error().message();
              return;
            }
            m_sent.insert(reply.value());
            emit delivered(reply.value());
          });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
  if (!m_sent.contains(id)) return;  // another app's notification
  Q_UNUSED(actionKey);
  emit activated();
}

}  // namespace kivo
