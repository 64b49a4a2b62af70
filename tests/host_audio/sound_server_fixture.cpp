#include "sound_server_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivo::test {

namespace {

// Applies to each wait separately: the bus socket, the PipeWire socket, the first answer and the
// default devices each get their own 20 seconds.
constexpr int kServerStartTimeoutMs = 20000;
constexpr int kCommandTimeoutMs = 10000;

// Blocks until the process is gone or the waits run out. The gentle way allows 3 seconds after the
// terminate request, then kills; a kill is given up to 5 seconds more. A process that is not
// running is left alone.
void endProcess(QProcess& process, bool abruptly) {
  if (process.state() == QProcess::NotRunning) return;
  if (abruptly) {
    process.kill();
  } else {
    process.terminate();
    if (process.waitForFinished(3000)) return;
    process.kill();
  }
  process.waitForFinished(5000);
}

// Returns false so that a bool method can report and leave in one statement. A null error pointer
// is allowed and drops the text.
bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// PipeWire has to be asked for by name, in upper or lower case; an unset variable or another value
// selects PulseAudio.
SoundServerFixture::Kind SoundServerFixture::kindFromEnvironment() {
  return qEnvironmentVariable("KIVO_TEST_SOUND_SERVER")
                     .compare(QLatin1String("pipewire"), Qt::CaseInsensitive) == 0
             ? Kind::pipeWire
             : Kind::pulseAudio;
}

QString SoundServerFixture::kindName(Kind kind) {
  return kind == Kind::pipeWire ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio");
}

// Only prepares folders; no process starts here. A scratch folder that could not be made is
// reported later by start(), since a constructor has no error result.
SoundServerFixture::SoundServerFixture(Kind kind)
    : m_kind(kind), m_root(QStringLiteral("/tmp/kivo-snd-XXXXXX")) {
  m_runtimeDir = m_root.path() + QStringLiteral("/run");
  for (const char* sub : {"run", "bin", "logs", "home", "config", "state"}) {
    QDir(m_root.path()).mkpath(QString::fromLatin1(sub));
  }
  // libpulse and the servers refuse a runtime dir that others may enter.
  QFile::setPermissions(m_runtimeDir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Players go first and gently, while the server they are connected to is still up. killServer()
// would otherwise cut their streams.
SoundServerFixture::~SoundServerFixture() {
  for (auto& player : m_players) endProcess(*player, false);
  killServer();
}

// Both kinds use this path, because pipewire-pulse offers the same native socket under the runtime
// folder as PulseAudio does. The rest of the fixture can therefore ignore which one is running.
QString SoundServerFixture::serverAddress() const {
  return QStringLiteral("unix:") + m_runtimeDir + QStringLiteral("/pulse/native");
}

// Starts from the environment of the test process, so PATH and the like survive, and then
// overrides what could lead to the user's own sound server. Servers, players and pactl must all
// use it, or they would not meet at the same socket.
QProcessEnvironment SoundServerFixture::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
  env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
  // Cookies, WirePlumber's remembered routes and the like stay private to this server.
  env.insert(QStringLiteral("HOME"), m_root.path() + QStringLiteral("/home"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.path() + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_STATE_HOME"), m_root.path() + QStringLiteral("/state"));
  // An inherited value would name a cookie file outside the private home folder.
  env.remove(QStringLiteral("PULSE_COOKIE"));
  // PipeWire gets the bus that startPipeWire() launches. PulseAudio is started without one, so the
  // address of the desktop session's bus must not leak in.
  if (m_kind == Kind::pipeWire) {
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_runtimeDir + QStringLiteral("/bus"));
  } else {
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  }
  return env;
}

// Collects all missing names before failing, so that one message lists everything to install. The
// flag separates this case from a server that is installed but does not come up.
bool SoundServerFixture::requirePrograms(const QStringList& programs, QString* error) {
  QStringList missing;
  for (const QString& program : programs) {
    if (QStandardPaths::findExecutable(program).isEmpty()) missing << program;
  }
  if (missing.isEmpty()) return true;
  m_missingProgram = true;
  return fail(error, QStringLiteral("%1 sound server needs programs that are not installed: %2")
                         .arg(kindName(m_kind), missing.join(QStringLiteral(", "))));
}

// May be called again to replace a server that was killed; the scratch folder and the logs are
// kept, and players are not touched. The flag is reset first, so it describes the latest attempt
// only. If a later step fails, the daemons already launched stay in the list until the next
// start(), killServer() or the destructor.
bool SoundServerFixture::start(QString* error) {
  m_missingProgram = false;
  if (!m_root.isValid()) return fail(error, QStringLiteral("no scratch folder under /tmp"));
  QStringList programs{QStringLiteral("pactl"), QStringLiteral("paplay")};
  if (m_kind == Kind::pipeWire) {
    programs << QStringLiteral("dbus-daemon") << QStringLiteral("pipewire")
             << QStringLiteral("wireplumber") << QStringLiteral("pipewire-pulse");
  } else {
    programs << QStringLiteral("pulseaudio");
  }
  if (!requirePrograms(programs, error)) return false;
  // The order matters: sockets may be deleted only once no server of ours is using them.
  killServer();
  removeStaleSockets();
  // Before any libpulse use in this process, so that its contexts find this server.
  qputenv("XDG_RUNTIME_DIR", m_runtimeDir.toLocal8Bit());
  qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
  const bool started = m_kind == Kind::pipeWire ? startPipeWire(error) : startPulseAudio(error);
  if (!started) return false;
  return configureDevices(error);
}

// A leftover bus or pipewire-0 file would end the waits in startPipeWire() at once, before the new
// daemon listens. On a first start there is nothing to delete, and the failed removals are
// ignored.
void SoundServerFixture::removeStaleSockets() {
  // Only ever called with none of our servers running: what is left is from a killed one.
  for (const char* stale : {"bus", "pulse/native", "pulse/pid", "pipewire-0", "pipewire-0.lock",
                            "pipewire-0-manager", "pipewire-0-manager.lock"}) {
    QFile::remove(m_runtimeDir + QLatin1Char('/') + QString::fromLatin1(stale));
  }
}

// Waits only until the program runs, not until it is ready to serve; callers do that themselves.
// The returned pointer is owned by m_servers and is valid until killServer(). Null means failure,
// and nothing is added to the list then. Logs are opened for appending, so a restart keeps the
// output of the earlier run.
QProcess* SoundServerFixture::launch(const QString& program, const QStringList& arguments,
                                     const QString& logName, QString* error) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(environment());
  process->setWorkingDirectory(m_root.path());
  const QString log = m_root.path() + QStringLiteral("/logs/") + logName;
  process->setStandardOutputFile(log, QIODevice::Append);
  process->setStandardErrorFile(log, QIODevice::Append);
  process->start(program, arguments);
  if (!process->waitForStarted(kCommandTimeoutMs)) {
    fail(error, QStringLiteral("%1 did not start: %2").arg(program, process->errorString()));
    return nullptr;
  }
  // The position in the list is the launch order, which killServer() walks backwards.
  m_servers.push_back(std::move(process));
  return m_servers.back().get();
}

// Gives at most the last 2000 bytes, enough to explain a failed start in an error message. An
// unreadable log gives an empty string, so the original error still gets through.
QString SoundServerFixture::logTail(const QString& logName) const {
  QFile file(m_root.path() + QStringLiteral("/logs/") + logName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = file.readAll();
  return QString::fromLocal8Bit(all.right(2000));
}

// Polls with pactl info, since a running process or an existing socket does not prove that
// requests are answered. The deadline is checked only between tries, and one try may itself take
// up to kCommandTimeoutMs, so the whole wait can exceed 20 seconds.
bool SoundServerFixture::waitForServer(QString* error) {
  const QDeadlineTimer deadline(kServerStartTimeoutMs);
  QString lastError;
  while (!deadline.hasExpired()) {
    for (const auto& server : m_servers) {
      if (server->state() == QProcess::NotRunning) {
        return fail(error, QStringLiteral("%1 exited at start").arg(server->program()));
      }
    }
    QString output;
    // Each failed try replaces lastError, so the final message carries the most recent reason.
    if (pactl({QStringLiteral("info")}, &output, &lastError)) return true;
    QThread::msleep(100);
  }
  return fail(error, QStringLiteral("the sound server never answered: %1").arg(lastError));
}

// The server stays in the foreground so that it remains our child and can be killed. With -n it
// skips its default script and loads just the modules listed, hence no real hardware. It must also
// outlive idle periods without clients. The remapped source comes last because its master, the
// monitor of micsink, has to exist by then.
bool SoundServerFixture::startPulseAudio(QString* error) {
  const QStringList arguments{
      QStringLiteral("--daemonize=no"),
      QStringLiteral("--exit-idle-time=-1"),
      QStringLiteral("-n"),
      QStringLiteral("--disallow-exit"),
      QStringLiteral("--load=module-native-protocol-unix"),
      QStringLiteral("--load=module-null-sink sink_name=speakers"),
      QStringLiteral("--load=module-null-sink sink_name=micsink"),
      QStringLiteral("--load=module-null-sink sink_name=speakers2"),
      QStringLiteral("--load=module-remap-source master=micsink.monitor source_name=virtmic"),
  };
  if (!launch(QStringLiteral("pulseaudio"), arguments, QStringLiteral("pulseaudio.log"), error)) {
    return false;
  }
  if (!waitForServer(error)) {
    // waitForServer() has already set the text, so the log is appended to it.
    if (error) *error += QStringLiteral("\n") + logTail(QStringLiteral("pulseaudio.log"));
    return false;
  }
  return true;
}

// Each layer needs the one before it: the bus, then the PipeWire core, then the session manager
// and the pulse layer as clients of the core. The devices can be loaded only when the pulse layer
// answers, as they are requested through pactl.
bool SoundServerFixture::startPipeWire(QString* error) {
  const QString bus = m_runtimeDir + QStringLiteral("/bus");
  if (!launch(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--address=unix:path=") + bus,
               QStringLiteral("--nofork"), QStringLiteral("--nopidfile")},
              QStringLiteral("dbus.log"), error)) {
    return false;
  }
  // The daemon creates its socket some time after the process has started, and the programs
  // launched next look for the bus at this address.
  const QDeadlineTimer busDeadline(kServerStartTimeoutMs);
  while (!QFileInfo::exists(bus) && !busDeadline.hasExpired()) QThread::msleep(20);
  if (!QFileInfo::exists(bus)) {
    return fail(error, QStringLiteral("dbus-daemon made no socket\n") +
                           logTail(QStringLiteral("dbus.log")));
  }
  if (!launch(QStringLiteral("pipewire"), {}, QStringLiteral("pipewire.log"), error)) return false;
  const QString core = m_runtimeDir + QStringLiteral("/pipewire-0");
  // The two programs launched next connect to this socket, so they must not be started ahead of
  // it.
  const QDeadlineTimer coreDeadline(kServerStartTimeoutMs);
  while (!QFileInfo::exists(core) && !coreDeadline.hasExpired()) QThread::msleep(20);
  if (!launch(QStringLiteral("wireplumber"), {}, QStringLiteral("wireplumber.log"), error) ||
      !launch(QStringLiteral("pipewire-pulse"), {}, QStringLiteral("pipewire-pulse.log"), error)) {
    return false;
  }
  if (!waitForServer(error)) {
    if (error) {
      *error += QStringLiteral("\n") + logTail(QStringLiteral("pipewire.log")) +
                logTail(QStringLiteral("pipewire-pulse.log"));
    }
    return false;
  }
  // The same four devices as in startPulseAudio(), so tests can use the same names with either
  // server. Keep both lists in step.
  const QStringList modules{
      QStringLiteral("module-null-sink sink_name=speakers"),
      QStringLiteral("module-null-sink sink_name=micsink"),
      QStringLiteral("module-null-sink sink_name=speakers2"),
      QStringLiteral("module-remap-source master=micsink.monitor source_name=virtmic"),
  };
  for (const QString& module : modules) {
    QStringList arguments{QStringLiteral("load-module")};
    // Splits "module-null-sink sink_name=speakers" into two separate arguments, as pactl expects.
    // A value containing a space would be torn apart here.
    arguments += module.split(QLatin1Char(' '));
    QString output;
    if (!pactl(arguments, &output, error)) return false;
  }
  return true;
}

// Sets the defaults and then reads them back until both hold in the same round. A recorder or
// player that names no device would otherwise risk opening the wrong one just after start()
// returns.
bool SoundServerFixture::configureDevices(QString* error) {
  QString output;
  if (!pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")}, &output, error) ||
      !pactl({QStringLiteral("set-default-source"), QStringLiteral("virtmic")}, &output, error)) {
    return false;
  }
  // PipeWire applies defaults through its session manager, a moment later.
  const QDeadlineTimer deadline(kServerStartTimeoutMs);
  while (!deadline.hasExpired()) {
    QString sink;
    QString source;
    // pactl ends its answer with a newline, hence the trimming before the comparison.
    if (pactl({QStringLiteral("get-default-sink")}, &sink, error) &&
        pactl({QStringLiteral("get-default-source")}, &source, error) &&
        sink.trimmed() == QLatin1String("speakers") &&
        source.trimmed() == QLatin1String("virtmic")) {
      return true;
    }
    QThread::msleep(50);
  }
  return fail(error, QStringLiteral("the defaults speakers / virtmic never took effect"));
}

// The processes get no chance to clean up, which is why start() calls removeStaleSockets()
// afterwards. Each one is waited for before the next is killed, so the order is real and not just
// the order of the signals.
void SoundServerFixture::killServer() {
  // The pulse layer first, the bus last, like a machine losing its audio stack.
  for (auto it = m_servers.rbegin(); it != m_servers.rend(); ++it) endProcess(**it, true);
  // Destroys the QProcess objects, and with them the pointers that launch() returned.
  m_servers.clear();
}

// Runs one command to its end, in the shared environment so that it reaches this fixture's server.
// Success needs both a normal exit and code 0.
bool SoundServerFixture::pactl(const QStringList& arguments, QString* output, QString* error) {
  QProcess process;
  process.setProcessEnvironment(environment());
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(kCommandTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return fail(error, QStringLiteral("pactl %1 timed out").arg(arguments.join(QLatin1Char(' '))));
  }
  // Filled before the exit code is checked, so a failing command replaces the old content too. The
  // text is raw, including the final newline.
  if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return fail(error, QStringLiteral("pactl %1 failed: %2")
                           .arg(arguments.join(QLatin1Char(' ')),
                                QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
  }
  return true;
}

bool SoundServerFixture::writePcmWav(const QString& path, const std::vector<qint16>& samples,
                                     int rateHz, int channels, QString* error) {
  const auto dataBytes = static_cast<quint32>(samples.size() * 2 * std::size_t(channels));
  QByteArray wav;
  wav.reserve(static_cast<qsizetype>(44 + dataBytes));
  const auto u32 = [&wav](quint32 v) {
    char bytes[4];
    qToLittleEndian(v, bytes);
    wav.append(bytes, 4);
  };
  const auto u16 = [&wav](quint16 v) {
    char bytes[2];
    qToLittleEndian(v, bytes);
    wav.append(bytes, 2);
  };
  wav.append("RIFF");
  u32(36 + dataBytes);
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);  // PCM
  u16(static_cast<quint16>(channels));
  u32(static_cast<quint32>(rateHz));
  u32(static_cast<quint32>(rateHz * channels * 2));
  u16(static_cast<quint16>(channels * 2));
  u16(16);
  wav.append("data");
  u32(dataBytes);
  for (const qint16 sample : samples) {
    for (int c = 0; c < channels; ++c) u16(static_cast<quint16>(sample));
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(wav) != wav.size()) {
    return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  }
  return true;
}

bool SoundServerFixture::writeSineWav(const QString& path, double frequencyHz, double seconds,
                                      QString* error, int rateHz) {
  std::vector<qint16> samples(static_cast<std::size_t>(std::lround(seconds * rateHz)));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rateHz;
    samples[i] = static_cast<qint16>(
        std::lround(16383.0 * std::sin(2.0 * std::numbers::pi * frequencyHz * t)));
  }
  return writePcmWav(path, samples, rateHz, 2, error);
}

// Returns the pid, or 0 if the program did not start. Returning says nothing about the stream,
// which shows up in the server later; sinkInputOf() waits for that. The process stays in m_players
// until stopProcess() or the destructor.
qint64 SoundServerFixture::startPlayer(const QString& program, const QStringList& arguments,
                                       QString* error) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(environment());
  process->setWorkingDirectory(m_root.path());
  const QString log = m_root.path() + QStringLiteral("/logs/players.log");
  process->setStandardOutputFile(log, QIODevice::Append);
  process->setStandardErrorFile(log, QIODevice::Append);
  process->start(program, arguments);
  if (!process->waitForStarted(kCommandTimeoutMs)) {
    fail(error, QStringLiteral("%1 did not start: %2").arg(program, process->errorString()));
    return 0;
  }
  const qint64 pid = process->processId();
  m_players.push_back(std::move(process));
  return pid;
}

