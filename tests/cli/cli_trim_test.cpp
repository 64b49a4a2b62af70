/*
 * Runs the built kivo-cli trim command as a separate process and checks its exit code, stdout JSON
 * and output file. Synthetic frames allow an exact expected offset map, while a recorded meeting
 * is held to quality bounds, since its cuts depend on a detector. Cases that write output use
 * their own scratch folder. The failing calls are table-driven: the _data slot supplies arguments,
 * exit code and a piece of stderr.
 */
#include "cli_test_harness.h"
#include "features/recorder/vad_offset_map.h"
#include "recorder/vad_fixture.h"
#include "test_support.h"
#include "voice_activity/trim_quality.h"

using namespace kivo;
using namespace kivo::test;
using json = nlohmann::ordered_json;

namespace {

// Kept apart from the Q_OBJECT class: moc cannot read raw strings.
const char* const kJoinedMapJson =
    R"({"version":1,"original_duration_ms":597,"trimmed_duration_ms":85,)"
    R"("dropped_intervals":[{"original_start_ms":43,"original_end_ms":555}],)"
    R"("kept_segments":[{"original_start_ms":0,"original_end_ms":43,"trimmed_start_ms":0,"trimmed_end_ms":43},)"
    R"({"original_start_ms":555,"original_end_ms":597,"trimmed_start_ms":43,"trimmed_end_ms":85}]})";

}  // namespace

class CliTrimTest : public QObject {
  Q_OBJECT
private slots:
  void trimsJoinedFilesAndPrintsTheMap() {
    const QString dir = freshScratchDir(QStringLiteral("trim"));
    int number = 0;
    // A 512 ms pause that starts in the first file and ends in the second.
    const VadFile first = vadFile(QStringLiteral("48000: s2 .12"), number);
    // An AAC frame is 1024 samples, so 21.33 ms at 48 kHz. The pause is 12 + 12 frames, from 42.67
    // to 554.67 ms, which the map rounds to 43 and 555. The four kept frames last 85.33 ms, hence
    // 85.
    const VadFile second = vadFile(QStringLiteral("48000: .12 s2"), number);
    const QString a = writeFile(dir + QStringLiteral("/a.aac"), first.bytes);
    const QString b = writeFile(dir + QStringLiteral("/b.aac"), second.bytes);
    // The test does not create the out folder, so trim has to make it.
    const QString output = dir + QStringLiteral("/out/trimmed.aac");

    const CliResult r = runCli({"trim", "-o", output, a, b});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const json printed = r.json();
    std::vector<std::string> keys;
    // ordered_json keeps the printed order, so the comparison below also pins the order of the
    // keys.
    for (const auto& item : printed.items()) keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"output", "kept_frames", "offset_map"}));
    QCOMPARE(printed["output"].get<std::string>(), output.toStdString());
    QCOMPARE(printed["kept_frames"].get<int>(), 4);
    QCOMPARE(printed["offset_map"].dump(), std::string(kJoinedMapJson));
    // Byte equality shows that kept frames are copied unchanged and joined across the two files.
    QCOMPARE(readFile(output),
             first.frames[0] + first.frames[1] + second.frames[12] + second.frames[13]);
  }

  void cutsThePausesOfARealMeeting() {
    // Real AAC: the host's voice-activity detector answers, so the pauses go (the synthetic
    // frames above are not AAC, and the payload heuristic judges them as the app would).
    const QString file = QStringLiteral("meeting_48k_stereo.aac");
    const QString output =
        test::freshScratchDir(QStringLiteral("meeting")) + QStringLiteral("/t.aac");
    const CliResult r = runCli({"trim", "-o", output, test::vadFixturePath(file)});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Unlike r.json(), this parse throws when stdout is not JSON.
    const json printed = json::parse(r.out.toStdString());
    const VadOffsetMap map =
        VadOffsetMap::fromJsonString(QString::fromStdString(printed["offset_map"].dump()));
    const test::TrimQuality q = test::measureTrim(test::loadTrimTruth(file), map);
    QVERIFY2(q.pauseCut >= 0.8, qPrintable(QString::number(q.pauseCut)));
    QVERIFY2(q.voicedKept >= 0.99, qPrintable(QString::number(q.voicedKept)));
    QVERIFY(printed["kept_frames"].get<int>() > 0);
    // Counts the frames again in the written file, so the reported number cannot drift from what
    // is on disk.
    QCOMPARE(AdtsFrameParser::scanValidAdtsBytes(test::readFixture(output)).frameCount,
             printed["kept_frames"].get<qsizetype>());
  }

  void usageAndFileErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrPart");
    QTest::newRow("no -o") << QStringList{"trim", "in.aac"} << 2 << "Invalid argument (output)";
    QTest::newRow("-o without a value")
        << QStringList{"trim", "in.aac", "-o"} << 2 << "Invalid argument (output): needs a value";
    QTest::newRow("no input") << QStringList{"trim", "-o", "out.aac"} << 2
                              << "Invalid argument (IN.aac)";
    // Usage errors exit with 2; a well-formed call that fails on a file exits with 1.
    QTest::newRow("unreadable input") << QStringList{"trim", "-o", "out.aac", "/nonexistent/in.aac"}
                                      << 1 << "Cannot read /nonexistent/in.aac";
  }
  void usageAndFileErrors() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrPart);
    const CliResult r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(stderrPart), qPrintable(r.err));
    // A failed run must leave stdout empty, so a caller parsing it gets no partial result.
    QVERIFY(r.out.isEmpty());
  }
};

KIVO_TEST_MAIN_CORE(CliTrimTest)
#include "cli_trim_test.moc"
