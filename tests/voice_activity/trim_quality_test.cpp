// The trimming road as the app runs it (SileroVadService, HybridSileroVadClassifier, the host's
// voice-activity plug-in on the messenger) judged on a meeting made by make_fixture.py: speech
// with pauses of 1-6 s full of room noise, typing and breaths, and a muted stretch.

#include "voice_activity/trim_quality.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "features/recorder/silero_vad_service.h"
#include "test_support.h"
#include "voice_activity/voice_activity_plugin.h"

#include <QtTest>

using namespace kivo;

class TrimQualityTest : public QObject {
  Q_OBJECT
private slots:
  void cutsPausesAndKeepsSpeech_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("48 kHz stereo, the desktop recorder's format")
        << QStringLiteral("meeting_48k_stereo.aac");
    QTest::newRow("16 kHz mono, a watch-like recording") << QStringLiteral("meeting_16k_mono.aac");
  }

  void cutsPausesAndKeepsSpeech() {
    QFETCH(QString, file);
    const test::TrimTruth truth = test::loadTrimTruth(file);
    BinaryMessenger messenger;
    host::VoiceActivityPlugin::registerWith(messenger);
    SileroVadService service(std::make_shared<HybridSileroVadClassifier>(
        MethodChannel(&messenger, QString::fromLatin1(HybridSileroVadClassifier::kChannelName))));
    const QString output = test::freshScratchDir(QStringLiteral("trim")) + QStringLiteral("/t.aac");
    const SileroVadTrimResult trim =
        test::waitFor(service.trimSilence({test::vadFixturePath(file)}, output));

    // The fixture's own format reached the detector.
    QFile input(test::vadFixturePath(file));
    QVERIFY(input.open(QIODevice::ReadOnly));
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(input.readAll());
    QCOMPARE(scan.frames.first().sampleRate, truth.sampleRate);
    QCOMPARE(scan.frames.first().channelCount, truth.channels);

    const test::TrimQuality q = test::measureTrim(truth, trim.offsetMap);
    qInfo().noquote() << QStringLiteral(
                             "%1: pause time cut %2 % of %3 s; voiced windows kept %4 % of %5; "
                             "kept %6 of %7 frames, %8 of %9 ms")
                             .arg(file)
                             .arg(q.pauseCut * 100, 0, 'f', 1)
                             .arg(q.pauseMs / 1000, 0, 'f', 1)
                             .arg(q.voicedKept * 100, 0, 'f', 2)
                             .arg(q.voicedWindows)
                             .arg(trim.keptFrameCount)
                             .arg(scan.frames.size())
                             .arg(trim.offsetMap.trimmedDurationMs())
                             .arg(trim.offsetMap.originalDurationMs());
    QVERIFY(q.voicedWindows > 500);
    QVERIFY2(q.pauseCut >= 0.80, "less than 80 % of the pause time was cut");
    QVERIFY2(q.voicedKept >= 0.99, "more than 1 % of the voiced windows were cut");
  }
};

KIVO_TEST_MAIN_CORE(TrimQualityTest)
#include "trim_quality_test.moc"
