// The voice-activity plug-in on its channel: what it refuses, the formats it reads (real AAC from
// the recorder's own encoder and from ffmpeg), and how the app's classifier falls back when it
// refuses.

#include "voice_activity/voice_activity_plugin.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"
#include "desktop_audio/aac_adts_encoder.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "test_support.h"

#include <QProcess>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

using namespace kivo;

namespace {

// Both names come from the classifier's own constants, so the tests call the plug-in under the
// names the app uses.
const QString kChannel = QString::fromLatin1(HybridSileroVadClassifier::kChannelName);
const QString kMethod = QString::fromLatin1(HybridSileroVadClassifier::kScoreMethod);

// A stretch of the test signal: room noise only, or a voice-like burst (a 140 Hz harmonic
// series swelling at syllable rate, -22 dBFS) over it on the left, the right or both sides.
enum class Burst { none, left, right };
struct Piece {
  double seconds;
  Burst burst;
};
// The bursts fall at 1.5-2.5 s and 5.0-6.0 s of 7.5 s; the probe times and damaged frames in the
// tests below depend on this. Here Burst::left only says that there is a voice: the `side`
// argument of signal() picks the channel.
const QList<Piece> kLayout = {{1.5, Burst::none},
                              {1.0, Burst::left},
                              {2.5, Burst::none},
                              {1.0, Burst::left},
                              {1.5, Burst::none}};

// Interleaved 16-bit PCM; the room noise is low-passed and about -52 dBFS.
std::vector<qint16> signal(int rate, int channels, const QList<Piece>& layout, Burst side) {
  std::vector<qint16> out;
  quint32 seed = 99;
  double low = 0;
  // Coefficient of a one-pole low-pass at 2 kHz. It depends on the rate, about 0.23 at 48 kHz and
  // 0.54 at 16 kHz, so the noise keeps a similar colour at each rate.
  const double alpha = 1 - std::exp(-2 * M_PI * 2000.0 / rate);
  // The factor 3.2 roughly makes up for the source noise having an RMS of only about 0.58, and
  // less once filtered.
  const double noiseGain = std::pow(10.0, -52.0 / 20) * 3.2;
  const double burstGain = std::pow(10.0, -22.0 / 20) * 1.6;
  // `n` and the filter state `low` run on across the pieces, so neither time nor noise jumps at a
  // boundary.
  std::size_t n = 0;
  for (const Piece& piece : layout) {
    const auto count = std::size_t(piece.seconds * rate);
    for (std::size_t i = 0; i < count; ++i, ++n) {
      double white = 0;
      // The sum of four uniform values lies in [-2, 2) and bunches around zero, closer to natural
      // noise than a single value.
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1664525u + 1013904223u;
        white += double(seed >> 8) / double(1 << 24) - 0.5;
      }
      low += alpha * (white - low);
      const double t = double(n) / rate;
      double voice = 0;
      if (piece.burst != Burst::none) {
        // Ten harmonics from 140 to 1400 Hz, each weaker in proportion to its number, so the voice
        // stays below half of the lowest rate used, 16 kHz.
        for (int h = 1; h <= 10; ++h) voice += std::sin(2 * M_PI * 140.0 * h * t) / h;
        // The absolute sine peaks four times a second, and the 0.3 keeps the voice from fading out
        // completely between the swells.
        voice *= burstGain * (0.3 + 0.7 * std::abs(std::sin(2 * M_PI * 2.0 * t)));
      }
      const Burst where = piece.burst == Burst::none ? Burst::none : side;
      for (int c = 0; c < channels; ++c) {
        // A mono signal has no sides, so there a burst is heard whichever side was asked for.
        const bool voiced = channels == 1 ? where != Burst::none
                                          : (c == 0 ? where == Burst::left : where == Burst::right);
        // In stereo only the left channel carries room noise. The right one is exact zeros except
        // during a right-side burst, like a meeting side on which nobody speaks.
        const double v = (c == 0 || channels == 1 ? low * noiseGain : 0.0) + (voiced ? voice : 0);
        // Clamping before scaling keeps the result within ±32767; a larger value would not fit in
        // a qint16.
        out.push_back(qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
      }
    }
  }
  return out;
}

QList<QByteArray> payloadsOf(const QByteArray& adts) {
  QList<QByteArray> payloads;
  for (const AdtsFrameInfo& frame : AdtsFrameParser::scanValidAdtsBytes(adts).frames) {
    payloads.append(frame.payload.toByteArray());
  }
  return payloads;
}

// The recorder's own encoder (stereo only).
QList<QByteArray> encodeWithRecorder(const std::vector<qint16>& pcm, int rate) {
  host::AacAdtsEncoder encoder;
  return payloadsOf(encoder.encode(pcm, rate));
}

// ffmpeg's native AAC encoder, for the layouts the recorder does not write.
QList<QByteArray> encodeWithFfmpeg(const std::vector<qint16>& pcm, int rate, int channels) {
  const QString dir = test::freshScratchDir(QStringLiteral("ffmpeg"));
  // The samples are written in the machine's own byte order and read by ffmpeg as s16le, so this
  // relies on a little-endian host.
  QFile raw(dir + QStringLiteral("/in.raw"));
  if (!raw.open(QIODevice::WriteOnly)) qFatal("cannot write PCM");
  raw.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * sizeof(qint16)));
  raw.close();
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-nostdin", "-y", "-loglevel", "error", "-f", "s16le", "-ar", QString::number(rate),
                "-ac", QString::number(channels), "-i", raw.fileName(), "-c:a", "aac", "-b:a",
                "32k", "-f", "adts", dir + QStringLiteral("/out.aac")});
  // A missing ffmpeg, a run of over 60 s and a failed encode all end here, and qFatal aborts the
  // whole test program instead of failing one row.
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
    qFatal("ffmpeg could not encode: %s", ffmpeg.readAllStandardError().constData());
  }
  QFile out(dir + QStringLiteral("/out.aac"));
  if (!out.open(QIODevice::ReadOnly)) qFatal("cannot read ffmpeg's output");
  return payloadsOf(out.readAll());
}

