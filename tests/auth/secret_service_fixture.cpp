/*
 * Runs a private D-Bus session bus with gnome-keyring's Secret Service on it, so that tests need
 * not use the desktop session's keyring. start() launches the bus, waits for its socket, starts
 * the keyring daemon with a password on standard input, then polls the bus until the service name
 * has an owner. Sockets, keyring files and logs sit under m_root, from which the services and
 * their clients derive the same bus address. Clients should connect only after start() has
 * returned true. The waits block the calling thread and need no event loop.
 */
#include "secret_service_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace kivo::test {

namespace {

// Limits each wait in start() separately, so a slow start can take several times this long in
// total.
constexpr int kStartTimeoutMs = 15000;
const QByteArray kKeyringPassword = "kivo-test-keyring";

}  // namespace

// Under /tmp rather than the build tree: a unix socket path has a small length limit.
SecretServiceFixture::SecretServiceFixture() : m_root(QStringLiteral("/tmp/kivo-secrets-XXXXXX")) {
  // These must exist before start(): the bus creates its socket in run, and QProcess opens the log
  // files in logs without creating the folder.
  for (const char* sub : {"home", "data", "run", "logs"}) {
    QDir(m_root.path()).mkpath(QString::fromLatin1(sub));
  }
  // The XDG specification requires the runtime directory to be accessible by its owner alone (mode
  // 0700).
  QFile::setPermissions(m_root.path() + QStringLiteral("/run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The keyring daemon is a client of the bus, so it is stopped while the bus is still up.
SecretServiceFixture::~SecretServiceFixture() {
  stop(m_keyring);
  stop(m_bus);
}

// Asks the process to terminate, and kills it if it is still running after 5 seconds. The second
// wait collects the killed process before its QProcess is deleted. A null pointer is accepted,
// which covers a start() that failed early.
void SecretServiceFixture::stop(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  process.reset();
}

QString SecretServiceFixture::busAddress() const {
  // start() waits for a file at this same path, so the two must change together.
  return QStringLiteral("unix:path=") + m_root.path() + QStringLiteral("/run/bus");
}

QProcessEnvironment SecretServiceFixture::serviceEnvironment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The keyring files, the daemon's control socket and anything the bus activates stay here.
  env.insert(QStringLiteral("HOME"), m_root.path() + QStringLiteral("/home"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.path() + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.path() + QStringLiteral("/run"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
  return env;
}

// For client processes: only the bus address is replaced, so they keep the real HOME and XDG
// folders, unlike the services.
QProcessEnvironment SecretServiceFixture::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
  return env;
}

// Changes the environment of the whole process and does not restore it. A session-bus connection
// that is already open stays on its old bus, so this has to come before the first one.
void SecretServiceFixture::useInThisProcess() const {
  qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress().toUtf8());
}

QString SecretServiceFixture::logTail() const {
  QString out;
  for (const char* name : {"dbus.log", "keyring.log"}) {
    QFile file(m_root.path() + QStringLiteral("/logs/") + QString::fromLatin1(name));
    if (file.open(QIODevice::ReadOnly)) {
      // Keeps at most the last 1500 bytes of each log, which bounds the failure message; a log
      // that cannot be opened is left out.
      out += QStringLiteral("\n--- %1:\n").arg(QString::fromLatin1(name)) +
             QString::fromLocal8Bit(file.readAll().right(1500));
    }
  }
  return out;
}

// Asks the bus itself whether the name has an owner. This query does not activate the service, as
// a message sent to the name could. The answer or error text is kept in m_lastAnswer for the
// timeout message in start().
bool SecretServiceFixture::secretServiceOwned() {
  QProcess ask;
  ask.setProcessEnvironment(serviceEnvironment());
  ask.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
             QStringLiteral("string:org.freedesktop.secrets")});
  if (!ask.waitForFinished(5000)) {
    ask.kill();
    ask.waitForFinished(1000);
    m_lastAnswer = QStringLiteral("dbus-send did not answer");
    return false;
  }
  const QByteArray reply = ask.readAllStandardOutput();
  m_lastAnswer = QString::fromLocal8Bit(reply + ask.readAllStandardError()).trimmed();
  return reply.contains("boolean true");
}

// On failure, returns false and, if error is not null, fills it with the reason and the log tails.
// Processes already launched are left for the destructor to stop.
bool SecretServiceFixture::start(QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why + logTail();
    return false;
  };
  if (!m_root.isValid()) return fail(QStringLiteral("no scratch folder under /tmp"));
  for (const char* program : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      return fail(QStringLiteral("%1 is not installed (scripts/setup installs it)")
                      .arg(QString::fromLatin1(program)));
    }
  }
  const QString logs = m_root.path() + QStringLiteral("/logs/");

  m_bus = std::make_unique<QProcess>();
  m_bus->setProcessEnvironment(serviceEnvironment());
  m_bus->setStandardOutputFile(logs + QStringLiteral("dbus.log"), QIODevice::Append);
  m_bus->setStandardErrorFile(logs + QStringLiteral("dbus.log"), QIODevice::Append);
  // With --nofork the daemon stays the direct child that QProcess tracks; if it forked into the
  // background, stop() could not reach it.
  m_bus->start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--address=") + busAddress(),
                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
  if (!m_bus->waitForStarted(kStartTimeoutMs)) {
    return fail(QStringLiteral("dbus-daemon did not start: ") + m_bus->errorString());
  }
  const QString socket = m_root.path() + QStringLiteral("/run/bus");
  // A started process is not yet a listening one; the socket file shows that the bus has bound its
  // address.
  const QDeadlineTimer busDeadline(kStartTimeoutMs);
  while (!QFileInfo::exists(socket) && !busDeadline.hasExpired()) QThread::msleep(20);
  if (!QFileInfo::exists(socket)) return fail(QStringLiteral("dbus-daemon made no socket"));

  // --unlock reads the password of the login keyring from standard input and creates that
  // keyring when there is none yet, so the store answers without a prompt.
  m_keyring = std::make_unique<QProcess>();
  m_keyring->setProcessEnvironment(serviceEnvironment());
  m_keyring->setStandardOutputFile(logs + QStringLiteral("keyring.log"), QIODevice::Append);
  m_keyring->setStandardErrorFile(logs + QStringLiteral("keyring.log"), QIODevice::Append);
  m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
  if (!m_keyring->waitForStarted(kStartTimeoutMs)) {
    return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring->errorString());
  }
  m_keyring->write(kKeyringPassword);
  // Nothing spins an event loop here: hand the bytes over now, then the end of input.
  m_keyring->waitForBytesWritten(kStartTimeoutMs);
  m_keyring->closeWriteChannel();

  const QDeadlineTimer deadline(kStartTimeoutMs);
  // The deadline is checked only between probes. One unanswered dbus-send can take about 6 seconds
  // (5 to wait, 1 after the kill), so the loop may overrun by that much.
  while (!deadline.hasExpired()) {
    if (m_keyring->state() == QProcess::NotRunning) {
      return fail(QStringLiteral("gnome-keyring-daemon exited at start"));
    }
    if (secretServiceOwned()) return true;
    QThread::msleep(100);
  }
  return fail(QStringLiteral("the Secret Service never appeared on the private bus (last "
                             "answer: %1)")
                  .arg(m_lastAnswer));
}

}  // namespace kivo::test
