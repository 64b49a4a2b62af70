/*
 * Feeds synthetic loudness levels to the speech detector and checks which frames it calls speech.
 * A data row describes a recording as stretches of constant level in dB; levelsOf() turns them
 * into one level per channel for each 1024-sample frame, and decides() compares the scores with
 * time windows that must or must not be speech. probabilities() and analyse() get the same levels,
 * so score, decision and noise floor can be held against one another. The remaining tests look at
 * the floor itself, the smallest inputs and a longer frame. No audio is decoded here.
 */
#include "voice_activity/speech_activity_detector.h"

#include "test_support.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

using kivo::host::FrameLevels;
using kivo::host::SpeechActivityDetector;

namespace {

constexpr double kFrameMs = 1024.0 * 1000.0 / 48000.0;
// Silence of pure zeros has no finite level (the logarithm of 0), so it is minus infinity, while a
// frame whose level is unknown is NaN. The two must stay distinct, as rows below expect different
// handling.
constexpr float kZeros = -std::numeric_limits<float>::infinity();
constexpr float kUndecodable = std::numeric_limits<float>::quiet_NaN();

// A stretch of a recording: its length and each channel's level. Sound levels get a
// deterministic ±1.5 dB wobble, as room noise and speech have from frame to frame.
struct Stretch {
  double ms;
  float left;
  float right;
};

// What a stretch of frames must be decided as; `from`/`to` in ms.
struct Expect {
  double from;
  double to;
  bool speech;
};

// Levels are interleaved, so channel c of frame j sits at j * channels + c. The fixed seed makes
// each run produce the same wobble.
FrameLevels levelsOf(const QList<Stretch>& stretches, int channels) {
  FrameLevels levels;
  levels.channels = channels;
  quint32 seed = 12345;
  double at = 0;
  double end = 0;
  for (const Stretch& s : stretches) {
    end += s.ms;
    // `at` carries on from one stretch to the next, so frames stay on a single grid and belong to
    // the stretch in which they start. After 5000 ms of room, frame 234 (4992 ms) is still room
    // and frame 235 (5013 ms) is the first of the word.
    for (; at < end; at += kFrameMs) {
      for (int c = 0; c < channels; ++c) {
        const float db = c == 0 ? s.left : s.right;
        seed = seed * 1664525u + 1013904223u;
        const float wobble = float(seed >> 8) / float(1 << 24) * 3.0f - 1.5f;
        levels.levelsDb.push_back(std::isfinite(db) ? db + wobble : db);
      }
    }
  }
  return levels;
}

}  // namespace

// QTest columns and QFETCH need these list types known to the meta-type system, and the macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Stretch>)
Q_DECLARE_METATYPE(QList<Expect>)

class SpeechActivityDetectorTest : public QObject {
  Q_OBJECT
private slots:
  void decides_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<Stretch>>("stretches");
    QTest::addColumn<QList<Expect>>("expected");
    const float room = -52;
    const float off = kZeros;