// Runs a copy of paplay under the given name, so that the playing process has that binary name.
// The wave goes to the speakers sink, and extraArgs come after the fixed options and before the
// file.
qint64 SoundServerFixture::startMeetingApp(const QString& binaryName, const QString& wavPath,
                                           QString* error, const QStringList& extraArgs) {
  const QString copy = m_root.path() + QStringLiteral("/bin/") + binaryName;
  // One copy per name is made and then reused; QFile::copy refuses to overwrite, so a second copy
  // would fail.
  if (!QFileInfo::exists(copy)) {
    const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    // Copy the real file: a symlink would report the target's name as the binary.
    if (paplay.isEmpty() || !QFile::copy(QFileInfo(paplay).canonicalFilePath(), copy)) {
      fail(error, QStringLiteral("cannot copy paplay to %1").arg(copy));
      return 0;
    }
    QFile::setPermissions(copy,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // pacat picks its mode from its own name; a meeting app's name says nothing, so say it.
  QStringList arguments{QStringLiteral("--playback"), QStringLiteral("--file-format=wav"),
                        QStringLiteral("--device=speakers")};
  arguments += extraArgs;
  arguments << wavPath;
  return startPlayer(copy, arguments, error);
}

// What is played into micsink leaves through its monitor, which virtmic takes as its master. A
// program recording from the default source therefore hears this file as microphone input.
qint64 SoundServerFixture::playVoice(const QString& wavPath, QString* error) {
  return startPlayer(QStringLiteral("paplay"), {QStringLiteral("--device=micsink"), wavPath},
                     error);
}

// Asks the player to end and waits for it, so the call can block for some seconds. An unknown pid
// is ignored.
void SoundServerFixture::stopProcess(qint64 pid) {
  for (auto it = m_players.begin(); it != m_players.end(); ++it) {
    if ((*it)->processId() == pid) {
      endProcess(**it, false);
      // Erasing invalidates the iterator, so the loop must be left right away.
      m_players.erase(it);
      return;
    }
  }
}

// Polls, because a player's stream appears some time after its process. The loop body runs before
// the deadline is checked, so a timeout of 0 still asks once. A failed pactl call counts as "not
// there yet". With several streams of one process the first listed wins, and -1 means none was
// found.
qint64 SoundServerFixture::sinkInputOf(qint64 pid, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  do {
    QString output;
    QString error;
    if (pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
               QStringLiteral("sink-inputs")},
              &output, &error)) {
      const QJsonArray inputs = QJsonDocument::fromJson(output.toUtf8()).array();
      for (const QJsonValue& input : inputs) {
        const QJsonObject object = input.toObject();
        const QString processId = object.value(QStringLiteral("properties"))
                                      .toObject()
                                      .value(QStringLiteral("application.process.id"))
                                      .toString();
        // The server reports the pid property as text, so the comparison is made on strings.
        if (processId == QString::number(pid)) {
          return object.value(QStringLiteral("index")).toInteger(-1);
        }
      }
    }
    QThread::msleep(50);
  } while (!deadline.hasExpired());
  return -1;
}