// The rate is sent as a qint64 because the plug-in wants an integer; the same number as a double
// is refused as BAD_ARGS below.
QVariantMap scoreArguments(int rate, const QList<QByteArray>& payloads) {
  QVariantList frames;
  for (const QByteArray& p : payloads) frames.append(p);
  return {{QStringLiteral("sampleRate"), qint64(rate)}, {QStringLiteral("frames"), frames}};
}

// Random bytes that are the same for the same seed. The top byte of the generator is used because
// the low bits of such a generator repeat after very few steps.
QList<QByteArray> garbage(int count, int size, quint32 seed) {
  QList<QByteArray> out;
  for (int i = 0; i < count; ++i) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = char(seed >> 24);
    }
    out.append(bytes);
  }
  return out;
}

// A messenger with the plug-in registered and a channel to it. The members are initialised in the
// order declared, and both later ones use the messenger, so it has to stay first.
struct Served {
  std::unique_ptr<BinaryMessenger> messenger = std::make_unique<BinaryMessenger>();
  host::VoiceActivityPlugin* plugin = host::VoiceActivityPlugin::registerWith(*messenger);
  MethodChannel channel{messenger.get(), kChannel};

  QVariant call(const QVariant& arguments, const QString& method = kMethod) {
    return test::waitFor(channel.invokeMethod(method, arguments));
  }
};

}  // namespace

