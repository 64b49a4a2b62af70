/*
 * Checks that SHA-256 gives the same hex digest for bytes in memory, for a file read by the
 * blocking call, for the awaited call and for the kivo-cli sha256 command. Published vectors
 * anchor the values, and generated files sized around the read block exercise the streaming.
 * Failure cases check that the path and the reason reach the caller, as a typed exception in the
 * library and as stderr plus an exit code in the command.
 */
#include "core/crypto/sha256.h"

#include "cli/cli_test_harness.h"
#include "core/errors/kivo_error.h"
#include "test_support.h"

#include <QCryptographicHash>

using namespace kivo;
using namespace kivo::test;
using json = nlohmann::ordered_json;

namespace {

// The boundary sizes below are built from this value, so it has to follow the hasher's read size
// or those cases stop hitting the block edges.
constexpr qint64 kBlock = qint64(1) << 20;  // the hasher's read size

// Deterministic, non-repeating-per-block bytes so a skipped or re-read block changes the digest.
QByteArray patternBytes(qint64 size) {
  // Leaving the buffer uninitialized is fine because the loop writes each byte.
  QByteArray bytes(size, Qt::Uninitialized);
  // The state must start non-zero: shifts and XORs of zero stay zero, and every block would then
  // be identical.
  quint32 x = 0x9E3779B9u;
  for (qint64 i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = char(x & 0xFF);
  }
  return bytes;
}

}  // namespace

class Sha256Test : public QObject {
  Q_OBJECT
private slots:
  void knownVectors_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("hex");
    // Also covers a zero-length file, where the streamed digest has to be finished without any
    // data having been read.
    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // 56 bytes leave no room for the 0x80 byte and the 8-byte length in a 64-byte SHA-256 block
    // (56 + 1 + 8 = 65), so the padding spills into a second one.
    QTest::newRow("448-bit") << QByteArray(
                                    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                             << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    QTest::newRow("million a")
        << QByteArray(1000000, 'a')
        << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  }

  // The in-memory digest, the streamed file digest and its awaited form agree with the
  // published vectors.
  void knownVectors() {
    QFETCH(QByteArray, input);
    QFETCH(QString, hex);
    QCOMPARE(computeSha256Hex(input), hex);
    const QString dir = freshScratchDir(QStringLiteral("vectors"));
    const QString path = writeFile(dir, QStringLiteral("v.bin"), input);
    QCOMPARE(computeFileSha256HexBlocking(path), hex);
    // waitFor runs the awaited form to its end and hands back its result or throws its error.
    QCOMPARE(kivo::test::waitFor(computeFileSha256Hex(path)), hex);
  }

  // Sizes around the read block: exactly one block, one byte either side, several blocks with
  // a ragged tail. A dropped, repeated or truncated block would change the digest.
  void fileAcrossBlockBoundaries_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("one block - 1") << kBlock - 1;
    QTest::newRow("one block") << kBlock;
    QTest::newRow("one block + 1") << kBlock + 1;
    // 3 × 1048576 + 524288 + 7 = 3670023 bytes: three full reads, then a short one of odd length.
    QTest::newRow("3.5 blocks") << kBlock * 3 + kBlock / 2 + 7;
  }
  void fileAcrossBlockBoundaries() {
    QFETCH(qint64, size);
    const QByteArray bytes = patternBytes(size);
    // The expected digest comes from one call over the whole buffer, so no block boundary is
    // involved in it.
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QCOMPARE(computeSha256Hex(bytes), expected);
    const QString dir = freshScratchDir(QStringLiteral("blocks"));
    const QString path = writeFile(dir, QStringLiteral("f.bin"), bytes);
    QCOMPARE(computeFileSha256HexBlocking(path), expected);
    QCOMPARE(kivo::test::waitFor(computeFileSha256Hex(path)), expected);
  }

  void missingOrUnreadableFileFailsWithPathAndReason() {
    const QString dir = freshScratchDir(QStringLiteral("missing"));
    const QString missing = dir + QStringLiteral("/gone.aac");
    // This is the POSIX text for a missing file, so the check depends on the system's wording.
    const QString reasonNotFound = QStringLiteral("No such file or directory");
    try {
      (void)computeFileSha256HexBlocking(missing);
      // Reached only when nothing was thrown. An exception of another type passes the catch below
      // and fails the test as well.
      QFAIL("no error for a missing file");
    } catch (const kivo::FileSystemException& e) {
      // The message has the form "Cannot read <path>: <reason>"; the prefix and the reason are
      // checked separately.
      QVERIFY2(
          e.message().startsWith(QStringLiteral("Cannot read ") + missing + QStringLiteral(": ")),
          qPrintable(e.message()));
      QVERIFY2(e.message().contains(reasonNotFound), qPrintable(e.message()));
    }
    // The awaited form carries the same typed error back from the worker thread.
    try {
      (void)kivo::test::waitFor(computeFileSha256Hex(missing));
      QFAIL("no error for a missing file (awaited)");
    } catch (const kivo::FileSystemException& e) {
      QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
    }
    // A directory opens but cannot be read as a stream of bytes.
    QVERIFY_THROWS_EXCEPTION(kivo::FileSystemException, (void)computeFileSha256HexBlocking(dir));
  }

  void cliPrintsPathAndDigest() {
    const QString dir = freshScratchDir(QStringLiteral("cli"));
    const QByteArray bytes = patternBytes(kBlock * 2 + 3);
    const QString path = writeFile(dir, QStringLiteral("a.aac"), bytes);
    const CliResult run = runCli({QStringLiteral("sha256"), path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const json out = run.json();
    // Exactly two keys, with path printed first; an added field has to be reflected here.
    QCOMPARE(out.size(), std::size_t(2));
    QCOMPARE(out.begin().key(), std::string("path"));
    QCOMPARE(QString::fromStdString(out["path"].get<std::string>()), path);
    // The in-memory digest can serve as the reference because knownVectors ties it to published
    // values.
    QCOMPARE(QString::fromStdString(out["sha256"].get<std::string>()), computeSha256Hex(bytes));
  }

  void cliRejectsBadInput_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrPart");
    // A wrong number of files is a usage error (2) that names the FILE argument; a file that
    // cannot be read is a runtime error (1).
    QTest::newRow("no file") << QStringList{QStringLiteral("sha256")} << 2
                             << QStringLiteral("FILE");
    QTest::newRow("two files") << QStringList{QStringLiteral("sha256"), QStringLiteral("a"),
                                              QStringLiteral("b")}
                               << 2 << QStringLiteral("FILE");
    QTest::newRow("missing file") << QStringList{QStringLiteral("sha256"),
                                                 QStringLiteral("/nonexistent/x.aac")}
                                  << 1 << QStringLiteral("Cannot read /nonexistent/x.aac");
  }
  void cliRejectsBadInput() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrPart);
    const CliResult run = runCli(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(stderrPart), qPrintable(run.err));
  }
};

KIVO_TEST_MAIN_CORE(Sha256Test)
#include "sha256_test.moc"