// Takes the index that sinkInputOf() returns, not a pid. The target can be any sink of this
// server, such as speakers2.
bool SoundServerFixture::moveSinkInput(qint64 sinkInputIndex, const QString& sinkName,
                                       QString* error) {
  QString output;
  return pactl({QStringLiteral("move-sink-input"), QString::number(sinkInputIndex), sinkName},
               &output, error);
}

// Lists the rates of the recording streams that this test process itself has open. Streams of
// other programs are skipped by pid. An empty list can mean no recording or a failed pactl call.
QList<int> SoundServerFixture::ownRecordRates() {
  QString output;
  QString error;
  QList<int> rates;
  if (!pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
              QStringLiteral("source-outputs")},
             &output, &error)) {
    return rates;
  }
  const QString ownPid = QString::number(QCoreApplication::applicationPid());
  for (const QJsonValue& v : QJsonDocument::fromJson(output.toUtf8()).array()) {
    const QJsonObject stream = v.toObject();
    if (stream.value(QStringLiteral("properties"))
            .toObject()
            .value(QStringLiteral("application.process.id"))
            .toString() != ownPid) {
      continue;
    }
    // "float32le 2ch 48000Hz": the rate is the last word.
    const QString format = stream.value(QStringLiteral("sample_specification")).toString();
    // Takes "48000Hz" and drops its last two characters, leaving 48000.
    rates << format.section(QLatin1Char(' '), -1).chopped(2).toInt();
  }
  // The server's listing order carries no meaning; sorted rates can be compared directly with an
  // expected list. Equal rates are kept, one per stream.
  std::sort(rates.begin(), rates.end());
  return rates;
}

}  // namespace kivo::test
