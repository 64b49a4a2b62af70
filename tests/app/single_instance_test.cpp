#include "single_instance.h"
#include "core/paths/app_paths.h"
#include "main_host_window.h"
#include "test_support.h"

#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kivo;
using host::SingleInstance;

namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

QProcessEnvironment childEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> m_runtime;

  // A fresh runtime folder per test; the socket of this test's data folder lives in it. It
  // is under /tmp, as short as a real /run/user/UID: a socket's path has room for 107 bytes,
  // which a folder deep in a build tree may already take.
  QString freshSocketPath() {
    m_runtime = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kivo-rt-XXXXXX"));
    const QString runtime = m_runtime->path();
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    return SingleInstance::socketPathFor(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), paths::appDataDir());
  }

private slots:
  void socketPathDependsOnTheDataFolder() {
    const QString a = SingleInstance::socketPathFor(QStringLiteral("/run/user/7"),
                                                    QStringLiteral("/home/a/.local/share/kivo-ai"));
    QVERIFY(a.startsWith(QStringLiteral("/run/user/7/kivo-ai/instance-")));
    QCOMPARE(a, SingleInstance::socketPathFor(QStringLiteral("/run/user/7"),
                                              QStringLiteral("/home/a/.local/share/kivo-ai/")));
    QVERIFY(a != SingleInstance::socketPathFor(QStringLiteral("/run/user/7"),
                                               QStringLiteral("/tmp/other/kivo-ai")));
  }

  // A real second start of kivo-ai: it finds this process's instance, asks it for the window
  // and exits without opening one; the window comes to the front.
  void secondStartBringsTheWindowToTheFront() {
    SingleInstance instance(freshSocketPath());
    QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
    host::MainHostWindow window;
    QObject::connect(&instance, &SingleInstance::showRequested, &window,
                     &host::MainHostWindow::bringToFront);
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());

    QSignalSpy requests(&instance, &SingleInstance::showRequested);
    QProcess second;
    QProcessEnvironment env = childEnvironment();
    // The token a launcher gives the start it makes reaches the window being raised.
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("launch-4711_kivo"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(KIVO_AI_PATH), {});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.readAllStandardError().contains("already running"),
             "the second start did not hand over");

    QTRY_VERIFY(window.isVisible() && !window.isMinimized());
    QTRY_VERIFY(window.isActiveWindow());
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().first().toString(), QStringLiteral("launch-4711_kivo"));
  }

  // Two real processes: the second start leaves the first running; once the first has closed,
  // a new start owns the window again.
  void twoProgramsOneWindow() {
    const QString socket = freshSocketPath();
    QProcess first;
    first.setProcessEnvironment(childEnvironment());
    first.start(QStringLiteral(KIVO_AI_PATH),
                {QStringLiteral("--exit-after"), QStringLiteral("6000")});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);

    QProcess second;
    second.setProcessEnvironment(childEnvironment());
    second.start(QStringLiteral(KIVO_AI_PATH),
                 {QStringLiteral("--exit-after"), QStringLiteral("6000")});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("already running"));
    QCOMPARE(first.state(), QProcess::Running);

    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));  // closed with the window
    SingleInstance next(socket);
    QCOMPARE(next.claim(), SingleInstance::Role::Primary);
  }

  void socketIsPrivateToTheUser() {
    const QString path = freshSocketPath();
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
  }

  void onlyTheShowRequestIsUnderstood_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("shown");
    QTest::newRow("show") << QByteArray("show\n") << true;
    QTest::newRow("in pieces") << QByteArray("sh") + QByteArray("ow\n") << true;
    QTest::newRow("unfinished") << QByteArray("show") << false;
    QTest::newRow("another word") << QByteArray("open /etc/passwd\n") << false;
    QTest::newRow("show and more") << QByteArray("show\nrm -rf ~\n") << false;
    QTest::newRow("no newline but longer") << QByteArray("showme") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("with a token") << QByteArray("show abc-12_3.x:y+z/w=\n") << true;
    QTest::newRow("token in pieces") << QByteArray("show ab") + QByteArray("c\n") << true;
    QTest::newRow("empty token") << QByteArray("show \n") << false;
    QTest::newRow("token with a space") << QByteArray("show a b\n") << false;
    QTest::newRow("token with a quote") << QByteArray("show a'b\n") << false;
    QTest::newRow("token too long")
        << "show " + QByteArray(SingleInstance::kMaxActivationTokenBytes + 1, 'a') + "\n"
        << false;
    QTest::newRow("longest token")
        << "show " + QByteArray(SingleInstance::kMaxActivationTokenBytes, 'a') + "\n"
        << true;
    QTest::newRow("token then more") << QByteArray("show abc\nshow\n") << false;
  }
  void onlyTheShowRequestIsUnderstood() {
    QFETCH(QByteArray, sent);
    QFETCH(bool, shown);
    SingleInstance instance(freshSocketPath());
    QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
    QSignalSpy requests(&instance, &SingleInstance::showRequested);

    QLocalSocket peer;
    peer.connectToServer(instance.socketPath());
    QVERIFY(peer.waitForConnected(5000));
    peer.write(sent);
    peer.flush();
    // The server answers "ok" to the request and nothing else; it hangs up either way (an
    // unfinished request after its deadline).
    QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(peer.readAll() == SingleInstance::kShownReply, shown);
    QCOMPARE(requests.size(), shown ? 1 : 0);
    if (shown) {
      // The token the start brought, word for word; none for a bare request.
      const QByteArray token = sent.size() > 5 ? sent.mid(5).chopped(1) : QByteArray();
      QCOMPARE(requests.first().first().toString(), QString::fromLatin1(token));
    }
  }

  // A socket file left by a process that died: nobody listens, so the next start takes over.
  void leftoverSocketIsTakenOver() {
    const QString path = freshSocketPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(addr.sun_path, encoded.constData(), encoded.size());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));

    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
  }

  // A primary whose event loop is busy still owns the window: the second start does not take
  // its socket, and the request is served when the primary gets to it.
  void busyInstanceIsNotTakenOver() {
    const QString path = freshSocketPath();
    SingleInstance primary(path);
    QCOMPARE(primary.claim(), SingleInstance::Role::Primary);
    QSignalSpy requests(&primary, &SingleInstance::showRequested);
    SingleInstance second(path);  // same thread: the primary cannot answer while it waits
    QCOMPARE(second.claim(), SingleInstance::Role::Secondary);
    QTRY_COMPARE(requests.size(), 1);
  }

  // A runtime folder too deep for a socket's address: the app runs without the guard and
  // says why, instead of failing somewhere inside the socket calls.
  void tooDeepARuntimeFolderIsReported() {
    const QString deep = test::freshScratchDir(QString(120, QLatin1Char('d')));
    SingleInstance instance(SingleInstance::socketPathFor(deep, paths::appDataDir()));
    QCOMPARE(instance.claim(), SingleInstance::Role::Unavailable);
    QVERIFY(instance.lastError().contains(QStringLiteral("too deep")));
  }

  // The socket's folder must be the user's alone; otherwise no socket is made there.
  void foldersOthersCouldUseAreRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("group and others may enter") << QStringLiteral("wide");
    QTest::newRow("a symlink to another folder") << QStringLiteral("symlink");
  }
  void foldersOthersCouldUseAreRefused() {
    QFETCH(QString, kind);
    const QString path = freshSocketPath();
    const QString dir = QFileInfo(path).absolutePath();
    if (kind == QLatin1String("wide")) {
      QVERIFY(QDir().mkpath(dir));
      ::chmod(QFile::encodeName(dir).constData(), 0755);
    } else {
      const QString elsewhere = m_runtime->path() + QStringLiteral("/elsewhere");
      QVERIFY(QDir().mkpath(elsewhere));
      ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
      QVERIFY(QFile::link(elsewhere, dir));
    }
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Role::Unavailable);
    QVERIFY(instance.lastError().contains(QStringLiteral("not a private folder")));
    QVERIFY(!QFileInfo::exists(path));
  }
};

KIVO_TEST_MAIN_GUI(SingleInstanceTest)
#include "single_instance_test.moc"
