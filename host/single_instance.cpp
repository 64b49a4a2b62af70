#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace kivo::host {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 3000;
constexpr int kLockTimeoutMs = 5000;
// A peer that has not sent its request by then is dropped.
constexpr int kRequestDeadlineMs = 2000;
constexpr int kMaxPendingConnections = 4;
constexpr qsizetype kMaxSocketPathBytes = 107;

}  // namespace

QString SingleInstance::socketPathFor(const QString& runtimeDir, const QString& dataDir) {
  const QString canonical = QFileInfo(dataDir).absoluteFilePath();
  const QByteArray digest =
      QCryptographicHash::hash(QDir::cleanPath(canonical).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return runtimeDir + QStringLiteral("/kivo-ai/instance-") + QString::fromLatin1(digest);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();  // removes the socket file
}

bool SingleInstance::preparePrivateDir() {
  const QByteArray dir = QFileInfo(m_socketPath).absolutePath().toLocal8Bit();
  if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
    m_error = QStringLiteral("cannot create %1: %2")
                  .arg(QString::fromLocal8Bit(dir), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // Only a real folder of ours that nobody else can enter: a symlink, another owner or a
  // wider mode means someone else could plant or read the socket.
  struct stat st {};
  if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    m_error =
        QStringLiteral("%1 is not a private folder of this user").arg(QString::fromLocal8Bit(dir));
    return false;
  }
  return true;
}

bool SingleInstance::askRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(m_socketPath);
  // Refused (a socket file nobody listens on) or absent: no instance runs.
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  // Someone listens: it owns the window even if it is too busy to answer right now, and
  // taking its socket over would open a second window on its database.
  socket.write(kShowRequest);
  QByteArray reply;
  if (socket.waitForBytesWritten(kReplyTimeoutMs)) {
    while (reply.size() < static_cast<qsizetype>(std::strlen(kShownReply)) &&
           socket.waitForReadyRead(kReplyTimeoutMs)) {
      reply += socket.readAll();
    }
  }
  if (reply != kShownReply) m_error = QStringLiteral("the running instance did not answer");
  return true;
}

SingleInstance::Role SingleInstance::claim() {
  // A local socket's address holds 107 bytes of path.
  if (QFile::encodeName(m_socketPath).size() > kMaxSocketPathBytes) {
    m_error = QStringLiteral("the runtime folder is too deep for a socket: %1").arg(m_socketPath);
    return Role::Unavailable;
  }
  if (!preparePrivateDir()) return Role::Unavailable;
  // Two starts at the same moment: the lock lets one of them listen before the other looks.
  QLockFile lock(m_socketPath + QStringLiteral(".lock"));
  lock.setStaleLockTime(kLockTimeoutMs * 2);
  if (!lock.tryLock(kLockTimeoutMs)) {
    m_error = QStringLiteral("another start holds %1").arg(lock.fileName());
    return Role::Unavailable;
  }
  if (askRunningInstance()) return Role::Secondary;

  // Nobody answers: a socket file left is from a process that ended without closing it.
  QLocalServer::removeServer(m_socketPath);
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  m_server->setMaxPendingConnections(kMaxPendingConnections);
  if (!m_server->listen(m_socketPath)) {
    m_error = m_server->errorString();
    delete m_server;
    m_server = nullptr;
    return Role::Unavailable;
  }
  ::chmod(QFile::encodeName(m_socketPath).constData(), 0600);
  connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
  return Role::Primary;
}

void SingleInstance::onNewConnection() {
  while (QLocalSocket* peer = m_server->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(kRequestDeadlineMs, peer, [peer] { peer->abort(); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      const QByteArray expected(kShowRequest);
      // Read no more than the request: anything longer or different ends the connection.
      QByteArray got = peer->property("kivo_request").toByteArray();
      got += peer->read(expected.size() - got.size() + 1);
      if (!expected.startsWith(got) || got.size() > expected.size()) {
        peer->abort();
        return;
      }
      peer->setProperty("kivo_request", got);
      if (got == expected) {
        peer->write(kShownReply);
        peer->disconnectFromServer();
        emit showRequested();
      }
    });
  }
}

}  // namespace kivo::host
