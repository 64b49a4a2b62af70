// The trimming road as the app runs it (SileroVadService, HybridSileroVadClassifier, the host's
// voice-activity plug-in on the messenger) judged on a meeting made by make_fixture.py: speech
// with pauses of 1-6 s full of room noise, typing and breaths, and a muted stretch.

#include "voice_activity/trim_quality.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/channels/standard_message_codec.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "features/recorder/silero_vad_service.h"
#include "test_support.h"
#include "voice_activity/voice_activity_plugin.h"

#include <QThreadPool>
#include <QtTest>

#include <algorithm>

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
    // The file name is also the key into truth.json, so a new row needs an entry there; a missing
    // key throws.
    const test::TrimTruth truth = test::loadTrimTruth(file);
    // Declared before the service because the classifier's channel holds a pointer to it, and
    // locals are destroyed in reverse order.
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
    // The truth's times only fit this timeline if rate and channel count agree with the headers
    // actually in the file.
    QCOMPARE(scan.frames.first().sampleRate, truth.sampleRate);
    QCOMPARE(scan.frames.first().channelCount, truth.channels);

    // A voiced window counts as lost as soon as a dropped interval overlaps it at all, so clipping
    // the edge of a word lowers voicedKept just as cutting the whole window does.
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
    // More than 500 windows of 20 ms means over 10 s of voiced sound, enough for a 1 % limit to
    // mean something: of 501 windows, five may be lost.
    QVERIFY(q.voicedWindows > 500);
    // The two limits pull against each other. Keeping everything would give voicedKept 1 but
    // pauseCut 0, and cutting everything would do the reverse, so a change to the detector has to
    // satisfy both.
    QVERIFY2(q.pauseCut >= 0.80, "less than 80 % of the pause time was cut");
    QVERIFY2(q.voicedKept >= 0.99, "more than 1 % of the voiced windows were cut");
  }

  void aRecordingInPartsTrimsAsOneFile() {
    // The app trims a recording as the part files it was written in; the detector must see and
    // answer the same stream as for one file, and the output must be the same bytes.
    const QString file = QStringLiteral("meeting_48k_stereo.aac");
    QFile input(test::vadFixturePath(file));
    QVERIFY(input.open(QIODevice::ReadOnly));
    const QByteArray whole = input.readAll();
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(whole);
    // Both cuts fall on frame offsets, so no frame is split between parts. With 100 frames they
    // would be frames 33 and 67, giving parts of 33, 34 and 33 frames.
    const qsizetype firstCut = scan.frames[scan.frames.size() / 3].offset;
    const qsizetype secondCut = scan.frames[scan.frames.size() / 3 * 2 + 1].offset;
    const QString dir = test::freshScratchDir(QStringLiteral("parts"));
    // Returns the path written, or a null string on failure, which the check after the list
    // catches. The file is flushed and closed when `out` goes out of scope, before the service
    // reads it.
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
      QFile out(dir + QLatin1Char('/') + name);
      if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return QString();
      return out.fileName();
    };
    // The second part is deliberately empty: it must add no frames and must not end the trim
    // early.
    const QStringList parts{
        write(QStringLiteral("0.aac"), whole.left(firstCut)), write(QStringLiteral("1.aac"), {}),
        write(QStringLiteral("2.aac"), whole.mid(firstCut, secondCut - firstCut)),
        write(QStringLiteral("3.aac"), whole.mid(secondCut))};
    QVERIFY(!parts.contains(QString()));

    BinaryMessenger messenger;
    host::VoiceActivityPlugin::registerWith(messenger);
    const MethodChannel channel(&messenger,
                                QString::fromLatin1(HybridSileroVadClassifier::kChannelName));
    SileroVadService service(std::make_shared<HybridSileroVadClassifier>(channel));
    const SileroVadTrimResult fromWhole =
        test::waitFor(service.trimSilence({input.fileName()}, dir + QStringLiteral("/w.aac")));
    const SileroVadTrimResult fromParts =
        test::waitFor(service.trimSilence(parts, dir + QStringLiteral("/p.aac")));

    // The detector's answer to the call as the codec encodes it, from the whole file in memory.
    QVariantList payloads;
    for (const AdtsFrameInfo& frame : scan.frames) payloads << frame.payload.toByteArray();
    // Calls the channel directly, without the classifier, so a fallback score cannot stand in for
    // the detector's answer.
    const QVariantList answer =
        test::waitFor(
            channel.invokeMethod(QString::fromLatin1(HybridSileroVadClassifier::kScoreMethod),
                                 QVariantMap{{QStringLiteral("sampleRate"), truthRate(file)},
                                             {QStringLiteral("frames"), payloads}}))
            .toList();
    QCOMPARE(answer.size(), scan.frames.size());
    // Frame j is kept exactly when the map keeps its time.
    QByteArray expected;
    qsizetype kept = 0;
    for (qsizetype j = 0; j < scan.frames.size(); ++j) {
      const AdtsFrameInfo& frame = scan.frames[j];
      // The time is worked out from the frame's index, not its byte offset: at 48 kHz, three
      // frames of 1024 samples come before frame 3, so it starts at 64 ms.
      const qint64 startMs = AdtsFrameParser::durationMsFor(j, frame.sampleRate);
      const bool keptHere = std::any_of(
          fromWhole.offsetMap.keptSegments().cbegin(), fromWhole.offsetMap.keptSegments().cend(),
          [startMs](const VadKeptSegment& s) {
            // The segment is half-open, so a frame starting exactly where a segment ends is not
            // part of it.
            return s.originalStartMs <= startMs && startMs < s.originalEndMs;
          });
      if (!keptHere) {
        // Checked in one direction only: a cut frame must have scored below the threshold, but a
        // kept frame may score below it too.
        QVERIFY2(answer[j].toDouble() < SileroVadService::kSpeechThreshold,
                 "a speech frame was cut");
        continue;
      }
      // Header and payload are copied as they stand, so the comparison at the end also proves that
      // trimming does not re-encode or rewrite frames.
      expected += whole.mid(frame.offset, frame.frameLength);
      ++kept;
    }
    // If nothing had been cut, the byte comparison below would merely show that a file can be
    // copied.
    QVERIFY(kept < scan.frames.size());
    QCOMPARE(fromWhole.keptFrameCount, kept);
    QCOMPARE(fromParts.keptFrameCount, kept);
    // Comparing the serialised maps covers the time mapping as well, which equal frame counts
    // alone would not.
    QCOMPARE(fromParts.offsetMap.toJsonString(), fromWhole.offsetMap.toJsonString());
    for (const char* output : {"/w.aac", "/p.aac"}) {
      QFile trimmed(dir + QLatin1String(output));
      QVERIFY(trimmed.open(QIODevice::ReadOnly));
      QVERIFY2(trimmed.readAll() == expected, output);
    }
  }

  void batchesCutWhatOneCallCuts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("threads");
    QTest::newRow("48 kHz stereo, one decoding thread")
        << QStringLiteral("meeting_48k_stereo.aac") << 1;
    QTest::newRow("48 kHz stereo, two decoding threads")
        << QStringLiteral("meeting_48k_stereo.aac") << 2;
    QTest::newRow("16 kHz mono, one decoding thread")
        << QStringLiteral("meeting_16k_mono.aac") << 1;
  }

  void batchesCutWhatOneCallCuts() {
    // The recording in parts of 300 frames, across the batch edges (multiples of 512 here).
    QFETCH(QString, file);
    QFETCH(int, threads);
    QFile input(test::vadFixturePath(file));
    QVERIFY(input.open(QIODevice::ReadOnly));
    const QByteArray whole = input.readAll();
    const AdtsScanResult scan = AdtsFrameParser::scanValidAdtsBytes(whole);
    const QString dir = test::freshScratchDir(QStringLiteral("batches"));
    QStringList parts;
    for (qsizetype first = 0; first < scan.frames.size(); first += 300) {
      const qsizetype end = std::min(scan.frames.size(), first + 300);
      const qsizetype from = scan.frames[first].offset;
      const qsizetype to = end < scan.frames.size() ? scan.frames[end].offset : whole.size();
      QFile out(dir + QStringLiteral("/part%1.aac").arg(parts.size()));
      QVERIFY(out.open(QIODevice::WriteOnly));
      QCOMPARE(out.write(whole.mid(from, to - from)), to - from);
      parts << out.fileName();
    }

    // The same plug-in served twice: as it is, and as a detector that takes one call only.
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    const QString channelName = QString::fromLatin1(HybridSileroVadClassifier::kChannelName);
    QStringList streamedCalls;
    const auto trim = [&](bool batches, const QString& output) {
      BinaryMessenger messenger;
      auto* plugin = new host::VoiceActivityPlugin(&pool, &messenger);
      messenger.setMessageHandler(channelName, [&, plugin, batches](const QByteArray& message,
                                                                    BinaryMessenger::Reply reply) {
        const QString method = StandardMessageCodec::decodeMethodCall(
                                   message, StandardMessageCodec::ByteValues::borrowed)
                                   .method;
        if (!batches && method != QLatin1String(HybridSileroVadClassifier::kScoreMethod)) {
          reply(StandardMessageCodec::encodeNotImplementedEnvelope());
          return;
        }
        if (batches) streamedCalls << method;
        plugin->handleMessage(message, std::move(reply));
      });
      SileroVadService service(
          std::make_shared<HybridSileroVadClassifier>(MethodChannel(&messenger, channelName)));
      return test::waitFor(service.trimSilence(parts, output));
    };
    const SileroVadTrimResult oneCall = trim(false, dir + QStringLiteral("/one.aac"));
    const SileroVadTrimResult batched = trim(true, dir + QStringLiteral("/batched.aac"));

    const qsizetype batchesExpected =
        file.contains(QLatin1String("48k")) ? (threads == 1 ? 4 : 2) : 2;
    QCOMPARE(streamedCalls.count(QString::fromLatin1(HybridSileroVadClassifier::kMeasureMethod)),
             batchesExpected);
    QCOMPARE(streamedCalls.count(QString::fromLatin1(HybridSileroVadClassifier::kScoreMethod)), 0);
    QVERIFY(!oneCall.offsetMap.droppedIntervals().isEmpty());
    QCOMPARE(batched.keptFrameCount, oneCall.keptFrameCount);
    QCOMPARE(batched.offsetMap.toJsonString(), oneCall.offsetMap.toJsonString());
    QFile a(dir + QStringLiteral("/one.aac"));
    QFile b(dir + QStringLiteral("/batched.aac"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.readAll() == b.readAll());
  }

private:
  static int truthRate(const QString& file) { return test::loadTrimTruth(file).sampleRate; }
};

KIVO_TEST_MAIN_CORE(TrimQualityTest)
#include "trim_quality_test.moc"
