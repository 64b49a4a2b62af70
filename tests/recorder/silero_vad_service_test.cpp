#include "features/recorder/silero_vad_service.h"

#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/hybrid_silero_vad_classifier.h"
#include "test_support.h"
#include "vad_fixture.h"

#include <QDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace kivo;
using kivo::test::VadFile;

namespace {

// Taken from the classifier's own constant so that stub handler and classifier meet on the same
// channel. With differing names a stub would never be called, and the tests would see the energy
// fallback instead.
const QString kChannel = QString::fromLatin1(HybridSileroVadClassifier::kChannelName);

// One trim case. In a layout, `s` runs are speech frames and `.` runs silent ones, so "48000: s2
// .24 s1" is 27 frames. The expected mask "k2 -24 k1" must expand to the same 27 entries, counted
// across all files of the row.
struct TrimRow {
  const char* name;
  QStringList files;  // one "<rate>: <runs>" layout per input file
  const char* keep;   // per frame: k kept, - dropped
  // Compared as exact text, so key order and spacing matter. For "s2 .24 s1" the cut runs from
  // round(2 * 64 / 3) = 43 to round(26 * 64 / 3) = 555, and the last frame is 576 - 555 = 21 ms
  // long, which puts the trimmed end at 43 + 21 = 64. Trimmed time adds up the rounded frame
  // lengths: the row with mixed rates gives 21 + 22 + 43 + 43 = 129 although the original spans
  // 171.
  const char* mapJson;
  // Original time of position 0 in the trimmed audio. It is non-zero only where the start was cut:
  // 24 dropped leading frames at 48 kHz give 512.
  qint64 trimmedZeroToOriginal;
};

// At 48 kHz a frame lasts 21.333 ms: frame j starts at round(j * 64 / 3) ms. Kept apart from
// the Q_OBJECT class: moc cannot read raw strings.
const TrimRow kTrimRows[] = {
    {"48 kHz frames span 0-21, 21-43, 43-64",
     {"48000: s2 .24 s1"},
     "k2 -24 k1",
     R"({"version":1,"original_duration_ms":576,"trimmed_duration_ms":64,)"
     R"("dropped_intervals":[{"original_start_ms":43,"original_end_ms":555}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":43,"trimmed_start_ms":0,"trimmed_end_ms":43},)"
     R"({"original_start_ms":555,"original_end_ms":576,"trimmed_start_ms":43,"trimmed_end_ms":64}]})",
     0},
    {"23-frame pause (491 ms) stays",
     {"48000: s3 .23 s3"},
     "k29",
     R"({"version":1,"original_duration_ms":619,"trimmed_duration_ms":619,"dropped_intervals":[],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":619,"trimmed_start_ms":0,"trimmed_end_ms":619}]})",
     0},
    {"24-frame pause (512 ms) is dropped",
     {"48000: s3 .24 s3"},
     "k3 -24 k3",
     R"({"version":1,"original_duration_ms":640,"trimmed_duration_ms":128,)"
     R"("dropped_intervals":[{"original_start_ms":64,"original_end_ms":576}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":64,"trimmed_start_ms":0,"trimmed_end_ms":64},)"
     R"({"original_start_ms":576,"original_end_ms":640,"trimmed_start_ms":64,"trimmed_end_ms":128}]})",
     0},
    {"leading pause is dropped from 0",
     {"48000: .24 s3"},
     "-24 k3",
     R"({"version":1,"original_duration_ms":576,"trimmed_duration_ms":64,)"
     R"("dropped_intervals":[{"original_start_ms":0,"original_end_ms":512}],)"
     R"("kept_segments":[{"original_start_ms":512,"original_end_ms":576,"trimmed_start_ms":0,"trimmed_end_ms":64}]})",
     512},
    {"trailing pause is dropped to the end",
     {"48000: s3 .24"},
     "k3 -24",
     R"({"version":1,"original_duration_ms":576,"trimmed_duration_ms":64,)"
     R"("dropped_intervals":[{"original_start_ms":64,"original_end_ms":576}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":64,"trimmed_start_ms":0,"trimmed_end_ms":64}]})",
     0},
    {"trailing 23-frame pause stays",
     {"48000: s3 .23"},
     "k26",
     R"({"version":1,"original_duration_ms":555,"trimmed_duration_ms":555,"dropped_intervals":[],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":555,"trimmed_start_ms":0,"trimmed_end_ms":555}]})",
     0},
    {"silence throughout is kept whole",
     {"48000: .30"},
     "k30",
     R"({"version":1,"original_duration_ms":640,"trimmed_duration_ms":640,"dropped_intervals":[],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":640,"trimmed_start_ms":0,"trimmed_end_ms":640}]})",
     0},
    {"only the long one of several pauses goes",
     {"48000: s1 .5 s1 .30 s2 .10"},
     "k7 -30 k12",
     R"({"version":1,"original_duration_ms":1045,"trimmed_duration_ms":405,)"
     R"("dropped_intervals":[{"original_start_ms":149,"original_end_ms":789}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":149,"trimmed_start_ms":0,"trimmed_end_ms":149},)"
     R"({"original_start_ms":789,"original_end_ms":1045,"trimmed_start_ms":149,"trimmed_end_ms":405}]})",
     0},
    {"two dropped pauses",
     {"48000: s1 .24 s1 .24 s1"},
     "k1 -24 k1 -24 k1",
     R"({"version":1,"original_duration_ms":1088,"trimmed_duration_ms":64,)"
     R"("dropped_intervals":[{"original_start_ms":21,"original_end_ms":533},{"original_start_ms":555,"original_end_ms":1067}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":21,"trimmed_start_ms":0,"trimmed_end_ms":21},)"
     R"({"original_start_ms":533,"original_end_ms":555,"trimmed_start_ms":21,"trimmed_end_ms":43},)"
     R"({"original_start_ms":1067,"original_end_ms":1088,"trimmed_start_ms":43,"trimmed_end_ms":64}]})",
     0},
    {"24 kHz: 12-frame pause (512 ms) is dropped",
     {"24000: s1 .12 s1"},
     "k1 -12 k1",
     R"({"version":1,"original_duration_ms":597,"trimmed_duration_ms":85,)"
     R"("dropped_intervals":[{"original_start_ms":43,"original_end_ms":555}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":43,"trimmed_start_ms":0,"trimmed_end_ms":43},)"
     R"({"original_start_ms":555,"original_end_ms":597,"trimmed_start_ms":43,"trimmed_end_ms":85}]})",
     0},
    {"24 kHz: 11-frame pause (469 ms) stays",
     {"24000: s1 .11 s1"},
     "k13",
     R"({"version":1,"original_duration_ms":555,"trimmed_duration_ms":555,"dropped_intervals":[],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":555,"trimmed_start_ms":0,"trimmed_end_ms":555}]})",
     0},
    {"a pause across two files counts as one",
     {"48000: s2 .12", "48000: .12 s2"},
     "k2 -24 k2",
     R"({"version":1,"original_duration_ms":597,"trimmed_duration_ms":85,)"
     R"("dropped_intervals":[{"original_start_ms":43,"original_end_ms":555}],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":43,"trimmed_start_ms":0,"trimmed_end_ms":43},)"
     R"({"original_start_ms":555,"original_end_ms":597,"trimmed_start_ms":43,"trimmed_end_ms":85}]})",
     0},
    // Frame 2 is timed at 24 kHz as if all before it were: 85-128, then 128-171.
    {"each frame is timed at its own header's rate",
     {"48000: s2", "24000: s2"},
     "k4",
     R"({"version":1,"original_duration_ms":171,"trimmed_duration_ms":129,"dropped_intervals":[],)"
     R"("kept_segments":[{"original_start_ms":0,"original_end_ms":171,"trimmed_start_ms":0,"trimmed_end_ms":129}]})",
     0},
};

