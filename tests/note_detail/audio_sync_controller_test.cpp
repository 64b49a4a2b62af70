/*
 * Checks how AudioSyncController keeps one position readable on two timelines, the trimmed audio
 * and the original recording, and how it shares out talk time by speaker. The timeline tests seek
 * on one side and read both sides back, first without a map and then with one that drops three
 * seconds. The talk-time test is data-driven and compares speakers and percentages index by index,
 * so their order counts too.
 */
#include <QSignalSpy>
#include <QtTest>

#include "features/note_detail/audio_sync_controller.h"

using namespace kivo;

namespace {

TranscriptSegmentDto seg(const QString& speaker, qint64 start, qint64 end) {
  TranscriptSegmentDto s;
  s.speaker = speaker;
  s.startMs = start;
  s.endMs = end;
  s.text = QStringLiteral("x");
  return s;
}

// 0–2 s kept, 2–5 s dropped, 5–8 s kept: trimmed 5 s of an 8 s recording.
VadOffsetMap threeSecondCut() {
  // Each kept entry reads original start, original end, trimmed start, trimmed end: 5000–8000
  // plays at 2000–5000, an offset of 3000 ms.
  return VadOffsetMap({{2000, 5000}}, {{0, 2000, 0, 2000}, {5000, 8000, 2000, 5000}}, 8000, 5000);
}

}  // namespace

class AudioSyncControllerTest : public QObject {
  Q_OBJECT
private slots:
  void withoutMapBothTimelinesAgree() {
    AudioSyncController controller;
    QSignalSpy spy(&controller, &AudioSyncController::changed);
    controller.seekTrimmedMs(-250);  // taken as given
    QCOMPARE(controller.currentTrimmedMs(), -250);
    QCOMPARE(controller.currentOriginalMs(), -250);
    controller.seekFromTranscriptOriginalMs(7000);
    QCOMPARE(controller.currentTrimmedMs(), 7000);
    QCOMPARE(controller.currentOriginalMs(), 7000);
    QCOMPARE(spy.count(), 2);
  }

  void mapMovesBetweenTimelines() {
    AudioSyncController controller(threeSecondCut(), {}, 1000);
    QCOMPARE(controller.currentOriginalMs(), 1000);
    controller.seekFromTranscriptOriginalMs(6000);
    // 6000 is 1000 ms into the second kept stretch, which starts at 2000 in the trimmed audio,
    // hence 3000.
    QCOMPARE(controller.currentTrimmedMs(), 3000);
    QCOMPARE(controller.currentOriginalMs(), 6000);
    // Inside the dropped stretch: lands on the cut, which shows where the audio resumes.
    controller.seekFromTranscriptOriginalMs(3500);
    QCOMPARE(controller.currentTrimmedMs(), 2000);
    QCOMPARE(controller.currentOriginalMs(), 5000);
    // Past the end the original time stops at the recording's length.
    controller.seekTrimmedMs(60000);
    QCOMPARE(controller.currentOriginalMs(), 8000);
  }

  void talkTime_data() {
    QTest::addColumn<QList<TranscriptSegmentDto>>("segments");
    QTest::addColumn<QStringList>("speakers");
    QTest::addColumn<QList<double>>("percent");
    QTest::newRow("empty") << QList<TranscriptSegmentDto>{} << QStringList{} << QList<double>{};
    // Counting the reversed segment as -1000 would spoil the total; as zero it leaves 3000 and
    // 1000 of 4000 ms.
    QTest::newRow("three to one, reversed counts zero")
        << QList<TranscriptSegmentDto>{seg("Saya", 0, 3000), seg("Peserta", 3000, 4000),
                                       seg("Peserta", 5000, 4000)}
        << QStringList{"Saya", "Peserta"} << QList<double>{75.0, 25.0};
    // The total is zero here, so a plain division would give NaN instead of the expected 0.0.
    QTest::newRow("all zero length, first-seen order")
        << QList<TranscriptSegmentDto>{seg("B", 10, 10), seg("A", 20, 5), seg("B", 0, 0)}
        << QStringList{"B", "A"} << QList<double>{0.0, 0.0};
    QTest::newRow("unknown speaker is a speaker of its own")
        << QList<TranscriptSegmentDto>{seg("", 0, 1000), seg("Saya", 1000, 2000)}
        << QStringList{"", "Saya"} << QList<double>{50.0, 50.0};
  }
  void talkTime() {
    QFETCH(QList<TranscriptSegmentDto>, segments);
    QFETCH(QStringList, speakers);
    QFETCH(QList<double>, percent);
    const auto result = AudioSyncController::computeTalkTimePercentages(segments);
    // A mismatch returns from the test here, which keeps the indexing below in range.
    QCOMPARE(result.size(), speakers.size());
    for (qsizetype i = 0; i < result.size(); ++i) {
      QCOMPARE(result[i].first, speakers[i]);
      QCOMPARE(result[i].second, percent[i]);
    }
  }
};

QTEST_GUILESS_MAIN(AudioSyncControllerTest)
#include "audio_sync_controller_test.moc"