    // The gaps between the expected windows (4850-4920 and 5620-5700 ms) are left unchecked, so
    // the exact edge frames may move a little without failing the row.
    QTest::newRow("a word over room noise, with pre-roll and hangover")
        << 1 << QList<Stretch>{{5000, room, off}, {400, -24, off}, {5000, room, off}}
        << QList<Expect>{{0, 4850, false},
                         {4920, 5620, true},  // ~100 ms before, ~220 ms after
                         {5700, 10400, false}};
    // The clicks are 22 to 26 dB over the room, so loudness alone would pass them; they fail on
    // length, one or two frames each. The 180 ms gaps are shorter than the hangover above, so the
    // clicks must not join into one run either.
    QTest::newRow("a key click and typing are not speech")
        << 1 << QList<Stretch>{{3000, room, off}, {25, -28, off}, {180, room, off}, {25, -30, off},
                               {180, room, off},  {25, -26, off}, {3000, room, off}}
        << QList<Expect>{{0, 6400, false}};
    QTest::newRow("a breath 8 dB over the floor is not speech")
        << 1 << QList<Stretch>{{4000, room, off}, {450, -44, off}, {4000, room, off}}
        << QList<Expect>{{0, 8450, false}};
    QTest::newRow("a soft lead-in before the vowel is kept")
        << 1
        << QList<Stretch>{{4000, room, off}, {120, -41, off}, {300, -25, off}, {4000, room, off}}
        << QList<Expect>{{3900, 4640, true}, {0, 3700, false}, {4750, 8420, false}};
    QTest::newRow("the floor follows a drifting room, no speech in it")
        << 1 << QList<Stretch>{{20000, -56, off}, {20000, -52, off}, {20000, -47, off}}
        << QList<Expect>{{0, 60000, false}};
    // Speech here is at -50 dB, quieter than the -47 dB room of the row above, so no fixed
    // threshold could satisfy both rows.
    QTest::newRow("quiet speech in a quiet room")
        << 1 << QList<Stretch>{{5000, -72, off}, {600, -50, off}, {5000, -72, off}}
        << QList<Expect>{{5000, 5600, true}, {0, 4800, false}, {6000, 10600, false}};
    // The voice is 11 dB over the room and counts, whereas the breath at 8 dB does not; the two
    // rows fence in the margin from both sides.
    QTest::newRow("voiced speech counts however loud the room")
        << 1 << QList<Stretch>{{5000, -41, off}, {600, -30, off}, {5000, -41, off}}
        << QList<Expect>{{5000, 5600, true}, {0, 4800, false}, {6000, 10600, false}};
    // There is no quiet frame to learn from, so a floor taken purely from these levels would rise
    // to the talker and turn speech into silence.
    QTest::newRow("talking without a pause stays speech")
        << 1 << QList<Stretch>{{30000, -26, off}} << QList<Expect>{{0, 30000, true}};
    // Had the zeros lowered the floor, the room coming back at 11000 ms would look loud; the first
    // window runs to 13850 ms to cover that return.
    QTest::newRow("digital zeros neither count nor pull the floor down")
        << 1
        << QList<Stretch>{{3000, room, off},
                          {8000, kZeros, off},
                          {3000, room, off},
                          {400, -25, off},
                          {3000, room, off}}
        << QList<Expect>{{0, 13850, false}, {14000, 14400, true}, {14700, 17400, false}};
    QTest::newRow("the meeting side speaks while the microphone only hears the room")
        << 2 << QList<Stretch>{{4000, room, kZeros}, {500, room, -27}, {4000, room, kZeros}}
        << QList<Expect>{{4000, 4500, true}, {0, 3800, false}, {4800, 8500, false}};
    // The louder of the two channels rises only from -44 to -40 dB, but the left one alone rises
    // by 22 dB, so the channels have to be judged separately.
    QTest::newRow("speech under louder noise on the other side still counts")
        << 2 << QList<Stretch>{{4000, -62, -44}, {500, -40, -44}, {4000, -62, -44}}
        << QList<Expect>{{4000, 4500, true}, {0, 3800, false}, {4800, 8500, false}};
    // The 200 ms gap lies in room noise and must stay silent, while the 43 ms gap (6500-6543 ms)
    // lies between two loud stretches and must be bridged.
    QTest::newRow("undecodable frames are silence unless speech surrounds them")
        << 1 << QList<Stretch>{{3000, room, off}, {200, kUndecodable, off}, {3000, room, off},
                               {300, -25, off},   {43, kUndecodable, off},  {300, -25, off},
                               {3000, room, off}}
        << QList<Expect>{{0, 6050, false}, {6200, 6840, true}, {7150, 9840, false}};
  }

  void decides() {
    QFETCH(int, channels);
    QFETCH(QList<Stretch>, stretches);
    QFETCH(QList<Expect>, expected);
    const FrameLevels levels = levelsOf(stretches, channels);
    const SpeechActivityDetector detector(kFrameMs);
    const std::vector<double> p = detector.probabilities(levels);
    const SpeechActivityDetector::Analysis analysis = detector.analyse(levels);
    QCOMPARE(p.size(), levels.frameCount());

    for (std::size_t j = 0; j < p.size(); ++j) {
      // Graded, but always on the decided side of 0.5.
      QVERIFY2(p[j] >= 0.0 && p[j] <= 1.0, qPrintable(QString::number(p[j])));
      QCOMPARE(p[j] >= 0.5, bool(analysis.speech[j]));
    }
    for (const Expect& e : expected) {
      // Only frames lying wholly inside the window are checked. For 4920-5620 ms that is frame 231
      // (starts at 4928 ms) to frame 262 (ends at about 5611 ms).
      for (std::size_t j = std::size_t(std::ceil(e.from / kFrameMs));
           double(j + 1) * kFrameMs <= e.to && j < p.size(); ++j) {
        QVERIFY2((p[j] >= 0.5) == e.speech, qPrintable(QStringLiteral("frame %1 (%2 ms) scored %3")
                                                           .arg(j)
                                                           .arg(double(j) * kFrameMs, 0, 'f', 0)
                                                           .arg(p[j])));
      }
    }
  }

  void digitalZerosScoreZeroAndTheFloorTracksTheRoom() {
    const FrameLevels levels =
        levelsOf({{10000, -54, kZeros}, {10000, kZeros, kZeros}, {10000, -50, kZeros}}, 2);
    const SpeechActivityDetector detector(kFrameMs);
    const std::vector<double> p = detector.probabilities(levels);
    const SpeechActivityDetector::Analysis analysis = detector.analyse(levels);
    // Gives a frame index, so with two channels the left floor is at index * 2 and the right one
    // just after it: 2000 ms is frame 93, entries 186 and 187.
    const auto frameAt = [](double ms) { return std::size_t(ms / kFrameMs); };
    QCOMPARE(p[frameAt(15000)], 0.0);
    // Left floor: within a few dB of the room on each side, not dragged down by the zeros.
    QVERIFY(std::abs(analysis.floorDb[frameAt(2000) * 2] - -54.0f) < 3.0f);
    // Read 8 s after the room has returned 4 dB louder, which leaves the floor time to follow.
    QVERIFY(std::abs(analysis.floorDb[frameAt(28000) * 2] - -50.0f) < 3.0f);
    QVERIFY(analysis.floorDb[frameAt(15000) * 2] > -60.0f);
    // The right channel never made a sound: no floor, nothing can count there.
    QVERIFY(std::isnan(analysis.floorDb[frameAt(2000) * 2 + 1]));
  }

  void emptyAndTinyInputs() {
    const SpeechActivityDetector detector(kFrameMs);
    QVERIFY(detector.probabilities(FrameLevels{2, {}}).empty());
    // One loud frame alone is too short to be speech; one zero frame is nothing.
    QVERIFY(detector.probabilities(FrameLevels{1, {-20.0f}}).front() < 0.5);
    QCOMPARE(detector.probabilities(FrameLevels{1, {kZeros}}), std::vector<double>{0.0});
  }

  // Time constants counted in frames would last three times as long here as at 48 kHz, since 64 ms
  // is three times 21.3 ms.
  void frameDurationSetsTheTimeConstants() {
    // At 16 kHz a frame lasts 64 ms: the same word and pause give the same decision in time.
    constexpr double kMonoFrameMs = 1024.0 * 1000.0 / 16000.0;
    FrameLevels levels;
    levels.channels = 1;
    for (double at = 0; at < 9000; at += kMonoFrameMs) {
      levels.levelsDb.push_back(at >= 4000 && at < 4500 ? -24.0f : -52.0f);
    }
    const std::vector<double> p = SpeechActivityDetector(kMonoFrameMs).probabilities(levels);
    const auto frameAt = [&](double ms) { return std::size_t(ms / kMonoFrameMs); };
    QVERIFY(p[frameAt(4200)] >= 0.5);
    // The last loud frame starts at 4480 ms and ends at 4544 ms, so 4600 ms falls in frame 71, the
    // first quiet one.
    QVERIFY(p[frameAt(4600)] >= 0.5);  // hangover
    QVERIFY(p[frameAt(3000)] < 0.5);
    QVERIFY(p[frameAt(5200)] < 0.5);
  }
};

KIVO_TEST_MAIN_CORE(SpeechActivityDetectorTest)
#include "speech_activity_detector_test.moc"
