#include "private_desktop_session.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>
#include <csignal>

namespace kivo::test {

namespace {
constexpr int kStartTimeoutMs = 15000;

// A test that crashes or is killed by its time-out takes its bus and services with it.
void endWithParent(QProcess& process) {
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

}  // namespace

PrivateDesktopSession::PrivateDesktopSession()
    : m_root(QDir::tempPath() + QStringLiteral("/kivo-desktop-XXXXXX")) {}

PrivateDesktopSession::~PrivateDesktopSession() {
  for (std::unique_ptr<QProcess>* process : {&m_services, &m_bus}) {
    if (!*process || (*process)->state() == QProcess::NotRunning) continue;
    (*process)->terminate();
    if (!(*process)->waitForFinished(5000)) {
      (*process)->kill();
      (*process)->waitForFinished(5000);
    }
  }
}

QString PrivateDesktopSession::busAddress() const {
  return QStringLiteral("unix:path=") + m_root.path() + QStringLiteral("/bus");
}

bool PrivateDesktopSession::start(QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!m_root.isValid()) return fail(QStringLiteral("no scratch folder"));
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    return fail(QStringLiteral("dbus-daemon is not installed (scripts/setup installs it)"));
  }
  m_bus = std::make_unique<QProcess>();
  m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  endWithParent(*m_bus);
  m_bus->start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--address=") + busAddress(),
                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
  if (!m_bus->waitForStarted(kStartTimeoutMs))
    return fail(QStringLiteral("dbus-daemon did not start"));
  const QDeadlineTimer busDeadline(kStartTimeoutMs);
  while (!QFileInfo::exists(m_root.path() + QStringLiteral("/bus")) && !busDeadline.hasExpired()) {
    QThread::msleep(20);
  }
  if (busDeadline.hasExpired()) return fail(QStringLiteral("dbus-daemon made no socket"));

  m_services = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
  m_services->setProcessEnvironment(env);
  m_services->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  endWithParent(*m_services);
  QObject::connect(m_services.get(), &QProcess::readyReadStandardOutput, m_services.get(),
                   [this] { readOutput(); });
  m_services->start(QStringLiteral(KIVO_DESKTOP_SERVICES_STANDIN), {});
  if (!m_services->waitForStarted(kStartTimeoutMs))
    return fail(QStringLiteral("the stand-in did not start"));
  const QDeadlineTimer deadline(kStartTimeoutMs);
  while (!m_ready && m_services->state() == QProcess::Running && !deadline.hasExpired()) {
    m_services->waitForReadyRead(100);
    readOutput();
  }
  return m_ready ? true : fail(QStringLiteral("the stand-in did not take its names on the bus"));
}

void PrivateDesktopSession::readOutput() {
  m_pending += m_services->readAllStandardOutput();
  qsizetype end;
  while ((end = m_pending.indexOf('\n')) >= 0) {
    const QByteArray line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    if (line == "ready") {
      m_ready = true;
    } else if (line.startsWith('{')) {
      m_notifications << QJsonDocument::fromJson(line).object();
    }
  }
}

void PrivateDesktopSession::send(const QByteArray& line) {
  m_services->write(line + '\n');
  m_services->waitForBytesWritten(kStartTimeoutMs);
}

void PrivateDesktopSession::setColorScheme(int scheme) {
  send("color-scheme " + QByteArray::number(scheme));
}

void PrivateDesktopSession::invokeAction(uint id, const QString& action) {
  send("invoke " + QByteArray::number(id) + ' ' + action.toUtf8());
}

QList<QJsonObject> PrivateDesktopSession::notifications() {
  readOutput();
  return m_notifications;
}

}  // namespace kivo::test