// Expected map when no frame was found: both durations are 0 and both lists are present but empty,
// not left out.
const char* const kEmptyMapJson =
    R"({"version":1,"original_duration_ms":0,"trimmed_duration_ms":0,"dropped_intervals":[],"kept_segments":[]})";

// Native answer for 50 dense frames: 0.5 is speech, NaN and 0.4999 are not.
QVariantList nativeAnswerForFiftyFrames() {
  // 1 + 24 + 1 + 24 = 50 scores, with speech at indexes 0 and 25. Each gap is 24 frames, the
  // shortest pause that is dropped at 48 kHz, so a single gap frame taken for speech would leave
  // its whole pause in the output.
  QVariantList answer{0.5};
  // Comparisons with NaN are false, so a check written as "below the threshold means silence"
  // would count these frames as speech. The expected map needs them to be silence.
  for (int i = 0; i < 24; ++i) answer << std::numeric_limits<double>::quiet_NaN();
  answer << 1.0;
  for (int i = 0; i < 24; ++i) answer << 0.4999;
  return answer;
}

// Frames 0 and 25 survive. Their rounded lengths are 21 - 0 = 21 and 555 - 533 = 22 ms, hence a
// trimmed duration of 43 out of 1067.
const char* const kNativeTrimMapJson =
    R"({"version":1,"original_duration_ms":1067,"trimmed_duration_ms":43,)"
    R"("dropped_intervals":[{"original_start_ms":21,"original_end_ms":533},{"original_start_ms":555,"original_end_ms":1067}],)"
    R"("kept_segments":[{"original_start_ms":0,"original_end_ms":21,"trimmed_start_ms":0,"trimmed_end_ms":21},)"
    R"({"original_start_ms":533,"original_end_ms":555,"trimmed_start_ms":21,"trimmed_end_ms":43}]})";

// Calls the native detector received.
struct Received {
  int calls = 0;
  // Only the latest call is kept; each new one overwrites it.
  MethodCall last;
};

using Answer = std::function<void(const MethodResult&)>;

// A detector that takes a recording in one scoreAdtsFrames call only, and knows no other method.
void serve(BinaryMessenger& messenger, Received& received, Answer answer) {
  MethodChannel(&messenger, kChannel)
      .setMethodCallHandler(
          [&received, answer = std::move(answer)](const MethodCall& call, MethodResult result) {
            if (call.method != QLatin1String(HybridSileroVadClassifier::kScoreMethod)) {
              result.notImplemented();
              return;
            }
            ++received.calls;
            received.last = call;
            answer(result);
          });
}

// A detector that takes the frames in batches of `batchFrames` and at the end answers each
// received payload's energy score: a trim through it cuts what the fallback cuts exactly when
// every payload arrived once, in order. `failOn` (a method name) answers that method's call
// with a platform error instead.
struct BatchDetector {
  qint64 batchFrames = 0;
  QString failOn;
  QStringList methods;
  QList<qsizetype> batches;
  QList<QByteArray> payloads;
  QVariant cancelled;

  void serveOn(BinaryMessenger& messenger) {
    MethodChannel(&messenger, kChannel)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          methods << call.method;
          const QVariantMap args = call.arguments.toMap();
          if (call.method == failOn) {
            result.error(QStringLiteral("VAD_FAILED"), QStringLiteral("scripted"));
          } else if (call.method == QLatin1String(HybridSileroVadClassifier::kBeginScoringMethod)) {
            result.success(QVariantMap{{QStringLiteral("session"), qint64(7)},
                                       {QStringLiteral("batchFrames"), batchFrames}});
          } else if (call.method == QLatin1String(HybridSileroVadClassifier::kMeasureMethod)) {
            const QVariantList frames = args.value(QStringLiteral("frames")).toList();
            batches << frames.size();
            for (const QVariant& frame : frames) payloads << frame.toByteArray();
            result.success();
          } else if (call.method ==
                     QLatin1String(HybridSileroVadClassifier::kFinishScoringMethod)) {
            QVariantList answer;
            for (const QByteArray& p : payloads) {
              answer << HybridSileroVadClassifier::_scorePayloadEnergy(p);
            }
            result.success(answer);
          } else if (call.method ==
                     QLatin1String(HybridSileroVadClassifier::kCancelScoringMethod)) {
            cancelled = args.value(QStringLiteral("session"));
            result.success();
          } else {
            result.notImplemented();
          }
        });
  }
};

