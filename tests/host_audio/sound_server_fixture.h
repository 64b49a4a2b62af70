#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kivo::test {

// A private sound server for one test process: PulseAudio, or PipeWire with its pulse layer,
// in its own scratch XDG_RUNTIME_DIR so that tests running side by side never share one.
// It offers the sinks "speakers" (default), "speakers2" and "micsink", and the source
// "virtmic" (default) that hears whatever plays into "micsink". Starting it points this
// process's libpulse at it (PULSE_SERVER, XDG_RUNTIME_DIR). Every process it started is
// ended when it goes away.
class SoundServerFixture final {
public:
  enum class Kind { pulseAudio, pipeWire };

  // KIVO_TEST_SOUND_SERVER=pipewire picks PipeWire; anything else PulseAudio.
  static Kind kindFromEnvironment();
  static QString kindName(Kind kind);

  // Everything lives in a fresh folder under /tmp (a socket path must stay under 108 bytes,
  // which a deep build tree would exceed), removed again with the fixture.
  explicit SoundServerFixture(Kind kind = kindFromEnvironment());
  ~SoundServerFixture();
  SoundServerFixture(const SoundServerFixture&) = delete;
  SoundServerFixture& operator=(const SoundServerFixture&) = delete;

  // Starts the server and waits until it answers; false with the reason when it cannot.
  // After killServer() it starts a new server at the same address.
  bool start(QString* error);
  // Whether the last failed start was for want of an installed program.
  [[nodiscard]] bool missingProgram() const { return m_missingProgram; }
  // Ends the server's processes with SIGKILL, as a crash would; players are left alone.
  void killServer();

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] QString runtimeDir() const { return m_runtimeDir; }
  // A folder for the test's own files (tones, players), removed with the fixture.
  [[nodiscard]] QString workDir() const { return m_root.path(); }
  // "unix:<runtime dir>/pulse/native"
  [[nodiscard]] QString serverAddress() const;
  // For child processes that should talk to this server.
  [[nodiscard]] QProcessEnvironment environment() const;

  // A 16-bit PCM WAV holding `samples` in each of `channels` channels.
  static bool writePcmWav(const QString& path, const std::vector<qint16>& samples, int rateHz,
                          int channels, QString* error);
  // A 16-bit stereo sine tone at half scale.
  static bool writeSineWav(const QString& path, double frequencyHz, double seconds, QString* error,
                           int rateHz = 44100);

  // A "meeting application": a copy of paplay named `binaryName` (so it reports its own
  // application.process.binary) playing `wavPath` to "speakers". Returns its pid, 0 on error.
  qint64 startMeetingApp(const QString& binaryName, const QString& wavPath, QString* error,
                         const QStringList& extraArgs = {});
  // Speaks `wavPath` into the virtual microphone (paplay -d micsink). Returns its pid.
  qint64 playVoice(const QString& wavPath, QString* error);
  // Ends one player started here and waits for it.
  void stopProcess(qint64 pid);

  // The index of the sink input that process `pid` plays through, waiting up to
  // `timeoutMs` for it to appear; -1 when it does not.
  qint64 sinkInputOf(qint64 pid, int timeoutMs = 10000);
  bool moveSinkInput(qint64 sinkInputIndex, const QString& sinkName, QString* error);
  // Runs pactl against this server.
  bool pactl(const QStringList& arguments, QString* output, QString* error);
  // The sample rates of the record streams this process has open, as the server reports
  // them, in ascending order; empty when the server cannot be asked.
  QList<int> ownRecordRates();

private:
  QProcess* launch(const QString& program, const QStringList& arguments, const QString& logName,
                   QString* error);
  qint64 startPlayer(const QString& program, const QStringList& arguments, QString* error);
  bool startPulseAudio(QString* error);
  bool startPipeWire(QString* error);
  bool configureDevices(QString* error);
  bool waitForServer(QString* error);
  bool requirePrograms(const QStringList& programs, QString* error);
  void removeStaleSockets();
  [[nodiscard]] QString logTail(const QString& logName) const;

  Kind m_kind;
  QTemporaryDir m_root;
  QString m_runtimeDir;
  bool m_missingProgram = false;
  std::vector<std::unique_ptr<QProcess>> m_servers;
  std::vector<std::unique_ptr<QProcess>> m_players;
};

}  // namespace kivo::test
