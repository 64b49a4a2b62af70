// A meeting recorded without headphones, against a private sound server: the meeting
// application speaks into the loudspeakers, a loopback from the loudspeakers' monitor into
// the virtual microphone (attenuated, delayed, with a little room noise) is the echo path, and
// the user speaks into the microphone alone and over the other side. kivo-cli records both
// sources; the microphone channel must lose the echo and keep the user.
#include "cli_test_harness.h"
#include "host_audio/sound_server_fixture.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using json = nlohmann::ordered_json;
using namespace kivo::test;

namespace {

constexpr int kTrackRateHz = 22050;
constexpr int kRecordRateHz = 48000;
// Time for kivo-cli to start and find the application before anybody speaks.
constexpr double kLeadSeconds = 3.0;
constexpr int kEchoDelayMs = 40;
constexpr const char* kEchoAttenuation = "-10dB";
constexpr double kRoomNoiseDbfs = -55.0;

struct Segment {
  enum class Kind { farEndOnly, nearEndOnly, doubleTalk };
  Kind kind;
  QString name;
  double start = 0;  // seconds into the tracks
  double end = 0;
};

// espeak-ng's speech at 22050 Hz, with the silence around it cut off.
std::vector<qint16> speak(const QString& voice, const QString& sentence, const QString& dir,
                          QString* error) {
  const QString path = dir + QStringLiteral("/speech.wav");
  QProcess espeak;
  espeak.start(QStringLiteral("espeak-ng"),
               {QStringLiteral("-v"), voice, QStringLiteral("-s"), QStringLiteral("150"),
                QStringLiteral("-w"), path, sentence});
  if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0) {
    *error = QStringLiteral("espeak-ng failed: ") + espeak.readAllStandardError();
    return {};
  }
  const QByteArray wav = readFile(path);
  const qsizetype data = wav.indexOf("data");
  if (data < 0 || wav.size() < data + 8) {
    *error = QStringLiteral("espeak-ng wrote no WAV data");
    return {};
  }
  std::vector<qint16> samples(std::size_t(wav.size() - data - 8) / 2);
  qFromLittleEndian<qint16>(wav.constData() + data + 8, qsizetype(samples.size()), samples.data());
  const auto loud = [](qint16 s) { return std::abs(int(s)) > 300; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  if (first >= last) {
    *error = QStringLiteral("espeak-ng spoke nothing");
    return {};
  }
  return {first, last};
}

bool writeMonoWav(const QString& path, const std::vector<qint16>& samples, int rateHz) {
  QByteArray wav;
  const auto u32 = [&wav](quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    wav.append(b, 4);
  };
  const auto u16 = [&wav](quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    wav.append(b, 2);
  };
  const auto bytes = quint32(samples.size() * 2);
  wav.append("RIFF");
  u32(36 + bytes);
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(quint32(rateHz));
  u32(quint32(rateHz * 2));
  u16(2);
  u16(16);
  wav.append("data");
  u32(bytes);
  for (const qint16 s : samples) u16(quint16(s));
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

void place(std::vector<qint16>& track, const std::vector<qint16>& speech, double atSeconds) {
  const auto offset = std::size_t(atSeconds * kTrackRateHz);
  if (track.size() < offset + speech.size()) track.resize(offset + speech.size());
  std::copy(speech.begin(), speech.end(), track.begin() + std::ptrdiff_t(offset));
}

double seconds(const std::vector<qint16>& speech) {
  return double(speech.size()) / kTrackRateHz;
}

// Mean square of one channel of interleaved stereo between two sample frames.
double energy(const std::vector<qint16>& stereo, int channel, qint64 from, qint64 to) {
  from = std::max<qint64>(from, 0);
  to = std::min<qint64>(to, qint64(stereo.size() / 2));
  double sum = 0;
  for (qint64 i = from; i < to; ++i) {
    const double s = stereo[std::size_t(2 * i + channel)] / 32768.0;
    sum += s * s;
  }
  return to > from ? sum / double(to - from) : 0.0;
}

double decibels(double ratio) {
  return 10 * std::log10(std::max(ratio, 1e-12));
}

// One recording of the whole scene, decoded, with the frame where the tracks' time 0 lies.
struct Take {
  QString m4aPath;
  std::vector<qint16> stereo;
  qint64 trackZero = 0;

  [[nodiscard]] double micEnergy(const Segment& segment, double padBefore, double padAfter) const {
    return energy(stereo, 0, trackZero + qint64((segment.start - padBefore) * kRecordRateHz),
                  trackZero + qint64((segment.end + padAfter) * kRecordRateHz));
  }
};

}  // namespace

class CliEchoCancelTest final : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<SoundServerFixture> m_server;
  QString m_dataHome;
  QString m_farTrack;
  QString m_nearTrack;
  QString m_noiseTrack;
  double m_trackSeconds = 0;
  double m_firstFarEnd = 0;
  std::vector<Segment> m_segments;
  // Echo path × canceller.
  Take m_echoCancelled;
  Take m_echoKept;
  Take m_headsetCancelled;
  Take m_headsetPlain;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = m_server->environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
    return env;
  }

  CliResult runCliHere(const QStringList& args) const {
    return runCli(args, {environment(), 180000});
  }

  bool buildScene(QString* error) {
    const QString dir = m_server->workDir();
    const auto far = [&](const char* text) {
      return speak(QStringLiteral("en-us"), QString::fromLatin1(text), dir, error);
    };
    const auto near = [&](const char* text) {
      return speak(QStringLiteral("en+f3"), QString::fromLatin1(text), dir, error);
    };
    const std::vector<std::vector<qint16>> farSpeech = {
        far("the weather report says heavy rain will reach the coast tonight"),
        far("please send the quarterly budget to the finance team"),
        far("we will move the launch date to the middle of next month"),
        far("the new office opens next to the central station"),
    };
    const std::vector<std::vector<qint16>> nearSpeech = {
        near("my daughter plays the violin every sunday morning"),
        near("i think we should order more coffee for the kitchen"),
    };
    for (const auto& speech : farSpeech) {
      if (speech.empty()) return false;
    }
    for (const auto& speech : nearSpeech) {
      if (speech.empty()) return false;
    }

    std::vector<qint16> farTrack;
    std::vector<qint16> nearTrack;
    double at = kLeadSeconds;
    m_firstFarEnd = at;
    const auto add = [&](Segment::Kind kind, const QString& name, const std::vector<qint16>* f,
                         const std::vector<qint16>* n, double gapAfter) {
      if (f) place(farTrack, *f, at);
      if (n) place(nearTrack, *n, at);
      const double length = std::max(f ? seconds(*f) : 0.0, n ? seconds(*n) : 0.0);
      m_segments.push_back({kind, name, at, at + length});
      at += length + gapAfter;
    };
    add(Segment::Kind::farEndOnly, QStringLiteral("far end 1"), &farSpeech[0], nullptr, 0.6);
    add(Segment::Kind::farEndOnly, QStringLiteral("far end 2"), &farSpeech[1], nullptr, 1.2);
    add(Segment::Kind::nearEndOnly, QStringLiteral("user alone"), nullptr, &nearSpeech[0], 1.2);
    add(Segment::Kind::doubleTalk, QStringLiteral("both at once"), &farSpeech[2], &nearSpeech[1],
        1.2);
    add(Segment::Kind::farEndOnly, QStringLiteral("far end 3"), &farSpeech[3], nullptr, 2.0);
    m_trackSeconds = at;
    farTrack.resize(std::size_t(at * kTrackRateHz));
    nearTrack.resize(std::size_t(at * kTrackRateHz));

    // Room noise: white noise at a low, steady level, for longer than any take.
    std::vector<qint16> noise(std::size_t((at + 30) * kTrackRateHz));
    const double amplitude = std::pow(10.0, kRoomNoiseDbfs / 20.0) * 32768.0 * std::sqrt(3.0);
    QRandomGenerator random(7);
    for (qint16& s : noise) s = qint16((random.generateDouble() * 2 - 1) * amplitude);

    m_farTrack = dir + QStringLiteral("/meeting_far.wav");
    m_nearTrack = dir + QStringLiteral("/user_near.wav");
    m_noiseTrack = dir + QStringLiteral("/room_noise.wav");
    if (!writeMonoWav(m_farTrack, farTrack, kTrackRateHz) ||
        !writeMonoWav(m_nearTrack, nearTrack, kTrackRateHz) ||
        !writeMonoWav(m_noiseTrack, noise, kTrackRateHz)) {
      *error = QStringLiteral("cannot write the tracks");
      return false;
    }
    return true;
  }

  // The loudspeakers heard by the microphone: delayed, attenuated. Returns the module index.
  QString loadEchoPath(QString* error) {
    QString module;
    if (!m_server->pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-loopback"),
             QStringLiteral("source=speakers.monitor"), QStringLiteral("sink=micsink"),
             QStringLiteral("latency_msec=%1").arg(kEchoDelayMs),
             QStringLiteral("source_dont_move=true"), QStringLiteral("sink_dont_move=true")},
            &module, error)) {
      return {};
    }
    module = module.trimmed();
    QString listing;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (!m_server->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &listing,
                           error)) {
        return {};
      }
      for (const QString& block : listing.split(QStringLiteral("Sink Input #"))) {
        if (block.contains(QRegularExpression(
                QStringLiteral("Owner Module: %1\\b").arg(QRegularExpression::escape(module))))) {
          const QString index = block.section(QLatin1Char('\n'), 0, 0).trimmed();
          if (!m_server->pactl({QStringLiteral("set-sink-input-volume"), index,
                                QString::fromLatin1(kEchoAttenuation)},
                               nullptr, error)) {
            return {};
          }
          return module;
        }
      }
      QTest::qWait(100);
    }
    *error = QStringLiteral("the echo path's sink input did not appear");
    return {};
  }

  // Plays the scene once and records it with kivo-cli; `extraArgs` go to `record`.
  bool record(bool echoPath, bool cancel, Take* take, QString* error) {
    QString module;
    if (echoPath) {
      module = loadEchoPath(error);
      if (module.isEmpty()) return false;
    }
    const qint64 noise = m_server->playVoice(m_noiseTrack, error);
    const qint64 app = m_server->startMeetingApp(QStringLiteral("meetclient"), m_farTrack, error);
    const qint64 user = m_server->playVoice(m_nearTrack, error);
    bool ok = noise > 0 && app > 0 && user > 0 && m_server->sinkInputOf(app) >= 0;
    CliResult recorded;
    if (ok) {
      QStringList args{QStringLiteral("record"),
                       QStringLiteral("--mic"),
                       QStringLiteral("--app"),
                       QStringLiteral("meetclient"),
                       QStringLiteral("--consent"),
                       QStringLiteral("--seconds"),
                       QString::number(m_trackSeconds - 1.0)};
      if (!cancel) args << QStringLiteral("--no-echo-cancel");
      recorded = runCliHere(args);
      ok = recorded.exitCode == 0;
      if (!ok) *error = QStringLiteral("kivo-cli record failed: ") + recorded.err;
    }
    for (const qint64 pid : {user, app, noise}) {
      if (pid > 0) m_server->stopProcess(pid);
    }
    if (!module.isEmpty())
      m_server->pactl({QStringLiteral("unload-module"), module}, nullptr, nullptr);
    if (!ok) return false;

    const QString sessionId =
        QString::fromStdString(recorded.json()["session_id"].get<std::string>());
    take->m4aPath = m_dataHome + QStringLiteral("/") + sessionId + QStringLiteral(".m4a");
    take->stereo = finalizedStereo(sessionId, error);
    if (take->stereo.empty()) return false;
    // The application's channel is clean: its first loud 10 ms is the first far-end sentence.
    const qint64 frames = qint64(take->stereo.size() / 2);
    const qint64 step = kRecordRateHz / 100;
    for (qint64 i = 0; i + step <= frames; i += step) {
      if (decibels(energy(take->stereo, 1, i, i + step)) > -40) {
        take->trackZero = i - qint64(m_firstFarEnd * kRecordRateHz);
        return true;
      }
    }
    *error = QStringLiteral("the application's speech is missing from the recording");
    return false;
  }

  std::vector<qint16> finalizedStereo(const QString& sessionId, QString* error) const {
    const QString m4a = m_dataHome + QStringLiteral("/") + sessionId + QStringLiteral(".m4a");
    const CliResult packed =
        runCliHere({QStringLiteral("finalize"), sessionId, QStringLiteral("-o"), m4a});
    if (packed.exitCode != 0) {
      *error = QStringLiteral("finalize failed: ") + packed.err;
      return {};
    }
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-i"), m4a, QStringLiteral("-f"), QStringLiteral("s16le"),
                  QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                  QString::number(kRecordRateHz), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
      *error = QStringLiteral("ffmpeg could not decode ") + m4a;
      return {};
    }
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    std::vector<qint16> out(std::size_t(pcm.size() / 2));
    std::memcpy(out.data(), pcm.constData(), out.size() * 2);
    return out;
  }

  // The words the dev server's transcriber hears from the user (the microphone channel).
  static QStringList userWords(const Take& take) {
    QProcess transcriber;
    transcriber.start(QStringLiteral(KIVO_DEVSERVER_PATH),
                      {QStringLiteral("transcribe"), take.m4aPath});
    if (!transcriber.waitForFinished(240000) || transcriber.exitCode() != 0) {
      qWarning("the transcriber failed: %s", transcriber.readAllStandardError().constData());
      return {};
    }
    QStringList words;
    for (const QByteArray& line : transcriber.readAllStandardOutput().split('\n')) {
      const json segment = json::parse(line.toStdString(), nullptr, false);
      if (!segment.is_object() || !segment.contains("speaker") || segment["speaker"] != "Saya") {
        continue;
      }
      words += QString::fromStdString(segment.value("text", std::string()))
                   .toLower()
                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return words;
  }

  const Segment& segment(Segment::Kind kind, int nth = 0) const {
    for (const Segment& s : m_segments) {
      if (s.kind == kind && nth-- == 0) return s;
    }
    qFatal("no such segment");
  }

private slots:
  void initTestCase() {
    m_dataHome = freshScratchDir(QStringLiteral("data"));
    for (const char* program : {"espeak-ng", "ffmpeg", "pactl"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
        if (qEnvironmentVariableIsEmpty("CI")) QSKIP(program);
        QFAIL(program);
      }
    }
    m_server = std::make_unique<SoundServerFixture>(SoundServerFixture::Kind::pulseAudio);
    QString error;
    if (!m_server->start(&error)) {
      if (m_server->missingProgram() && qEnvironmentVariableIsEmpty("CI")) QSKIP(qPrintable(error));
      QFAIL(qPrintable(error));
    }
    QVERIFY2(buildScene(&error), qPrintable(error));
    QVERIFY2(record(true, true, &m_echoCancelled, &error), qPrintable(error));
    QVERIFY2(record(true, false, &m_echoKept, &error), qPrintable(error));
    QVERIFY2(record(false, true, &m_headsetCancelled, &error), qPrintable(error));
    QVERIFY2(record(false, false, &m_headsetPlain, &error), qPrintable(error));
  }

  void cleanupTestCase() { m_server.reset(); }

  // The echo path is real (switched off, the microphone hears the other side loudly), and
  // the canceller takes at least 20 dB of it away while only the other side speaks. The
  // first sentence is included: the canceller has to be useful from the start.
  void farEndEchoIsCancelled() {
    for (const Segment& s : m_segments) {
      if (s.kind != Segment::Kind::farEndOnly) continue;
      const double echo = m_echoKept.micEnergy(s, -0.1, 0.2);
      const double quiet = m_headsetPlain.micEnergy(s, -0.1, 0.2);
      const double residual = m_echoCancelled.micEnergy(s, -0.1, 0.2);
      const double erle = decibels(echo / residual);
      qInfo("%s: echo %.1f dB over the room, ERLE %.1f dB", qPrintable(s.name),
            decibels(echo / quiet), erle);
      QVERIFY2(decibels(echo / quiet) > 20, qPrintable(s.name));
      QVERIFY2(erle >= 20, qPrintable(QStringLiteral("%1: ERLE %2 dB").arg(s.name).arg(erle)));
    }
  }

  // The user's own speech keeps its energy within 3 dB of the same scene without echo, alone
  // and over the other side. With headphones there is no echo to cancel, and the user's
  // speech, even over the other side, must come out as it went in (within 1 dB).
  void userSpeechIsKept_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("headset");
    QTest::addColumn<double>("allowedDb");
    QTest::newRow("alone, loudspeakers") << int(Segment::Kind::nearEndOnly) << false << 3.0;
    QTest::newRow("double talk, loudspeakers") << int(Segment::Kind::doubleTalk) << false << 3.0;
    QTest::newRow("alone, headset") << int(Segment::Kind::nearEndOnly) << true << 1.0;
    QTest::newRow("double talk, headset") << int(Segment::Kind::doubleTalk) << true << 1.0;
  }
  void userSpeechIsKept() {
    QFETCH(int, kind);
    QFETCH(bool, headset);
    QFETCH(double, allowedDb);
    const Segment& s = segment(Segment::Kind(kind));
    const Take& take = headset ? m_headsetCancelled : m_echoCancelled;
    const double kept = take.micEnergy(s, 0.0, 0.1);
    const double reference = m_headsetPlain.micEnergy(s, 0.0, 0.1);
    const double difference = decibels(kept / reference);
    qInfo("%s: the user's speech at %+.2f dB of the recording without echo",
          QTest::currentDataTag(), difference);
    QVERIFY2(std::abs(difference) <= allowedDb, qPrintable(QString::number(difference)));
  }

  // What the transcript says the user said: without the canceller the microphone channel
  // repeats the other side; with it, the user's own words remain and the other side's
  // sentences are gone from it (they are in the application's channel once).
  void transcriptHoldsTheUserNotTheOtherSide() {
    const QStringList farWords{QStringLiteral("weather"), QStringLiteral("rain"),
                               QStringLiteral("coast"),   QStringLiteral("budget"),
                               QStringLiteral("finance"), QStringLiteral("quarterly"),
                               QStringLiteral("launch"),  QStringLiteral("office"),
                               QStringLiteral("station"), QStringLiteral("central")};
    const QStringList nearWords{QStringLiteral("daughter"), QStringLiteral("violin"),
                                QStringLiteral("sunday"),   QStringLiteral("morning"),
                                QStringLiteral("coffee"),   QStringLiteral("kitchen"),
                                QStringLiteral("order")};
    const auto count = [](const QStringList& words, const QStringList& wanted) {
      return int(std::count_if(words.begin(), words.end(),
                               [&](const QString& w) { return wanted.contains(w); }));
    };
    const QStringList cancelled = userWords(m_echoCancelled);
    const QStringList kept = userWords(m_echoKept);
    qInfo("microphone transcript, canceller on: %s", qPrintable(cancelled.join(QLatin1Char(' '))));
    qInfo("microphone transcript, canceller off: %s", qPrintable(kept.join(QLatin1Char(' '))));
    QVERIFY2(count(kept, farWords) >= 2, "the echo path should reach the transcript");
    QCOMPARE(count(cancelled, farWords), 0);
    QVERIFY2(count(cancelled, nearWords) >= 2, qPrintable(cancelled.join(QLatin1Char(' '))));
  }

  // The application's own channel is never touched by the canceller.
  void applicationChannelIsUnchanged() {
    for (const Segment& s : m_segments) {
      if (s.kind == Segment::Kind::nearEndOnly) continue;
      const auto app = [&](const Take& take) {
        return energy(take.stereo, 1, take.trackZero + qint64(s.start * kRecordRateHz),
                      take.trackZero + qint64(s.end * kRecordRateHz));
      };
      const double difference = decibels(app(m_echoCancelled) / app(m_echoKept));
      QVERIFY2(std::abs(difference) < 0.5, qPrintable(QString::number(difference)));
    }
  }
};

KIVO_TEST_MAIN_CORE(CliEchoCancelTest)
#include "cli_echo_cancel_test.moc"