class VoiceActivityPluginTest : public QObject {
  Q_OBJECT
private slots:
  void refusesWhatItCannotScore_data() {
    QTest::addColumn<QVariant>("arguments");
    QTest::addColumn<QString>("code");
    const QByteArray payload = garbage(1, 10, 1).first();
    // An invalid QVariant leaves its key out, so passing {} builds a map that lacks that argument
    // instead of one holding a null.
    const auto with = [](const QVariant& rate, const QVariant& frames) {
      QVariantMap map;
      if (rate.isValid()) map.insert(QStringLiteral("sampleRate"), rate);
      if (frames.isValid()) map.insert(QStringLiteral("frames"), frames);
      return QVariant(map);
    };
    const QVariant someFrames = QVariantList{payload};
    QTest::newRow("a list instead of a map") << QVariant(QVariantList{qint64(48000)}) << "BAD_ARGS";
    QTest::newRow("no arguments") << QVariant() << "BAD_ARGS";
    QTest::newRow("no sampleRate") << with({}, someFrames) << "BAD_ARGS";
    QTest::newRow("sampleRate as text") << with(QStringLiteral("48000"), someFrames) << "BAD_ARGS";
    QTest::newRow("sampleRate as a double") << with(48000.0, someFrames) << "BAD_ARGS";
    QTest::newRow("no frames") << with(qint64(48000), {}) << "BAD_ARGS";
    QTest::newRow("frames as bytes") << with(qint64(48000), payload) << "BAD_ARGS";
    QTest::newRow("a frame as text")
        << with(qint64(48000), QVariantList{payload, QStringLiteral("frame")}) << "BAD_ARGS";
    QTest::newRow("a frame as a list")
        << with(qint64(48000), QVariantList{QVariantList{payload}}) << "BAD_ARGS";
    // From here on the arguments have the right types, so the refusals come from their values and
    // carry other codes.
    QTest::newRow("a rate outside the ADTS table")
        << with(qint64(12345), someFrames) << "UNSUPPORTED_SAMPLE_RATE";
    QTest::newRow("a negative rate")
        << with(qint64(-48000), someFrames) << "UNSUPPORTED_SAMPLE_RATE";
    // 48000 shifted left by 32 bits still fits in a qint64, being below 2^48, but not in 32 bits.
    QTest::newRow("a rate past 32 bits")
        << with(qint64(48000) << 32, someFrames) << "UNSUPPORTED_SAMPLE_RATE";
    // None of the 200 payloads is AAC, so the call as a whole is refused; a few bad frames in a
    // real stream are tolerated, as aFewCorruptFramesInARealStream() shows.
    QVariantList random;
    for (const QByteArray& p : garbage(200, 180, 7)) random.append(p);
    QTest::newRow("random bytes") << with(qint64(48000), random) << "AAC_DECODE_FAILED";
    QTest::newRow("only empty payloads")
        << with(qint64(48000), QVariantList{QByteArray(), QByteArray()}) << "AAC_DECODE_FAILED";
    // The length field of an ADTS header has 13 bits, so a frame is at most 8191 bytes including
    // its header; 9000 bytes cannot have come from one.
    QVariantList oversized;
    for (int i = 0; i < 8; ++i) oversized.append(QByteArray(9000, '\x21'));
    QTest::newRow("payloads longer than an ADTS frame")
        << with(qint64(48000), oversized) << "AAC_DECODE_FAILED";
  }

  void refusesWhatItCannotScore() {
    QFETCH(QVariant, arguments);
    QFETCH(QString, code);
    Served served;
    try {
      const QVariant answer = served.call(arguments);
      // Reaching this line means the plug-in answered instead of refusing.
      QFAIL(qPrintable(QStringLiteral("answered %1").arg(answer.toList().size())));
    } catch (const PlatformException& e) {
      QCOMPARE(e.code(), code);
      QVERIFY(!e.message().isEmpty());
      if (code == QLatin1String("BAD_ARGS")) {
        // The message is the same for each kind of bad argument; what was wrong is left to the
        // details, which therefore must not be empty.
        QCOMPARE(e.message(), QStringLiteral("Argumen scoreAdtsFrames tidak lengkap."));
        QVERIFY(!e.details().toString().isEmpty());
      }
    }
  }