// Without a prior serve() on the messenger, the classifier made here finds no handler and scores
// by payload energy.
std::shared_ptr<HybridSileroVadClassifier> classifierOn(BinaryMessenger* messenger) {
  return std::make_shared<HybridSileroVadClassifier>(MethodChannel(messenger, kChannel));
}

// Drops the 7-byte ADTS header, the length it has without a CRC. The detector is sent payloads
// only, while the trimmed file holds whole frames.
QByteArray payloadOf(const QByteArray& frame) {
  return frame.mid(7);
}

// Builds the description of a frame from its payload alone, adding the 7 header bytes back to the
// length. The payload goes in as a non-owning view, so callers keep the QByteArray in a named
// variable until scoring is done.
AdtsFrameInfo frameInfo(const QByteArray& payload, int sampleRate) {
  return AdtsFrameInfo{0, int(payload.size()) + 7, sampleRate, 2, QByteArrayView(payload)};
}

// Runs `run` and returns the text of the Exception it throws. The two other outcomes come back as
// markers starting with '<', so a caller can tell "threw the expected type" by checking the first
// character, and a failing check still prints what happened instead.
template <class Exception>
QString failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& e) {
    return e.toString();
  } catch (...) {
    return QStringLiteral("<other exception>");
  }
  return QStringLiteral("<no exception>");
}

}  // namespace

Q_DECLARE_METATYPE(QList<qint16>)
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<qsizetype>)

