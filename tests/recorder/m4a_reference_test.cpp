// Our M4A files against an outside reference: ffprobe must read the format and length right,
// and ffmpeg must decode exactly the audio it decodes from the ADTS the files were made of.
#include "core/channels/binary_messenger.h"
#include "features/recorder/adts_frame_parser.h"
#include "features/recorder/native_audio_remuxer.h"
#include "recorder/adts_test_frames.h"
#include "test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>

using namespace kivo;
using kivo::test::readTestFile;
using kivo::test::writeTestFile;

namespace {

// The default of -1 stands for a run that gave no usable exit code: the tool did not start, ran
// too long or crashed. Callers therefore only need to compare with 0.
struct ProcessRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Blocks until the tool ends and collects both of its output streams separately, so that the
// ffprobe test can demand an empty error stream while it parses the other one.
ProcessRun runTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  // The wait also returns false when the program could not be started, so a missing tool and a run
  // of over 60 seconds both end in the default result. The second wait lets the killed process
  // finish before its QProcess is destroyed.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  // QProcess defines exitCode() only for a normal exit, so a crash is mapped to -1 here and cannot
  // pass for success.
  const bool crashed = process.exitStatus() != QProcess::NormalExit;
  return {crashed ? -1 : process.exitCode(), process.readAllStandardOutput(),
          process.readAllStandardError()};
}

// Real AAC-LC in ADTS from ffmpeg's own encoder: a sine of `frequency` Hz.
QString encodeSine(const QString& dir, const QString& name, int frequency, double seconds,
                   int sampleRate, int channels) {
  const QString path = dir + QLatin1Char('/') + name;
  const ProcessRun run =
      runTool(QStringLiteral("ffmpeg"),
              {"-v", "error", "-y", "-f", "lavfi", "-i",
               QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(seconds), "-ar",
               QString::number(sampleRate), "-ac", QString::number(channels), "-c:a", "aac", "-b:a",
               "64k", "-f", "adts", path});
  // Aborts the whole test program, because the data rows cannot run without their source
  // recordings.
  if (run.exitCode != 0) qFatal("ffmpeg could not encode %s: %s", qPrintable(path), run.err.data());
  return path;
}

// Returns raw signed 16-bit little-endian samples. No output rate or channel count is requested,
// so a wrong format in the container is not hidden by a conversion. A failed decode gives an empty
// array, which callers must rule out before comparing two results.
QByteArray decodeToPcm(const QString& path) {
  QStringList args = {"-v", "error"};
  // Named explicitly: ffmpeg's probe does not recognise an ADTS stream of a single frame.
  if (path.endsWith(QStringLiteral(".aac")))
    args << "-f"
         << "aac";
  // ffmpeg applies options to the file named after them, so this second -f sets the output format,
  // while the one added above for .aac sets the input format. The final dash sends the samples to
  // standard output.
  args << "-i" << path << "-f"
       << "s16le"
       << "-";
  const ProcessRun run = runTool(QStringLiteral("ffmpeg"), args);
  if (run.exitCode != 0)
    qWarning("ffmpeg could not decode %s: %s", qPrintable(path), run.err.data());
  return run.exitCode == 0 ? run.out : QByteArray();
}

// The file's whole ADTS frames, each with its header.
QList<QByteArray> adtsFramesOf(const QByteArray& bytes) {
  QList<QByteArray> frames;
  // The parser reports offsets and lengths into the buffer. Bytes outside the frames it accepted
  // are left out, so the pieces can be regrouped into files freely.
  for (const AdtsFrameInfo& frame : AdtsFrameParser::scanValidAdtsBytes(bytes).frames) {
    frames.append(bytes.mid(frame.offset, frame.frameLength));
  }
  return frames;
}

}  // namespace