  void emptyListOtherMethodsAndGarbledCalls() {
    Served served;
    // No frames at all is a valid call with an empty answer, unlike a list of empty payloads,
    // which is refused above.
    const QVariant empty = served.call(scoreArguments(48000, {}));
    // The type is checked first because toList() on a null answer would give an empty list too.
    QCOMPARE(empty.typeId(), QMetaType::QVariantList);
    QVERIFY(empty.toList().isEmpty());
    QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                             served.call(QVariant(), QStringLiteral("scoreWavFrames")));
    // Bytes that are no method call at all.
    const std::optional<QByteArray> garbled =
        test::waitFor(served.messenger->send(kChannel, QByteArray::fromHex("0509")));
    QVERIFY(garbled.has_value());
    QCOMPARE(StandardMessageCodec::decodeEnvelope(*garbled).code, QStringLiteral("error"));
  }

  void scoresRealAac_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("recorderEncoder");
    QTest::addColumn<int>("side");
    QTest::newRow("16 kHz mono (ffmpeg)") << 16000 << 1 << false << int(Burst::left);
    QTest::newRow("22.05 kHz mono (ffmpeg)") << 22050 << 1 << false << int(Burst::left);
    QTest::newRow("32 kHz stereo (recorder)") << 32000 << 2 << true << int(Burst::left);
    QTest::newRow("44.1 kHz stereo (recorder)") << 44100 << 2 << true << int(Burst::left);
    QTest::newRow("48 kHz stereo (recorder)") << 48000 << 2 << true << int(Burst::left);
    QTest::newRow("48 kHz stereo, the meeting side speaks")
        << 48000 << 2 << true << int(Burst::right);
  }

  void scoresRealAac() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, recorderEncoder);
    QFETCH(int, side);
    const std::vector<qint16> pcm = signal(rate, channels, kLayout, Burst(side));
    const QList<QByteArray> payloads =
        recorderEncoder ? encodeWithRecorder(pcm, rate) : encodeWithFfmpeg(pcm, rate, channels);
    // Guards against an encoder that wrote next to nothing; 7.5 s should give about 117 frames at
    // 16 kHz and 351 at 48 kHz.
    QVERIFY(payloads.size() > 50);

    Served served;
    const QVariantList answer = served.call(scoreArguments(rate, payloads)).toList();
    QCOMPARE(answer.size(), payloads.size());
    const double frameS = 1024.0 / rate;
    // The decoded audio lags the input by the encoder's one frame of priming.
    const auto at = [&](double seconds) {
      // The + 1 skips the priming frame. At 48 kHz, 2.0 s is 93.75 frames in, so answer 94 is
      // read; at 16 kHz it is answer 32.
      return answer[qsizetype(seconds / frameS) + 1].toDouble();
    };
    for (const QVariant& p : answer) {
      // Scores must arrive as doubles even when they are exactly 0 or 1, so that a reader on the
      // channel need not deal with integers.
      QCOMPARE(p.typeId(), QMetaType::Double);
      QVERIFY(p.toDouble() >= 0.0 && p.toDouble() <= 1.0);
    }
    // Each probe lies at least 0.1 s inside a burst, away from the edges.
    for (const double s : {1.6, 2.0, 2.4, 5.1, 5.5, 5.9}) {
      QVERIFY2(at(s) >= 0.5, qPrintable(QStringLiteral("%1 s scored %2").arg(s).arg(at(s))));
    }
    // The nearest probe after a burst is 0.7 s behind its end and the nearest before one is 0.6 s
    // ahead of its start, so neither hangover nor pre-roll reaches them.
    for (const double s : {0.6, 3.2, 3.8, 4.4, 7.0}) {
      QVERIFY2(at(s) < 0.5, qPrintable(QStringLiteral("%1 s scored %2").arg(s).arg(at(s))));
    }
  }

  void aFewCorruptFramesInARealStream() {
    const std::vector<qint16> pcm = signal(48000, 2, kLayout, Burst::left);
    QList<QByteArray> payloads = encodeWithRecorder(pcm, 48000);
    const QList<QByteArray> bad = garbage(4, 200, 3);
    // Two in the long pause, one truncated in the second burst, one emptied.
    const qsizetype inPause = qsizetype(3.5 * 48000 / 1024);
    // Frame 257, with the emptied one at 262, about 5.6 s; both are inside the burst from 5.0 to
    // 6.0 s.
    const qsizetype inBurst = qsizetype(5.5 * 48000 / 1024);
    payloads[inPause] = bad[0];
    payloads[inPause + 10] = bad[1];
    payloads[inBurst] = payloads[inBurst].left(5);
    payloads[inBurst + 5] = QByteArray();

    Served served;
    const QVariantList answer = served.call(scoreArguments(48000, payloads)).toList();
    // Damaged frames still get a score each. Were they left out, the later scores would shift and
    // be applied to the wrong frames.
    QCOMPARE(answer.size(), payloads.size());
    QVERIFY(answer[inPause].toDouble() < 0.5);
    QVERIFY(answer[inPause + 10].toDouble() < 0.5);
    // Inside speech the hangover carries over a frame that could not be heard.
    QVERIFY(answer[inBurst].toDouble() >= 0.5);
    QVERIFY(answer[inBurst + 5].toDouble() >= 0.5);
    // Frame 237, about 5.06 s, is intact and near the start of the burst; the damage further on
    // must not cost it its score.
    QVERIFY(answer[inBurst - 20].toDouble() >= 0.5);
  }

  void theClassifierFallsBackWhenTheDetectorRefuses() {
    Served served;
    HybridSileroVadClassifier classifier(served.channel);
    const auto framesOf = [](const QList<QByteArray>& payloads) {
      QList<AdtsFrameInfo> frames;
      for (const QByteArray& p : payloads)
        frames.append(AdtsFrameInfo{0, int(p.size()) + 7, 48000, 2, p});
      return frames;
    };

    // Real AAC: the detector's own graded answer, which the payload heuristic never gives.
    const QList<QByteArray> real =
        encodeWithRecorder(signal(48000, 2, kLayout, Burst::left), 48000);
    const QList<double> native = test::waitFor(classifier.scoreSpeechProbabilities(framesOf(real)));
    QCOMPARE(native.size(), real.size());
    // Both roads return one score per frame, so the size proves nothing; a score other than these
    // three shows that the detector answered.
    QVERIFY(std::any_of(native.begin(), native.end(),
                        [](double p) { return p != 0.92 && p != 0.05 && p != 0.0; }));

    // Not AAC: a platform error, so the heuristic scores every frame.
    QList<QByteArray> fake = garbage(30, 100, 11);
    fake[0] = QByteArray(100, '\0');
    const QList<double> fallback =
        test::waitFor(classifier.scoreSpeechProbabilities(framesOf(fake)));
    QCOMPARE(fallback.size(), fake.size());
    for (qsizetype i = 0; i < fake.size(); ++i) {
      // The expected score is computed from the payload at the same index, so a wrong order would
      // show as well as a wrong value.
      QCOMPARE(fallback[i], HybridSileroVadClassifier::_scorePayloadEnergy(fake[i]));
    }
  }

  void theMessengerGoingAwayMidCall() {
    // A long recording (the same minute of audio over and over) so the scoring is under way
    // when the messenger and its plug-in go.
    const QList<QByteArray> minute =
        encodeWithRecorder(signal(48000, 2, kLayout, Burst::left), 48000);
    QList<QByteArray> payloads;
    while (payloads.size() < 200000) payloads += minute;
    // Held by pointer so that the messenger, plug-in and channel can be destroyed while the call
    // is still open.
    auto served = std::make_unique<Served>();
    QCoro::Task<QVariant> call =
        served->channel.invokeMethod(kMethod, scoreArguments(48000, payloads));
    // Let the handler take the call and hand it to its worker.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Takes the channel the call was made on as well, so the pending task must not depend on it
    // afterwards.
    served.reset();
    // The open call has to end with an error; if it were simply dropped, the wait would never see
    // it finish. The task can only be moved, not copied.
    QVERIFY_THROWS_EXCEPTION(StateError, test::waitFor(std::move(call)));
  }
};

KIVO_TEST_MAIN_CORE(VoiceActivityPluginTest)
#include "voice_activity_plugin_test.moc"
