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
#include <algorithm>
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

// An activation token as launchers make them: a short word of letters, digits and a few
// marks. Anything else is not a token (and never reaches the environment).
bool isActivationToken(const QByteArray& token) {
  if (token.isEmpty() || token.size() > SingleInstance::kMaxActivationTokenBytes) return false;
  return std::all_of(token.cbegin(), token.cend(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("._:+/=-", c) != nullptr;
  });
}

// The request read so far, if it can still become "show\n" or "show TOKEN\n".
bool couldBeShowRequest(const QByteArray& got) {
  const QByteArray bare("show\n");
  if (bare.startsWith(got) || got == bare) return true;
  if (!got.startsWith("show ")) return false;
  QByteArray token = got.mid(5);
  if (token.endsWith('\n')) token.chop(1);
  if (token.contains('\n')) return false;
  return token.isEmpty() ? !got.endsWith('\n') : isActivationToken(token);
}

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
  const QByteArray token = takeActivationToken();
  socket.write(token.isEmpty() ? QByteArray(kShowRequest) : "show " + token + "\n");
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

QByteArray SingleInstance::takeActivationToken() {
  const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
  qunsetenv("XDG_ACTIVATION_TOKEN");
  return isActivationToken(token) ? token : QByteArray();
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
      // "show\n" or "show TOKEN\n", read no further than the longest such request: anything
      // longer or different ends the connection.
      constexpr qsizetype kLongest = 5 + kMaxActivationTokenBytes + 1;
      QByteArray got = peer->property("kivo_request").toByteArray();
      got += peer->read(kLongest - got.size() + 1);
      if (got.size() > kLongest || !couldBeShowRequest(got)) {
        peer->abort();
        return;
      }
      peer->setProperty("kivo_request", got);
      if (got.endsWith('\n')) {
        const QByteArray token = got.size() > 5 ? got.mid(5, got.size() - 6) : QByteArray();
        peer->write(kShownReply);
        peer->disconnectFromServer();
        emit showRequested(QString::fromLatin1(token));
      }
    });
  }
}

}  // namespace kivo::host
