#include "cli_test_harness.h"
#include "features/recorder/native_audio_remuxer.h"
#include "recorder/adts_test_frames.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QtTest>

#include <sys/stat.h>

using namespace kivo;
using namespace kivo::test;
using json = nlohmann::ordered_json;

namespace {

// Keys are added in the order the command prints them. ordered_json keeps insertion order and the
// caller compares dumped text, so swapping two lines here fails the test.
json scanRow(const QString& path, int frames, int durationMs, int validBytes, int discardedTail,
             int sampleRate, int channels) {
  json row;
  row["path"] = path.toStdString();
  row["frames"] = frames;
  row["duration_ms"] = durationMs;
  row["valid_bytes"] = validBytes;
  row["discarded_tail"] = discardedTail;
  row["sample_rate"] = sampleRate;
  row["channels"] = channels;
  return row;
}

}  // namespace

class CliRemuxTest final : public QObject {
  Q_OBJECT

private slots:
  // What each command loads, as the dynamic loader reports it: the hashing, scanning and
  // packing commands start without any screen library or the audio plug-ins' decoder and
  // sound-server libraries; trimming loads the decoder when it asks the detector.
  void commandsLoadOnlyTheLibrariesTheyUse_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("decoderLoaded");
    QTest::newRow("sha256") << "sha256" << false;
    QTest::newRow("scan") << "scan" << false;
    QTest::newRow("remux") << "remux" << false;
    QTest::newRow("trim") << "trim" << true;
  }
  void commandsLoadOnlyTheLibrariesTheyUse() {
    QFETCH(QString, command);
    QFETCH(bool, decoderLoaded);
    const QString dir = freshScratchDir(QStringLiteral("loaded_") + command);
    const QString input = writeFile(dir, QStringLiteral("chunk_0000.aac"), adtsFrame(100, 3, 2));
    QStringList args{command};
    if (command == QStringLiteral("remux")) args << "-o" << dir + "/out.m4a";
    if (command == QStringLiteral("trim")) args << "-o" << dir + "/out.aac";
    args << input;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));

    const CliResult run = runCli(args, {env});

    QVERIFY2(run.exitCode == 0, qPrintable(run.err.right(2000)));
    QStringList loaded;
    for (const QString& line : run.err.split(QLatin1Char('\n'))) {
      const qsizetype at = line.indexOf(QStringLiteral("calling init: "));
      if (at >= 0) loaded << line.mid(at + 14).section(QLatin1Char('/'), -1);
    }
    QVERIFY2(loaded.size() > 3, qPrintable(run.err.left(2000)));
    if (command == QStringLiteral("sha256")) {
      // Answered by the program itself: libcrypto, and neither Qt nor the commands module.
      QVERIFY2(loaded.join(' ').contains(QLatin1String("libcrypto.so")),
               qPrintable(loaded.join(' ')));
      for (const char* heavy : {"libQt6Core.so", "libkivo_core.so", "libkivo_cli_commands.so"}) {
        QVERIFY2(!loaded.join(' ').contains(QLatin1String(heavy)), heavy);
      }
    }
    for (const char* screen : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6Multimedia.so",
                               "libqrencode.so", "libkivo_app.so", "libpulse.so"}) {
      QVERIFY2(!loaded.join(' ').contains(QLatin1String(screen)), screen);
    }
    QCOMPARE(loaded.join(' ').contains(QLatin1String("libavcodec.so")), decoderLoaded);
  }

  // The program's own SHA-256 answer is the commands module's, byte for byte (a global
  // option sends the same command to the module), for plain and awkward names; what it does
  // not take (a missing file, a FIFO, no file at all) gets the module's messages.
  void sha256AnswersAsTheCommandsDo() {
    const QString dir = freshScratchDir(QStringLiteral("sha256_paths"));
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char((i * 7919) % 251);
    const QStringList files{writeFile(dir, QStringLiteral("chunk.aac"), big),
                            writeFile(dir, QStringLiteral("empty.aac"), {}),
                            writeFile(dir, QStringLiteral("rapat \"ü\" \\ 1.m4a"), "abc")};
    for (const QString& file : files) {
      const CliResult own = runCli({"sha256", file});
      const CliResult module = runCli({"--api-base-url", "http://127.0.0.1:9", "sha256", file});
      QCOMPARE(own.exitCode, 0);
      QCOMPARE(own.out, module.out);
      QVERIFY2(own.out.contains(
                   QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256).toHex()),
               own.out.constData());
    }
    const CliResult missing = runCli({"sha256", dir + QStringLiteral("/gone.aac")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains(QStringLiteral("Cannot read")), qPrintable(missing.err));
    // A FIFO has no end: refused at once, not waited on.
    const QString fifo = dir + QStringLiteral("/pipe.aac");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const CliResult pipe = runCli({"sha256", fifo});
    QCOMPARE(pipe.exitCode, 1);
    QVERIFY2(pipe.err.contains(QStringLiteral("not a regular file")), qPrintable(pipe.err));
    const CliResult none = runCli({"sha256"});
    QCOMPARE(none.exitCode, 2);
    QVERIFY2(none.err.contains(QStringLiteral("Usage: kivo-cli sha256 FILE")),
             qPrintable(none.err));
  }

  void scanReportsEachFileInOrder() {
    const QString dir = freshScratchDir(QStringLiteral("scan"));
    const QByteArray frame48 = adtsFrame(100, 3, 2);  // 107 bytes
    const QString garbagePrefixed =
        writeFile(dir, QStringLiteral("garbage_first.aac"), "JUNK" + frame48 + frame48);
    // Two whole frames make the 214 valid bytes; the 50 bytes cut from a third are the discarded
    // tail.
    const QString truncated =
        writeFile(dir, QStringLiteral("truncated.aac"), frame48 + frame48 + frame48.left(50));
    const QString empty = writeFile(dir, QStringLiteral("empty.aac"), {});
    // A 47-byte frame at 24 kHz, then two at 48 kHz. All samples are divided by the last rate: 3 *
    // 1024 / 48000 = 64 ms, where adding up each frame's own time would give 85 ms.
    const QString mixed =
        writeFile(dir, QStringLiteral("mixed.aac"), adtsFrame(40, 6, 1) + frame48 + frame48);

    const CliResult run = runCli({"scan", garbagePrefixed, truncated, empty, mixed});

    // A file without a single frame is still a result, not a failure: its row has zero counts,
    // 24000 Hz and 0 channels.
    QCOMPARE(run.exitCode, 0);
    const json expected = json::array({
        // Nothing before the first sync word is skipped: the file has no valid prefix.
        scanRow(garbagePrefixed, 0, 0, 0, 218, 24000, 0),
        scanRow(truncated, 2, 43, 214, 50, 48000, 2),  // 2048 samples at 48 kHz = 42.67 ms
        scanRow(empty, 0, 0, 0, 0, 24000, 0),
        scanRow(mixed, 3, 64, 47 + 214, 0, 48000, 2),  // rate and channels of the last frame
    });
    QCOMPARE(QString::fromStdString(run.json().dump()), QString::fromStdString(expected.dump()));
  }

  void scanFailsOnAMissingFile() {
    const QString missing = freshScratchDir(QStringLiteral("scan_missing")) + "/nope.aac";
    const CliResult run = runCli({"scan", missing});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("Cannot read %1: ").arg(missing)),
             qPrintable(run.err));
    QCOMPARE(run.out, QByteArray());
  }

  void remuxWritesTheM4aAndReportsIt() {
    const QString dir = freshScratchDir(QStringLiteral("remux"));
    const QByteArray first = adtsFrame(120, 3, 2, 'x');
    const QByteArray second = adtsFrame(80, 3, 2, 'y');
    // chunk_0001 is passed before chunk_0000, so sorting the inputs by name would fail the payload
    // check at the end.
    const QString in1 = writeFile(dir, QStringLiteral("chunk_0001.aac"), second);
    const QString in0 = writeFile(dir, QStringLiteral("chunk_0000.aac"), first + "tail");
    const QString output = dir + QStringLiteral("/out/meeting.m4a");

    const CliResult run = runCli({"remux", "-o", output, in1, in0});

    QCOMPARE(run.exitCode, 0);
    const json result = run.json();
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"output", "duration_sec", "sha256"}));
    QCOMPARE(result["output"].get<std::string>(), output.toStdString());
    // Two frames are 2048 samples, about 43 ms at 48 kHz, yet the reported whole seconds are 1 and
    // not 0.
    QCOMPARE(result["duration_sec"].get<int>(), 1);
    const QByteArray file = readFile(output);
    QCOMPARE(QString::fromStdString(result["sha256"].get<std::string>()),
             NativeAudioRemuxer::computeSha256Hex(file));
    // An MP4 box starts with a 4-byte size, so the type of the first box sits at bytes 4 to 7.
    QCOMPARE(file.mid(4, 4), QByteArray("ftyp"));
    QVERIFY(file.endsWith(second.mid(7) + first.mid(7)));  // list order, tail dropped
  }

  // One M4A track has one format: an input of another rate or channel layout than the first
  // is refused by name, and nothing is written.
  void remuxRefusesInputsOfAnotherFormat_data() {
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("says");
    QTest::newRow("44.1 kHz after 48 kHz") << 4 << 2 << "44100 Hz audio with 2 channel(s)";
    QTest::newRow("mono after stereo") << 3 << 1 << "48000 Hz audio with 1 channel(s)";
  }
  void remuxRefusesInputsOfAnotherFormat() {
    QFETCH(int, rateIndex);
    QFETCH(int, channels);
    QFETCH(QString, says);
    const QString dir = freshScratchDir(QStringLiteral("remux_formats"));
    const QString first = writeFile(dir, QStringLiteral("a.aac"), adtsFrames(10, 32, 3, 2));
    const QString second =
        writeFile(dir, QStringLiteral("b.aac"), adtsFrames(10, 32, rateIndex, channels));
    const QString output = dir + QStringLiteral("/out.m4a");
    const CliResult run = runCli({"remux", "-o", output, first, second});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(second + QStringLiteral(" holds ") + says), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("48000 Hz with 2 channel(s)")), qPrintable(run.err));
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!QFileInfo::exists(output));
  }

  void remuxFailures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no output") << QStringList{"remux", "IN"} << 2 << "Invalid argument (output)";
    QTest::newRow("no input") << QStringList{"remux", "-o", "OUT"} << 2
                              << "Invalid argument (IN.aac)";
    QTest::newRow("-o without a value")
        << QStringList{"remux", "IN", "-o"} << 2 << "Invalid argument (output)";
    QTest::newRow("no valid frame") << QStringList{"remux", "-o", "OUT", "IN"} << 1
                                    << "No valid ADTS frames found in input AAC chunks.";
  }
  void remuxFailures() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, errorStart);
    const QString dir = freshScratchDir(QStringLiteral("remux_failures"));
    const QString input = writeFile(dir, QStringLiteral("in.aac"), "no adts here");
    // IN and OUT are replaced as case-sensitive substrings in every argument, so a new row must
    // not use those capitals for anything else.
    args.replaceInStrings(QStringLiteral("IN"), input);
    args.replaceInStrings(QStringLiteral("OUT"), dir + QStringLiteral("/out.m4a"));

    const CliResult run = runCli(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(errorStart), qPrintable(run.err));
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/out.m4a")));
  }
};

KIVO_TEST_MAIN_CORE(CliRemuxTest)
#include "cli_remux_test.moc"