class SileroVadServiceTest : public QObject {
  Q_OBJECT

private slots:
  // Qt Test runs this before the test of the same name and then calls that test once per row.
  void trimsLongPausesAndMapsTheCuts_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("keep");
    QTest::addColumn<QString>("mapJson");
    QTest::addColumn<qint64>("trimmedZeroToOriginal");
    QTest::addColumn<bool>("native");
    // Each layout twice: scored by the fallback, and by a native detector that receives every
    // file's payloads in one call and answers what the fallback would.
    for (const bool native : {false, true}) {
      for (const TrimRow& row : kTrimRows) {
        // The prefix keeps the two runs of a layout apart by name, so a failure tells which scorer
        // was in use.
        QTest::addRow("%s%s", native ? "native: " : "", row.name)
            << row.files << QString::fromLatin1(row.keep) << QString::fromLatin1(row.mapJson)
            << row.trimmedZeroToOriginal << native;
      }
    }
  }
  // Trims the generated files of a row and derives the expected bytes from the mask: the kept
  // frames joined in input order, headers included and otherwise unchanged. Both scorers must give
  // the same file and the same map.
  void trimsLongPausesAndMapsTheCuts() {
    QFETCH(QStringList, files);
    QFETCH(QString, keep);
    QFETCH(QString, mapJson);
    QFETCH(qint64, trimmedZeroToOriginal);
    QFETCH(bool, native);

    const QString dir = test::freshScratchDir(QStringLiteral("trim"));
    QStringList inputs;
    QList<QByteArray> frames;
    int number = 0;
    for (const QString& layout : files) {
      const VadFile file = test::vadFile(layout, number);
      inputs << test::writeFixture(dir + QStringLiteral("/in%1.aac").arg(inputs.size()),
                                   file.bytes);
      frames += file.frames;
    }
    const QString keepMask = test::expandRuns(keep);
    // Guards the loop below, which indexes the mask by frame number. A row whose mask and layouts
    // disagree in length stops here rather than reading past the end.
    QCOMPARE(keepMask.size(), frames.size());
    QByteArray expectedOutput;
    for (qsizetype j = 0; j < frames.size(); ++j) {
      if (keepMask[j] == QLatin1Char('k')) expectedOutput += frames[j];
    }

    BinaryMessenger messenger;
    Received received;
    // For the other rows nothing is registered on the messenger, and that is what selects the
    // fallback.
    if (native) {
      // Answers from the call `received` has just kept.
      serve(messenger, received, [&received](const MethodResult& result) {
        QVariantList answer;
        for (const QVariant& payload :
             received.last.arguments.toMap().value(QStringLiteral("frames")).toList()) {
          answer << HybridSileroVadClassifier::_scorePayloadEnergy(payload.toByteArray());
        }
        result.success(answer);
      });
    }
    SileroVadService service(classifierOn(&messenger));
    // The test does not create these two folder levels, so the trim only succeeds if the service
    // makes missing parent folders itself.
    const QString output = dir + QStringLiteral("/nested/deeper/out.aac");
    const SileroVadTrimResult result = kivo::test::waitFor(service.trimSilence(inputs, output));

    if (native) {
      // One call even when a row has two files. Scoring each file separately would show up as a
      // count of 2.
      QCOMPARE(received.calls, 1);
      QVariantList payloads;
      for (const QByteArray& frame : frames) payloads << payloadOf(frame);
      const QVariantMap args = received.last.arguments.toMap();
      QCOMPARE(args.value(QStringLiteral("frames")).toList(), payloads);
      // The message has a single rate field, and it carries the first file's. For the row that
      // mixes 48000 and 24000 this expects 48000, the text before the colon of the first layout.
      QCOMPARE(args.value(QStringLiteral("sampleRate")).toLongLong(),
               files.first().section(QLatin1Char(':'), 0, 0).toLongLong());
    }
    QCOMPARE(result.outputPath, output);
    QCOMPARE(result.offsetMap.toJsonString(), mapJson);
    QCOMPARE(result.keptFrameCount, keepMask.count(QLatin1Char('k')));
    QCOMPARE(result.offsetMap.trimmedToOriginalMs(0), trimmedZeroToOriginal);
    QCOMPARE(test::readFixture(output), expectedOutput);
  }

  // Input without a single frame is a normal result, not an error: zero kept frames, an empty map
  // and an output file of zero bytes. This covers files that hold no frames as well as an empty
  // list of inputs.
  void noValidFrameWritesAnEmptyFile() {
    const QString dir = test::freshScratchDir(QStringLiteral("empty"));
    const QStringList inputs{
        test::writeFixture(dir + QStringLiteral("/empty.aac"), {}),
        test::writeFixture(dir + QStringLiteral("/junk.aac"), "not adts at all")};
    // The output starts with content so that the first pass proves it gets replaced. A service
    // that returned early on finding no frames would leave the old text behind.
    const QString output = test::writeFixture(dir + QStringLiteral("/out.aac"), "an older trim");

    BinaryMessenger messenger;
    SileroVadService service(classifierOn(&messenger));
    for (const QStringList& paths : {inputs, QStringList{}}) {
      const SileroVadTrimResult result = kivo::test::waitFor(service.trimSilence(paths, output));
      QCOMPARE(result.keptFrameCount, 0);
      QCOMPARE(result.outputPath, output);
      QCOMPARE(result.offsetMap.toJsonString(), QString::fromLatin1(kEmptyMapJson));
      QVERIFY(QFileInfo(output).isFile());
      QCOMPARE(test::readFixture(output), QByteArray());
    }
  }

  // `%1` stands for the scratch folder, known only once the test runs. Each expected text ends in
  // ": " because the reason that follows comes from the system and is not pinned.
  void fileFailuresNameThePath_data() {
    QTest::addColumn<QString>("input");   // relative to the scratch folder
    QTest::addColumn<QString>("output");  // likewise
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing input") << "missing.aac"
                                   << "out.aac"
                                   << "Cannot read %1/missing.aac: ";
    QTest::newRow("output is a folder") << "in.aac"
                                        << "folder"
                                        << "Cannot write %1/folder: ";
    // The parent of this output is an ordinary file, so no folder can be made there; the message
    // must still name the output path, not the parent.
    QTest::newRow("output below a regular file") << "in.aac"
                                                 << "in.aac/out.aac"
                                                 << "Cannot write %1/in.aac/out.aac: ";
  }
  void fileFailuresNameThePath() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, expected);
    const QString dir = test::freshScratchDir(QStringLiteral("failures"));
    int number = 0;
    test::writeFixture(dir + QStringLiteral("/in.aac"), test::vadFile("48000: s3", number).bytes);
    QVERIFY(QDir(dir).mkdir(QStringLiteral("folder")));

    BinaryMessenger messenger;
    SileroVadService service(classifierOn(&messenger));
    // Only a FileSystemException yields its text here. Success or another exception type gives a
    // '<' marker, which then fails the prefix check.
    const QString failure = failureOf<FileSystemException>([&] {
      (void)kivo::test::waitFor(
          service.trimSilence({dir + QLatin1Char('/') + input}, dir + QLatin1Char('/') + output));
    });
    QVERIFY2(failure.startsWith(expected.arg(dir)), qPrintable(failure));
    // The prefix alone would pass the check above, so the length shows that some reason follows
    // it.
    QVERIFY2(failure.size() > expected.arg(dir).size(), "the reason is missing");
  }

  // All 50 frames are dense, so the energy fallback would keep the whole file. Any cut in the
  // result must therefore come from the native scores.
  void trimsByTheNativeDetectorWhenOneAnswers() {
    const QString dir = test::freshScratchDir(QStringLiteral("native"));
    int number = 0;
    const VadFile file = test::vadFile(QStringLiteral("48000: s50"), number);
    const QString input = test::writeFixture(dir + QStringLiteral("/in.aac"), file.bytes);

    BinaryMessenger messenger;
    Received received;
    serve(messenger, received,
          [](const MethodResult& result) { result.success(nativeAnswerForFiftyFrames()); });
    SileroVadService service(classifierOn(&messenger));
    const SileroVadTrimResult result =
        kivo::test::waitFor(service.trimSilence({input}, dir + QStringLiteral("/out.aac")));

    QCOMPARE(received.calls, 1);
    QCOMPARE(received.last.arguments.toMap().value(QStringLiteral("frames")).toList().size(), 50);
    QCOMPARE(result.offsetMap.toJsonString(), QString::fromLatin1(kNativeTrimMapJson));
    QCOMPARE(result.keptFrameCount, 2);
    // The bytes come from indexes 0 and 25, the two positions scored 0.5 and 1.0. This also ties
    // each score to the frame at the same place in the request.
    QCOMPARE(test::readFixture(dir + QStringLiteral("/out.aac")), file.frames[0] + file.frames[25]);
  }

  // The stub's scores differ from the fallback's 0.05 and 0.92, so a silent switch to the fallback
  // cannot pass. The second score is an integer and must arrive as 1.0: whole numbers count as
  // valid scores.
  void classifierUsesAWellFormedNativeAnswer() {
    const QByteArray first = payloadOf(test::vadFrame(false, 1, 16000));
    const QByteArray second = payloadOf(test::vadFrame(true, 2, 48000));
    BinaryMessenger messenger;
    Received received;
    serve(messenger, received, [](const MethodResult& result) {
      result.success(QVariantList{0.25, qint64(1)});
    });
    HybridSileroVadClassifier classifier(MethodChannel(&messenger, kChannel));

    const QList<double> scores = kivo::test::waitFor(
        classifier.scoreSpeechProbabilities({frameInfo(first, 16000), frameInfo(second, 48000)}));
    QCOMPARE(scores, (QList<double>{0.25, 1.0}));
    QCOMPARE(received.calls, 1);
    QCOMPARE(received.last.method, QStringLiteral("scoreAdtsFrames"));
    const QVariantMap args = received.last.arguments.toMap();
    // A QVariantMap returns its keys sorted, so this fixes the exact set of arguments, not the
    // order in which they were added.
    QCOMPARE(args.keys(), (QStringList{"frames", "sampleRate"}));
    // The two frames differ in rate, and the first one's goes into the message.
    QCOMPARE(args.value(QStringLiteral("sampleRate")).toLongLong(), 16000);
    QCOMPARE(args.value(QStringLiteral("frames")).toList(), (QVariantList{first, second}));

    // Nothing to score asks nobody.
    QCOMPARE(kivo::test::waitFor(classifier.scoreSpeechProbabilities({})), QList<double>());
    // Still 1 from the call before: the empty list was answered without reaching the handler.
    QCOMPARE(received.calls, 1);
  }

  // Each row is a way for the detector to be absent, to fail or to answer in an unusable shape
  // when two scores are due. All of them must end in the same energy scores and not in an
  // exception.
  void classifierFallsBackToPayloadEnergy_data() {
    QTest::addColumn<QString>("answer");
    for (const char* row :
         {"no handler", "null", "one fewer", "one more", "not a list", "a non-number in the list",
          "not implemented", "platform error", "handler throws"}) {
      QTest::newRow(row) << QString::fromLatin1(row);
    }
  }
  void classifierFallsBackToPayloadEnergy() {
    QFETCH(QString, answer);
    const QByteArray dense = payloadOf(test::vadFrame(true, 1, 48000));
    const QByteArray silent = payloadOf(test::vadFrame(false, 2, 48000));
    BinaryMessenger messenger;
    Received received;
    if (answer != QLatin1String("no handler")) {
      // The row name picks the reply, and each name matches exactly one branch, so a result is
      // answered at most once. The stub scores are 0.6, a value the fallback does not produce
      // here, which makes a partly used answer visible.
      serve(messenger, received, [answer](const MethodResult& result) {
        if (answer == QLatin1String("null")) result.success();
        if (answer == QLatin1String("one fewer")) result.success(QVariantList{0.6});
        if (answer == QLatin1String("one more")) result.success(QVariantList{0.6, 0.6, 0.6});
        if (answer == QLatin1String("not a list")) result.success(QStringLiteral("0.6,0.6"));
        if (answer == QLatin1String("a non-number in the list")) {
          // The string looks like a number and QVariant would convert it on request, so the
          // entry's type has to be checked. One bad entry rejects the whole list: the expected
          // first score is the fallback's 0.92, not the valid 0.6 beside it.
          result.success(QVariantList{0.6, QStringLiteral("0.6")});
        }
        if (answer == QLatin1String("not implemented")) result.notImplemented();
        if (answer == QLatin1String("platform error"))
          result.error(QStringLiteral("MODEL_MISSING"));
        // Leaves the handler without having answered the result, so the failure reaches the
        // classifier only through the exception.
        if (answer == QLatin1String("handler throws")) throw std::runtime_error("model crashed");
      });
    }
    HybridSileroVadClassifier classifier(MethodChannel(&messenger, kChannel));
    const QList<double> scores = kivo::test::waitFor(
        classifier.scoreSpeechProbabilities({frameInfo(dense, 48000), frameInfo(silent, 48000)}));
    QCOMPARE(scores, (QList<double>{0.92, 0.05}));
    // Exactly one call where a handler exists: a bad answer leads straight to the fallback, with
    // no second try.
    QCOMPARE(received.calls, answer == QLatin1String("no handler") ? 0 : 1);
  }

  // Marks the limit of the fallback: a reply that cannot be decoded and a messenger that is gone
  // must reach the caller as FormatException and StateError, not turn into energy scores.
  void classifierPropagatesOtherFailures() {
    const QByteArray payload = payloadOf(test::vadFrame(true, 1, 48000));
    const QList<AdtsFrameInfo> frames{frameInfo(payload, 48000)};

    // An answer that does not decode is a broken host, not a missing detector.
    BinaryMessenger messenger;
    // Registered on the messenger itself rather than through a MethodChannel, so the reply bytes
    // go out as they are instead of being encoded as a proper result.
    messenger.setMessageHandler(kChannel, [](const QByteArray&, BinaryMessenger::Reply reply) {
      reply(QByteArray("\x07\x09", 2));
    });
    HybridSileroVadClassifier garbled(MethodChannel(&messenger, kChannel));
    const QString undecodable = failureOf<FormatException>(
        [&] { (void)kivo::test::waitFor(garbled.scoreSpeechProbabilities(frames)); });
    QVERIFY2(!undecodable.startsWith(QLatin1Char('<')), qPrintable(undecodable));

    auto gone = std::make_unique<BinaryMessenger>();
    HybridSileroVadClassifier orphaned(MethodChannel(gone.get(), kChannel));
    // The messenger is destroyed after the channel was built on it and before the first call. The
    // classifier must notice this and throw StateError rather than use a dangling pointer.
    gone.reset();
    const QString noMessenger = failureOf<StateError>(
        [&] { (void)kivo::test::waitFor(orphaned.scoreSpeechProbabilities(frames)); });
    // A leading '<' means that failureOf caught nothing or caught another type.
    QVERIFY2(!noMessenger.startsWith(QLatin1Char('<')), qPrintable(noMessenger));
  }

  // Sizes and counts sit around 2^7, 2^14 and 2^21, the points where a length written with seven
  // bits per byte grows by one byte. Payload lengths and the number of frames are both taken
  // across such points, since each is a length in the message.
  void scoreCallIsWhatTheCodecEncodes_data() {
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<QList<QByteArray>>("payloads");
    // Payload i has i % 5 bytes of the letter at i % 26, so i = 7 gives "hh" and every fifth
    // payload is empty. Neighbours differ, which makes a skipped or swapped payload change the
    // bytes.
    const auto numbered = [](qsizetype count) {
      QList<QByteArray> payloads;
      for (qsizetype i = 0; i < count; ++i) payloads << QByteArray(int(i % 5), char('a' + i % 26));
      return payloads;
    };
    QTest::newRow("no frames") << 48000 << QList<QByteArray>{};
    QTest::newRow("one frame") << 16000 << QList<QByteArray>{QByteArray("\x00\xFF\x5A", 3)};
    QTest::newRow("sizes 0, 1, 127, 128")
        << 24000 << QList<QByteArray>{{}, "x", QByteArray(127, 'a'), QByteArray(128, 'b')};
    QTest::newRow("sizes 16383 and 16384")
        << 44100 << QList<QByteArray>{QByteArray(16383, 'c'), QByteArray(16384, 'd')};
    QTest::newRow("a size above 2 MiB") << 8000 << QList<QByteArray>{QByteArray(2'097'152, 'e')};
    QTest::newRow("128 frames") << 48000 << numbered(128);
    QTest::newRow("16384 frames") << 96000 << numbered(16384);
  }
  // encodeScoreCall writes the message from a payload source, without a QVariantList of all
  // payloads. The result must equal, byte for byte, what the generic codec makes of the same call,
  // because the receiving side decodes it as an ordinary method call.
  void scoreCallIsWhatTheCodecEncodes() {
    QFETCH(int, sampleRate);
    QFETCH(QList<QByteArray>, payloads);
    struct Payloads final : AdtsPayloadSource {
      QList<QByteArray> list;
      qsizetype frameCount() const override { return list.size(); }
      // Deliberately unlike the rates in the rows: the message must carry the rate passed as an
      // argument, so one that took it from the source would not match.
      int sampleRateOf(qsizetype) const override { return 0; }
      qsizetype payloadSizeOf(qsizetype frame) const override { return list[frame].size(); }
      void forEachPayload(const std::function<void(QByteArrayView)>& visit) const override {
        for (const QByteArray& payload : list) visit(payload);
      }
    } source;
    source.list = payloads;
    QVariantList frames;
    for (const QByteArray& payload : payloads) frames << payload;

    const QByteArray streamed = HybridSileroVadClassifier::encodeScoreCall(sampleRate, source);
    // QVariantMap iterates in key order, so "frames" comes before "sampleRate" whatever the order
    // written here. A streaming encoder has to follow the same order to match.
    const QByteArray encoded = StandardMessageCodec::encodeMethodCall(
        QStringLiteral("scoreAdtsFrames"), QVariantMap{{QStringLiteral("sampleRate"), sampleRate},
                                                       {QStringLiteral("frames"), frames}});
    // Comparing sizes first reports both numbers when a length prefix is off. The contents, which
    // reach megabytes in some rows, are then checked by a plain true or false.
    QCOMPARE(streamed.size(), encoded.size());
    QVERIFY(streamed == encoded);
  }

  void aSourceThatChangesWhileReadFailsTheCall() {
    // A payload that is not the size the message was sized with would shift every byte after
    // it: the message is refused rather than sent.
    struct Shrinking final : AdtsPayloadSource {
      qsizetype frameCount() const override { return 2; }
      int sampleRateOf(qsizetype) const override { return 48000; }
      // Two payloads of 4 bytes are announced, 8 in all, but the visit below delivers 4 + 3 = 7.
      qsizetype payloadSizeOf(qsizetype) const override { return 4; }
      void forEachPayload(const std::function<void(QByteArrayView)>& visit) const override {
        visit("abcd");
        visit("abc");
      }
    };
    QVERIFY(!failureOf<StateError>([] {
               (void)HybridSileroVadClassifier::encodeScoreCall(48000, Shrinking());
             }).startsWith(QLatin1Char('<')));
  }

  // The same 40050 frames are trimmed once as one file and once split after frame 40029, right
  // where the pause ends. Both runs must give equal maps and equal bytes, so neither block borders
  // nor file borders may lose, repeat or mistime a frame.
  void filesLargerThanAReadBlockTrimAsTheirParts() {
    // More than 4 MiB of frames in one file: frames and a kept run cross the blocks it is read in.
    const QString dir = test::freshScratchDir(QStringLiteral("large"));
    int number = 0;
    const VadFile first = test::vadFile(QStringLiteral("48000: s40000 .30"), number);
    const VadFile second = test::vadFile(QStringLiteral("48000: s20"), number);
    const QList<QByteArray> frames = first.frames + second.frames;
    QByteArray whole;
    for (const QByteArray& frame : frames) whole += frame;
    const QString wholePath = test::writeFixture(dir + QStringLiteral("/whole.aac"), whole);
    const QStringList parts{test::writeFixture(dir + QStringLiteral("/a.aac"), first.bytes),
                            test::writeFixture(dir + QStringLiteral("/b.aac"), second.bytes)};

    BinaryMessenger messenger;
    SileroVadService service(classifierOn(&messenger));
    const SileroVadTrimResult fromWhole =
        kivo::test::waitFor(service.trimSilence({wholePath}, dir + QStringLiteral("/w.aac")));
    const SileroVadTrimResult fromParts =
        kivo::test::waitFor(service.trimSilence(parts, dir + QStringLiteral("/p.aac")));

    QByteArray expected;
    for (qsizetype j = 0; j < frames.size(); ++j) {
      // Frames 40000 to 40029 are the silent run, 30 frames or 640 ms at 48 kHz, long enough to be
      // dropped. The remaining 40000 + 20 frames give the 40020 expected below.
      if (j < 40000 || j >= 40030) expected += frames[j];
    }
    QCOMPARE(fromWhole.keptFrameCount, 40020);
    QCOMPARE(fromParts.keptFrameCount, 40020);
    QCOMPARE(fromParts.offsetMap.toJsonString(), fromWhole.offsetMap.toJsonString());
    QCOMPARE(fromWhole.offsetMap.droppedIntervals().size(), 1);
    QVERIFY(test::readFixture(dir + QStringLiteral("/w.aac")) == expected);
    QVERIFY(test::readFixture(dir + QStringLiteral("/p.aac")) == expected);
  }

  void batchesCarryEveryPayloadOnceInOrder_data() {
    QTest::addColumn<qint64>("batchFrames");
    QTest::addColumn<QString>("failOn");
    QTest::addColumn<QList<qsizetype>>("batches");
    // 40030 frames in the first file (more than one read block), 20 in the second.
    QTest::newRow("batches across the read blocks and the files")
        << qint64(15001) << QString() << QList<qsizetype>{15001, 15001, 10048};
    QTest::newRow("a batch ending with the first file")
        << qint64(40030) << QString() << QList<qsizetype>{40030, 20};
    QTest::newRow("one batch larger than the recording")
        << qint64(100000) << QString() << QList<qsizetype>{40050};
    QTest::newRow("a batch refused: the fallback")
        << qint64(15001) << QString::fromLatin1(HybridSileroVadClassifier::kMeasureMethod)
        << QList<qsizetype>{};
    QTest::newRow("the beginning refused: the fallback")
        << qint64(15001) << QString::fromLatin1(HybridSileroVadClassifier::kBeginScoringMethod)
        << QList<qsizetype>{};
  }
  void batchesCarryEveryPayloadOnceInOrder() {
    QFETCH(qint64, batchFrames);
    QFETCH(QString, failOn);
    QFETCH(QList<qsizetype>, batches);
    const QString dir = test::freshScratchDir(QStringLiteral("batches"));
    int number = 0;
    const VadFile first = test::vadFile(QStringLiteral("48000: s40000 .30"), number);
    const VadFile second = test::vadFile(QStringLiteral("48000: s20"), number);
    const QStringList parts{test::writeFixture(dir + QStringLiteral("/a.aac"), first.bytes),
                            test::writeFixture(dir + QStringLiteral("/b.aac"), second.bytes)};
    QByteArray expected;
    QList<QByteArray> payloads;
    for (const QByteArray& frame : first.frames + second.frames) {
      if (payloads.size() < 40000 || payloads.size() >= 40030) expected += frame;
      payloads << payloadOf(frame);
    }

    BinaryMessenger messenger;
    BatchDetector detector;
    detector.batchFrames = batchFrames;
    detector.failOn = failOn;
    detector.serveOn(messenger);
    SileroVadService service(classifierOn(&messenger));
    const SileroVadTrimResult result =
        kivo::test::waitFor(service.trimSilence(parts, dir + QStringLiteral("/out.aac")));

    // Answered or fallen back, the cut is the same.
    QCOMPARE(result.keptFrameCount, 40020);
    QVERIFY(test::readFixture(dir + QStringLiteral("/out.aac")) == expected);
    QCOMPARE(detector.methods.first(),
             QString::fromLatin1(HybridSileroVadClassifier::kBeginScoringMethod));
    QVERIFY(
        !detector.methods.contains(QString::fromLatin1(HybridSileroVadClassifier::kScoreMethod)));
    if (failOn.isEmpty()) {
      QCOMPARE(detector.batches, batches);
      QVERIFY(detector.payloads == payloads);
      QCOMPARE(detector.methods.last(),
               QString::fromLatin1(HybridSileroVadClassifier::kFinishScoringMethod));
    } else {
      // Nothing more is sent after a refusal.
      QCOMPARE(detector.methods.last(), failOn);
      QVERIFY(!detector.methods.contains(
          QString::fromLatin1(HybridSileroVadClassifier::kFinishScoringMethod)));
    }
  }

  void aDetectorThatDoesNotTakeBatchesGetsOneCall_data() {
    QTest::addColumn<QString>("begun");
    for (const char* row : {"not implemented", "a list", "no batch size", "a batch size of 0"}) {
      QTest::newRow(row) << QString::fromLatin1(row);
    }
  }
  void aDetectorThatDoesNotTakeBatchesGetsOneCall() {
    QFETCH(QString, begun);
    const QByteArray payload = payloadOf(test::vadFrame(true, 1, 48000));
    BinaryMessenger messenger;
    QStringList methods;
    MethodChannel(&messenger, kChannel)
        .setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
          methods << call.method;
          if (call.method == QLatin1String(HybridSileroVadClassifier::kScoreMethod)) {
            result.success(QVariantList{0.25, 0.75});
          } else if (begun == QLatin1String("a list")) {
            result.success(QVariantList{0.25, 0.75});
          } else if (begun == QLatin1String("no batch size")) {
            result.success(QVariantMap{{QStringLiteral("session"), qint64(1)}});
          } else if (begun == QLatin1String("a batch size of 0")) {
            result.success(QVariantMap{{QStringLiteral("session"), qint64(1)},
                                       {QStringLiteral("batchFrames"), qint64(0)}});
          } else {
            result.notImplemented();
          }
        });
    HybridSileroVadClassifier classifier(MethodChannel(&messenger, kChannel));
    const QList<double> scores = kivo::test::waitFor(classifier.scoreSpeechProbabilities(
        {frameInfo(payload, 48000), frameInfo(payload, 48000)}));
    QCOMPARE(scores, (QList<double>{0.25, 0.75}));
    QCOMPARE(methods,
             (QStringList{QString::fromLatin1(HybridSileroVadClassifier::kBeginScoringMethod),
                          QString::fromLatin1(HybridSileroVadClassifier::kScoreMethod)}));
  }

  void aSourceFailingBetweenBatchesCancelsTheSession() {
    // The second batch cannot be read: the failure reaches the caller and the detector is told
    // to drop what it measured.
    struct FailsAfterTwo final : AdtsPayloadSource {
      QByteArray payload = payloadOf(test::vadFrame(true, 1, 48000));
      qsizetype frameCount() const override { return 4; }
      int sampleRateOf(qsizetype) const override { return 48000; }
      qsizetype payloadSizeOf(qsizetype) const override { return payload.size(); }
      void forEachPayload(const std::function<void(QByteArrayView)>& visit) const override {
        forEachPayloadIn(0, 4, visit);
      }
      void forEachPayloadIn(qsizetype first, qsizetype count,
                            const std::function<void(QByteArrayView)>& visit) const override {
        if (first >= 2) {
          throw FileSystemException(QStringLiteral("Cannot read"), QStringLiteral("/x.aac"),
                                    QStringLiteral("gone"));
        }
        for (qsizetype i = 0; i < count; ++i) visit(payload);
      }
    };
    BinaryMessenger messenger;
    BatchDetector detector;
    detector.batchFrames = 2;
    detector.serveOn(messenger);
    HybridSileroVadClassifier classifier(MethodChannel(&messenger, kChannel));
    const QString failure = failureOf<FileSystemException>([&] {
      (void)kivo::test::waitFor(
          classifier.scoreSpeechProbabilitiesFrom(std::make_shared<const FailsAfterTwo>()));
    });
    QVERIFY2(failure.contains(QLatin1String("gone")), qPrintable(failure));
    QCOMPARE(detector.batches, (QList<qsizetype>{2}));
    // The cancel is sent without waiting for its answer.
    QTRY_COMPARE(detector.cancelled.toLongLong(), 7);
  }

  void payloadEnergy_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<double>("expected");
    // Puts `dense` bytes of 0x11 at every third place of a 100-byte payload and fills the rest
    // with padding. That leaves room for 34 such bytes at most, since index 99 is the last.
    const auto withDense = [](int dense, char padding) {
      QByteArray payload(100, padding);
      for (int i = 0; i < dense; ++i) payload[i * 3] = char(0x11);
      return payload;
    };
    // An empty payload has no share of dense bytes to work out and scores 0.0, distinct from the
    // 0.05 of a silent one.
    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("15 of 100 dense") << withDense(15, 0) << 0.92;
    // One byte fewer than the row above changes the score, so the limit lies above 14 % and no
    // higher than 15 % of the payload, with 15 % itself counted as speech.
    QTest::newRow("14 of 100 dense") << withDense(14, 0) << 0.05;
    QTest::newRow("0xFF is padding too") << withDense(14, char(0xFF)) << 0.05;
    QTest::newRow("15 dense among 0xFF") << withDense(15, char(0xFF)) << 0.92;
    // The rule is a share, not a count: 1 of 1 is enough for the high score.
    QTest::newRow("single dense byte") << QByteArray(1, char(0x80)) << 0.92;
  }
  void payloadEnergy() {
    QFETCH(QByteArray, payload);
    QFETCH(double, expected);
    QCOMPARE(HybridSileroVadClassifier::_scorePayloadEnergy(payload), expected);
  }

  void pcmBlockProbability_data() {
    QTest::addColumn<QList<qint16>>("samples");
    QTest::addColumn<double>("expected");
    QTest::newRow("empty") << QList<qint16>{} << 0.0;
    QTest::newRow("digital silence") << QList<qint16>{0, 0, 0} << 0.05;
    // The level is the mean of absolute values: (256 + 256) / 2 = 256 reaches the limit. A signed
    // mean would be 0 here and score as silence.
    QTest::newRow("mean exactly 256") << QList<qint16>{256, -256} << 0.92;
    // (256 + 255) / 2 = 255.5 stays below the limit, so the mean must not be rounded up to 256
    // before it is compared.
    QTest::newRow("mean 255.5") << QList<qint16>{256, -255} << 0.05;
    // The absolute value of -32768 does not fit in 16 bits. The level has to be computed in a
    // wider type, or the loudest possible block could come out as negative.
    QTest::newRow("full-scale negative") << QList<qint16>{-32768, -32768} << 0.92;
  }
  // No handler is registered, so the score comes from the fallback, applied to the frame that the
  // service builds from the samples.
  void pcmBlockProbability() {
    QFETCH(QList<qint16>, samples);
    QFETCH(double, expected);
    BinaryMessenger messenger;
    SileroVadService service(classifierOn(&messenger));
    QCOMPARE(kivo::test::waitFor(service.scorePcm16SpeechProbability(samples)), expected);
  }

  // The service does not send the samples. It sends one 64-byte payload at 48000 with a single
  // fill value: 90 for a block with mean level 1000, 0 for one with mean level 3. Under the energy
  // rule these two fills count as fully dense and fully padding, so the fallback tells loud from
  // quiet as well.
  void pcmBlockReachesTheDetectorAsOneSyntheticFrame() {
    BinaryMessenger messenger;
    Received received;
    serve(messenger, received,
          [](const MethodResult& result) { result.success(QVariantList{0.7}); });
    SileroVadService service(classifierOn(&messenger));
    for (const auto& [samples, fill] :
         {std::pair{QList<qint16>(10, 1000), char(90)}, std::pair{QList<qint16>(10, 3), char(0)}}) {
      // The detector's 0.7 comes back unchanged for the loud and the quiet block alike, so the
      // service adds no verdict of its own on top.
      QCOMPARE(kivo::test::waitFor(service.scorePcm16SpeechProbability(samples)), 0.7);
      const QVariantMap args = received.last.arguments.toMap();
      QCOMPARE(args.value(QStringLiteral("sampleRate")).toLongLong(), 48000);
      QCOMPARE(args.value(QStringLiteral("frames")).toList(), (QVariantList{QByteArray(64, fill)}));
    }
  }
};

// The .moc include has to stay below the class: with Q_OBJECT used in a .cpp, the code moc
// generates is compiled as part of this file and needs the full class definition before it.
KIVO_TEST_MAIN_CORE(SileroVadServiceTest)
#include "silero_vad_service_test.moc"