class M4aReferenceTest final : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
      // A CI machine without the tools must fail, since a skip there would silently drop this
      // check. Elsewhere a skip in initTestCase skips the whole class.
      if (qEnvironmentVariableIsSet("CI")) QFAIL("ffmpeg and ffprobe are required on CI");
      QSKIP("ffmpeg/ffprobe not installed");
    }
    m_dir = test::freshScratchDir(QStringLiteral("reference"));
    // An AAC-LC frame carries 1024 samples per channel, so 1.5 s at 48000 Hz is 72000 samples or
    // at least 71 frames, and 1.5 s at 24000 Hz is at least 36. Both are well above the minimum of
    // 20 checked later.
    m_sources.insert("a48", encodeSine(m_dir, "a48.aac", 440, 1.5, 48000, 2));
    m_sources.insert("b48", encodeSine(m_dir, "b48.aac", 880, 1.0, 48000, 2));
    m_sources.insert("m24", encodeSine(m_dir, "m24.aac", 440, 1.5, 24000, 1));
  }

  void readsAndDecodesLikeTheAdts_data() {
    QTest::addColumn<QStringList>("sources");
    // Frames per input file; 0 keeps each source whole, -1 takes only the first frame.
    QTest::addColumn<int>("framesPerFile");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::newRow("one frame") << QStringList{"a48"} << -1 << 48000 << 2;
    QTest::newRow("one chunk 48000 stereo") << QStringList{"a48"} << 0 << 48000 << 2;
    // Different tones in the two sources make a swapped or repeated chunk audible in the decoded
    // samples, and therefore visible to the comparison.
    QTest::newRow("many files from two recordings") << QStringList{"a48", "b48"} << 9 << 48000 << 2;
    QTest::newRow("24000 mono") << QStringList{"m24"} << 0 << 24000 << 1;
  }
  void readsAndDecodesLikeTheAdts() {
    QFETCH(QStringList, sources);
    QFETCH(int, framesPerFile);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    const QString dir = test::freshScratchDir(QStringLiteral("reference_case"));

    // The inputs as the recorder would leave them, and their plain concatenation as the
    // reference ffmpeg decodes.
    QStringList inputs;
    QByteArray reference;
    qint64 frameCount = 0;
    for (const QString& source : sources) {
      const QList<QByteArray> frames = adtsFramesOf(readTestFile(m_sources.value(source)));
      // Guards the test itself: with only a few frames, splitting into files of nine would hardly
      // exercise the joining.
      QVERIFY(frames.size() > 20);
      // A value of 0 gives one file per source, 9 gives nine frames per file, and -1 is raised to
      // 1 so that the loop below still advances.
      const qsizetype perFile = framesPerFile == 0 ? frames.size() : qMax(framesPerFile, 1);
      const qsizetype used = framesPerFile < 0 ? 1 : frames.size();
      // The last file of a source takes what is left: 71 frames at nine per file give seven full
      // files and one of eight.
      for (qsizetype first = 0; first < used; first += perFile) {
        QByteArray chunk;
        for (qsizetype i = first; i < qMin(first + perFile, used); ++i) chunk += frames[i];
        // The number comes from the length of the whole input list, not from a counter per source,
        // so files from the second recording do not overwrite those of the first.
        inputs << writeTestFile(
            dir, QStringLiteral("chunk_%1.aac").arg(inputs.size(), 4, 10, QLatin1Char('0')), chunk);
        reference += chunk;
      }
      frameCount += used;
    }
    const QString referencePath = writeTestFile(dir, QStringLiteral("reference.aac"), reference);
    const QString output = dir + QStringLiteral("/out.m4a");

    BinaryMessenger messenger;
    // No handler is registered on this messenger, so the job falls to the in-app container, which
    // is the code under test here.
    NativeAudioRemuxer remuxer(
        MethodChannel(&messenger, QString::fromLatin1(NativeAudioRemuxer::kChannelName)));
    const AudioRemuxResult result = kivo::test::waitFor(remuxer.remuxAacToM4a(inputs, output));
    QCOMPARE(result.durationSec, NativeAudioRemuxer::durationSecondsFor(frameCount, sampleRate));

    const ProcessRun probe =
        runTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries",
                 "stream=codec_name,sample_rate,channels:format=duration", "-of", "json", output});
    QCOMPARE(probe.exitCode, 0);
    QCOMPARE(probe.err, QByteArray());  // not even a warning about the container
    const auto info = nlohmann::json::parse(probe.out.toStdString());
    QCOMPARE(info["streams"].size(), std::size_t(1));
    const auto& stream = info["streams"][0];
    QCOMPARE(stream["codec_name"].get<std::string>(), std::string("aac"));
    // ffprobe's JSON gives the sample rate and the duration as strings but the channel count as a
    // number, hence the different conversions.
    QCOMPARE(stream["sample_rate"].get<std::string>(), std::to_string(sampleRate));
    QCOMPARE(stream["channels"].get<int>(), channels);
    const double seconds = std::stod(info["format"]["duration"].get<std::string>());
    // For 71 frames at 48000 Hz the expected length is 71 * 1024 / 48000 = 1.5147 s. One frame
    // lasts about 21 ms at that rate, so the 1 ms tolerance absorbs rounding in the printed value
    // but not a lost frame.
    QVERIFY2(std::abs(seconds - double(frameCount) * 1024.0 / sampleRate) < 0.001,
             qPrintable(QString::number(seconds)));

    const QByteArray ours = decodeToPcm(output);
    // Without this check, two failed decodes would both be empty and compare as equal.
    QVERIFY(!ours.isEmpty());
    QVERIFY2(ours == decodeToPcm(referencePath), "decoded audio differs from the ADTS input");
  }

private:
  QString m_dir;
  // Maps the short name used in the data rows to the path of the encoded file.
  QHash<QString, QString> m_sources;
};

KIVO_TEST_MAIN_CORE(M4aReferenceTest)
#include "m4a_reference_test.moc"
