#include "features/recorder/native_audio_remuxer.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/method_channel.h"
#include "core/channels/method_result.h"
#include "core/crypto/sha256.h"
#include "core/errors/kivo_error.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "features/recorder/aac_media_data.h"
#include "features/recorder/lossless_m4a_container.h"
#include "features/recorder/recorder_providers.h"
#include "recorder/adts_test_frames.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <optional>

using namespace kivo;
using kivo::test::adtsFrame;
using kivo::test::readTestFile;
using kivo::test::writeTestFile;

namespace {

// The head of the file for one 48000 Hz stereo frame with a 300-byte payload, box by box.
const char* const kOneFrameHeadHex =
    "0000001c 66747970 4d344120 00000000 4d344120 6d703432 69736f6d"  // ftyp
    "0000022c 6d6f6f76"                                               // moov 556
    "0000006c 6d766864 00000000"                                      // mvhd 108
    "  00000000 00000000 0000bb80 00000400 00010000 0100 00000000000000000000"
    "  00010000 000000000000000000000000 00010000 000000000000000000000000 40000000"
    "  000000000000000000000000000000000000000000000000 00000002"
    "000001b8 7472616b"           // trak 440
    "0000005c 746b6864 00000007"  // tkhd 92
    "  00000000 00000000 00000001 00000000 00000400 0000000000000000 0000 0000 0100 0000"
    "  00010000 000000000000000000000000 00010000 000000000000000000000000 40000000"
    "  00000000 00000000"
    "00000154 6d646961"  // mdia 340
    "00000020 6d646864 00000000 00000000 00000000 0000bb80 00000400 55c4 0000"
    "0000002d 68646c72 00000000 00000000 736f756e 000000000000000000000000"
    "  536f756e6448616e646c6572 00"  // "SoundHandler\0"
    "000000ff 6d696e66"              // minf 255
    "00000010 736d6864 00000000 0000 0000"
    "00000024 64696e66 0000001c 64726566 00000000 00000001 0000000c 75726c20 00000001"
    "000000c3 7374626c"                    // stbl 195
    "0000005b 73747364 00000000 00000001"  // stsd 91
    "0000004b 6d703461 000000000000 0001 0000000000000000 0002 0010 0000 0000 bb800000"
    "00000027 65736473 00000000"  // esds 39
    "  03 19 0001 00"
    "  04 11 40 15 000000 0000fa00 0000fa00"
    "  05 02 11 90"
    "  06 01 02"
    "00000018 73747473 00000000 00000001 00000001 00000400"           // stts
    "0000001c 73747363 00000000 00000001 00000001 00000001 00000001"  // stsc
    "00000018 7374737a 00000000 00000000 00000001 0000012c"           // stsz
    "00000014 7374636f 00000000 00000001 00000250"                    // stco 592
    "00000134 6d646174";                                              // mdat 308

// The path joins the box types from the root with slashes, as in "moov/trak/tkhd". The offset
// counts from the start of the file, and the size includes the box's own 8-byte header.
struct Box {
  QString path;
  qsizetype offset = 0;
  quint32 size = 0;
};

// Does no bounds check, so the caller must know that four bytes exist at the offset. MP4 fields
// are big-endian whatever the host is.
quint32 u32At(QByteArrayView bytes, qsizetype offset) {
  return qFromBigEndian<quint32>(bytes.data() + offset);
}

// Where a box's children begin, for the boxes that hold boxes; 0 for a leaf.
qsizetype childrenStart(QByteArrayView type) {
  // These boxes hold nothing but other boxes, so their children follow directly after the 4-byte
  // size and the 4-byte type.
  for (const char* container : {"moov", "trak", "mdia", "minf", "dinf", "stbl"}) {
    if (type == QByteArrayView(container)) return 8;
  }
  if (type == "stsd" || type == "dref") return 16;  // full box header + entry count
  // The 36 bytes are the 8-byte header and 28 bytes of fixed audio fields. Field offsets used on
  // this box in the tests count from the same start.
  if (type == "mp4a") return 36;                    // sample entry fields before esds
  return 0;
}

// Walks the box tree; every level must be tiled exactly by its boxes. Returns the fault.
QString walk(QByteArrayView file, qsizetype from, qsizetype to, const QString& prefix,
             QList<Box>& out) {
  qsizetype at = from;
  while (at < to) {
    // A size and a type need 8 bytes, so a shorter rest cannot be a box and means that the sizes
    // before it do not add up.
    if (to - at < 8) return QStringLiteral("stray bytes at %1").arg(at);
    const quint32 size = u32At(file, at);
    const QByteArrayView type = file.sliced(at + 4, 4);
    const QString path = prefix + QString::fromLatin1(type);
    // A size below 8 could not cover its own header, and a size of 0 would keep the loop on the
    // same spot for ever. The upper limit is the parent's end, not the file's, so a child cannot
    // reach into its parent's neighbour.
    if (size < 8 || at + size > to) return QStringLiteral("%1 overruns its parent").arg(path);
    // Added before the descent, which puts a parent ahead of its children. expectedLayout lists
    // its boxes in that same order, so the two lists can be compared directly.
    out.append({path, at, size});
    if (const qsizetype start = childrenStart(type); start > 0) {
      const QString fault = walk(file, at + start, at + size, path + QLatin1Char('/'), out);
      if (!fault.isEmpty()) return fault;
    }
    at += size;
  }
  return {};
}

// Returns an empty list on a fault, even though the walk may already have collected some boxes.
// The layout comparison in the tests then fails, and the warning tells where the structure broke.
QList<Box> boxesOf(QByteArrayView file) {
  QList<Box> boxes;
  const QString fault = walk(file, 0, file.size(), {}, boxes);
  if (!fault.isEmpty()) qWarning("box walk: %s", qPrintable(fault));
  return fault.isEmpty() ? boxes : QList<Box>{};
}

// The view starts at the box header, so field offsets in the tests include those 8 bytes, and it
// points into the file's buffer, which must outlive it. An unknown path gives an empty view that
// must not be read from; the tests compare the layout first, which proves that their paths exist.
QByteArrayView boxBytes(QByteArrayView file, const QList<Box>& boxes, const QString& path) {
  for (const Box& box : boxes) {
    if (box.path == path) return file.sliced(box.offset, box.size);
  }
  return {};
}

// The layout every file must have, as "path size" lines, with the sizes that grow with n
// frames and P payload bytes.
QStringList expectedLayout(quint32 n, quint32 payloadBytes) {
  // Growth comes from stsz, which stores one 4-byte size per frame, and each box around it grows
  // by the same amount. The chunk offset table stays at 20 bytes because all frames form one
  // chunk. For one frame, stbl is its 8-byte header plus 91 + 24 + 28 + 24 + 20, which is 195 and
  // equals 191 + 4.
  const QList<std::pair<const char*, quint32>> boxes = {
      {"ftyp", 28},
      {"moov", 552 + 4 * n},
      {"moov/mvhd", 108},
      {"moov/trak", 436 + 4 * n},
      {"moov/trak/tkhd", 92},
      {"moov/trak/mdia", 336 + 4 * n},
      {"moov/trak/mdia/mdhd", 32},
      {"moov/trak/mdia/hdlr", 45},
      {"moov/trak/mdia/minf", 251 + 4 * n},
      {"moov/trak/mdia/minf/smhd", 16},
      {"moov/trak/mdia/minf/dinf", 36},
      {"moov/trak/mdia/minf/dinf/dref", 28},
      {"moov/trak/mdia/minf/dinf/dref/url ", 12},
      {"moov/trak/mdia/minf/stbl", 191 + 4 * n},
      {"moov/trak/mdia/minf/stbl/stsd", 91},
      {"moov/trak/mdia/minf/stbl/stsd/mp4a", 75},
      {"moov/trak/mdia/minf/stbl/stsd/mp4a/esds", 39},
      {"moov/trak/mdia/minf/stbl/stts", 24},
      {"moov/trak/mdia/minf/stbl/stsc", 28},
      {"moov/trak/mdia/minf/stbl/stsz", 20 + 4 * n},
      {"moov/trak/mdia/minf/stbl/stco", 20},
      {"mdat", 8 + payloadBytes},
  };
  QStringList layout;
  for (const auto& [path, size] : boxes) {
    layout << QStringLiteral("%1 %2").arg(QString::fromLatin1(path)).arg(size);
  }
  return layout;
}

QStringList layoutOf(const QList<Box>& boxes) {
  QStringList layout;
  for (const Box& box : boxes) layout << QStringLiteral("%1 %2").arg(box.path).arg(box.size);
  return layout;
}

// With no handler on the channel, the remuxer falls back to the in-app container. The wait keeps
// the local messenger and remuxer alive until the job has ended, and an error of the job leaves
// this function as an exception.
AudioRemuxResult remuxWithoutHandler(const QStringList& inputs, const QString& output) {
  BinaryMessenger messenger;
  NativeAudioRemuxer remuxer(
      MethodChannel(&messenger, QString::fromLatin1(NativeAudioRemuxer::kChannelName)));
  return kivo::test::waitFor(remuxer.remuxAacToM4a(inputs, output));
}

struct Failure {
  QString kind;
  QString text;
};

// Rethrows the stored exception to recover its type. The pointer must not be null, so callers
// verify it first. The first matching handler wins, which is why the specific types stand before
// KivoError.
Failure failureOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ArgumentError& e) {
    return {QStringLiteral("ArgumentError"), e.message()};
  } catch (const StateError& e) {
    return {QStringLiteral("StateError"), e.message()};
  } catch (const FormatException& e) {
    return {QStringLiteral("FormatException"), e.message()};
  } catch (const FileSystemException& e) {
    return {QStringLiteral("FileSystemException"), e.message()};
  } catch (const KivoError& e) {
    return {QStringLiteral("KivoError"), e.toString()};
  } catch (...) {
    return {QStringLiteral("unknown"), {}};
  }
}

// Searches subfolders as well, because a temporary file may lie beside an output that is itself in
// a nested folder.
QStringList leftoverTemporaries(const QString& dir) {
  QStringList found;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QStringLiteral(".tmp-"))) found << path;
  }
  return found;
}

}  // namespace

class NativeAudioRemuxerTest final : public QObject {
  Q_OBJECT

private slots:
  // The single-buffer header the remuxer writes is byte for byte the nested, box-by-box build
  // (moov built with its chunk offset = ftyp + moov + mdat header).
  void headMatchesTheNestedBuild_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("1 @48k stereo") << 1 << 48000 << 2;
    QTest::newRow("7 @24k mono") << 7 << 24000 << 1;
    QTest::newRow("5000 @44.1k stereo") << 5000 << 44100 << 2;
  }
  void headMatchesTheNestedBuild() {
    QFETCH(int, frames);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QList<quint32> sizes;
    quint64 payload = 0;
    for (int i = 0; i < frames; ++i) {
      // Gives sizes from 100 to 499 that change from frame to frame: 100, 137, 174 and so on.
      // Equal sizes would hide entries written in the wrong order.
      sizes.append(quint32(100 + (i * 37) % 400));
      payload += sizes.last();
    }
    // The 588 bytes are 28 for ftyp, 552 for the fixed part of moov and 8 for the mdat header. One
    // frame adds a 4-byte table entry, so its payload starts at 592.
    const quint32 offset = quint32(588 + 4 * frames);
    QByteArray expected = LosslessM4aContainer::buildFtyp() +
                          LosslessM4aContainer::buildMoov(sizes, rate, channels, offset) +
                          LosslessM4aContainer::_u32(quint32(8 + payload)) + QByteArray("mdat");
    QCOMPARE(LosslessM4aContainer::buildHead(sizes, payload, rate, channels), expected);
    // The offset passed here is 0, unlike above, yet the size must be the same. The offset is
    // derived from the size of moov, so that size may not depend on the offset stored inside it.
    QCOMPARE(LosslessM4aContainer::buildMoov(sizes, rate, channels, 0).size(), 552 + 4 * frames);
  }

  void oneFrameFileIsByteExact() {
    const QString dir = test::freshScratchDir(QStringLiteral("one_frame"));
    const QByteArray frame = adtsFrame(300, 3, 2);
    const QString input = writeTestFile(dir, QStringLiteral("chunk_0000.aac"), frame);
    // A longer file already at the output must be replaced, not overwritten in place.
    const QString output = writeTestFile(dir, QStringLiteral("out.m4a"), QByteArray(5000, 'x'));

    const AudioRemuxResult result = remuxWithoutHandler({input}, output);

    QCOMPARE(result.outputPath, output);
    QCOMPARE(result.durationSec, 1);
    const QByteArray file = readTestFile(output);
    QCOMPARE(file.size(), 892);
    QCOMPARE(file.left(592).toHex(' '), QByteArray::fromHex(kOneFrameHeadHex).toHex(' '));
    QCOMPARE(file.mid(592), frame.mid(7));
    // The digest taken while writing is the written file's.
    QCOMPARE(result.sha256Hex, computeSha256Hex(file));
    QCOMPARE(leftoverTemporaries(dir), QStringList());
  }

  // Frames of several files, joined in list order (not sorted), each file contributing only
  // its whole valid frames; the format is the last frame's.
  void joinsValidFramesInInputOrder() {
    const QString dir = test::freshScratchDir(QStringLiteral("order"));
    const QByteArray b0 = adtsFrame(100, 6, 1, 'B');
    const QByteArray a0 = adtsFrame(50, 6, 1, 'A');
    const QByteArray a1 = adtsFrame(70, 6, 1, 'a');
    const QByteArray c0 = adtsFrame(30, 6, 1, 'C');
    const QStringList inputs = {
        writeTestFile(dir, QStringLiteral("chunk_0002.aac"), b0 + "trailing garbage"),
        writeTestFile(dir, QStringLiteral("chunk_0000.aac"),
                      a0 + a1 + adtsFrame(40, 6, 1).left(20)),
        writeTestFile(dir, QStringLiteral("noise.bin"), "not adts at all"),
        writeTestFile(dir, QStringLiteral("chunk_0001.aac"), c0),
    };
    const QString output = dir + QStringLiteral("/nested/deeper/out.m4a");

    const AudioRemuxResult result = remuxWithoutHandler(inputs, output);

    QCOMPARE(result.durationSec, 1);  // 4096 samples at 24000 Hz
    const QByteArray file = readTestFile(output);
    const QList<Box> boxes = boxesOf(file);
    QCOMPARE(layoutOf(boxes), expectedLayout(4, 250));

    const QString stbl = QStringLiteral("moov/trak/mdia/minf/stbl");
    const QByteArrayView stsz = boxBytes(file, boxes, stbl + "/stsz");
    QCOMPARE(u32At(stsz, 16), 4u);
    QCOMPARE((QList<quint32>{u32At(stsz, 20), u32At(stsz, 24), u32At(stsz, 28), u32At(stsz, 32)}),
             (QList<quint32>{100, 50, 70, 30}));
    const quint32 chunkOffset = u32At(boxBytes(file, boxes, stbl + "/stco"), 16);
    QCOMPARE(chunkOffset, 588u + 16u);
    QCOMPARE(file.mid(chunkOffset), b0.mid(7) + a0.mid(7) + a1.mid(7) + c0.mid(7));

    // 24000 Hz mono, the format every frame has.
    QCOMPARE(u32At(boxBytes(file, boxes, "moov/mvhd"), 20), 24000u);
    QCOMPARE(u32At(boxBytes(file, boxes, "moov/mvhd"), 24), 4096u);
    QCOMPARE(u32At(boxBytes(file, boxes, "moov/trak/tkhd"), 28), 4096u);
    const QByteArrayView mp4a = boxBytes(file, boxes, stbl + "/stsd/mp4a");
    QCOMPARE(qFromBigEndian<quint16>(mp4a.data() + 24), quint16(1));
  }

  // Inputs are read a mebibyte at a time, twice (the frame table, then the payloads): frames
  // that straddle the read blocks are packed whole, and a file cut after the end of a block
  // keeps exactly its whole frames.
  void framesAcrossReadBlocksArePackedWhole() {
    const QString dir = test::freshScratchDir(QStringLiteral("blocks"));
    QByteArray first;
    QByteArray expected;
    for (int i = 0; first.size() < (5 << 19); ++i) {  // 2.5 MiB of frames of varied sizes
      const QByteArray frame = adtsFrame(200 + (i * 7919) % 1700, 3, 2, char('a' + i % 26));
      first += frame;
      expected += frame.mid(7);
    }
    const QByteArray second = adtsFrame(999, 3, 2, 'Z');
    const QStringList inputs = {
        writeTestFile(dir, QStringLiteral("chunk_0000.aac"), first + second.left(300)),
        writeTestFile(dir, QStringLiteral("chunk_0001.aac"), second)};
    expected += second.mid(7);
    const QString output = dir + QStringLiteral("/out.m4a");

    const AudioRemuxResult result = remuxWithoutHandler(inputs, output);

    const QByteArray file = readTestFile(output);
    const QList<Box> boxes = boxesOf(file);
    const quint32 chunkOffset =
        u32At(boxBytes(file, boxes, QStringLiteral("moov/trak/mdia/minf/stbl/stco")), 16);
    QVERIFY(file.mid(chunkOffset) == expected);
    QCOMPARE(result.sha256Hex, computeSha256Hex(file));
  }

  // A file that no longer holds the frames the first pass found is refused, not packed with
  // sizes that do not match its bytes.
  void aFileChangedBetweenThePassesIsRefused_data() {
    QTest::addColumn<QByteArray>("replacement");
    const QByteArray frame = adtsFrame(120, 3, 2);
    QTest::newRow("cut short") << frame;
    QTest::newRow("a frame of another size") << frame + adtsFrame(121, 3, 2);
    QTest::newRow("grown") << frame + frame + frame;
  }
  void aFileChangedBetweenThePassesIsRefused() {
    QFETCH(QByteArray, replacement);
    const QString dir = test::freshScratchDir(QStringLiteral("changed"));
    const QByteArray frame = adtsFrame(120, 3, 2);
    const QString input = writeTestFile(dir, QStringLiteral("chunk_0000.aac"), frame + frame);
    const AacFrameTable table = scanAacFrameTable({input});
    QCOMPARE(table.frameCount(), 2);
    QCOMPARE(table.payloadBytes, 240u);
    writeTestFile(dir, QStringLiteral("chunk_0000.aac"), replacement);

    try {
      forEachAacPayloadBlock(table, [](QByteArrayView) {});
      QFAIL("a changed file was packed");
    } catch (const FileSystemException& e) {
      QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("changed")), e.what());
    }
  }

  void describesTheLastFramesFormat_data() {
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<int>("channelConfig");
    QTest::addColumn<quint32>("timescale");
    QTest::addColumn<int>("channels");
    // These two bytes hold 5 bits of object type (2 for AAC-LC), 4 bits of rate index, 4 bits of
    // channel configuration and 3 zero bits. For 48000 Hz stereo, 00010 0011 0010 000 reads as
    // 0x1190.
    QTest::addColumn<QByteArray>("audioSpecificConfig");
    QTest::newRow("48000 stereo") << 3 << 2 << 48000u << 2 << QByteArray("\x11\x90");
    QTest::newRow("24000 mono") << 6 << 1 << 24000u << 1 << QByteArray("\x13\x08");
    QTest::newRow("44100 stereo") << 4 << 2 << 44100u << 2 << QByteArray("\x12\x10");
    QTest::newRow("8000 mono") << 11 << 1 << 8000u << 1 << QByteArray("\x15\x88");
    // Expects the same bytes as the mono row, so the replaced value 1 must reach the decoder
    // configuration and not just the channel count.
    QTest::newRow("channel config 0 counts as 1")
        << 6 << 0 << 24000u << 1 << QByteArray("\x13\x08");
    QTest::newRow("5.1") << 3 << 6 << 48000u << 6 << QByteArray("\x11\xb0");
  }
  void describesTheLastFramesFormat() {
    QFETCH(int, rateIndex);
    QFETCH(int, channelConfig);
    QFETCH(quint32, timescale);
    QFETCH(int, channels);
    QFETCH(QByteArray, audioSpecificConfig);
    const QString dir = test::freshScratchDir(QStringLiteral("format"));
    // Both frames share one format but differ in length, giving two table entries and a payload of
    // 20 + 21 = 41 bytes.
    const QString input = writeTestFile(
        dir, QStringLiteral("in.aac"),
        adtsFrame(20, rateIndex, channelConfig) + adtsFrame(21, rateIndex, channelConfig));
    const QString output = dir + QStringLiteral("/out.m4a");
    remuxWithoutHandler({input}, output);

    const QByteArray file = readTestFile(output);
    const QList<Box> boxes = boxesOf(file);
    QCOMPARE(layoutOf(boxes), expectedLayout(2, 41));
    const QString stsd = QStringLiteral("moov/trak/mdia/minf/stbl/stsd");
    QCOMPARE(u32At(boxBytes(file, boxes, "moov/mvhd"), 20), timescale);
    QCOMPARE(u32At(boxBytes(file, boxes, "moov/trak/mdia/mdhd"), 20), timescale);
    const QByteArrayView mp4a = boxBytes(file, boxes, stsd + "/mp4a");
    QCOMPARE(int(qFromBigEndian<quint16>(mp4a.data() + 24)), channels);
    // The sample entry stores the rate as 16.16 fixed point: 48000 becomes 0xBB800000. The shift
    // is done in 64 bits and the result still fits in 32, as the rates used here are below 65536.
    QCOMPARE(u32At(mp4a, 32), quint32(quint64(timescale) << 16));
    const QByteArrayView esds = boxBytes(file, boxes, stsd + "/mp4a/esds");
    // The first 12 bytes are the box header with version and flags. The next 22 are 5 for the
    // outer descriptor's start, 15 for the decoder configuration's tag, length and fields, and 2
    // for the tag and length of the bytes wanted.
    QCOMPARE(esds.sliced(12 + 22, 2).toByteArray().toHex(), audioSpecificConfig.toHex());
  }

  void durationRoundsUpAndClamps_data() {
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("alsoEndToEnd");
    QTest::newRow("one frame is at least 1 s") << qint64(1) << 48000 << 1 << false;
    // 46875 * 1024 = 48000000 samples, exactly 1000 s at 48000 Hz. Together with the next row this
    // pins the rounding: an exact value stays, and a single extra frame adds a second.
    QTest::newRow("46875 frames at 48k: exactly 1000 s") << qint64(46875) << 48000 << 1000 << true;
    QTest::newRow("one more frame rounds up") << qint64(46876) << 48000 << 1001 << true;
    // 23437 * 1024 / 24000 is about 999.98 s.
    QTest::newRow("24k rounds up") << qint64(23437) << 24000 << 1000 << false;
    // 4050000 * 1024 / 48000 = 86400 s, so the limit itself is reached without clamping.
    QTest::newRow("exactly 24 h") << qint64(4050000) << 48000 << 86400 << false;
    QTest::newRow("past 24 h clamps") << qint64(4050001) << 48000 << 86400 << false;
    // 2^50 frames of 1024 samples are 2^60 samples, which still fits in a signed 64-bit integer,
    // so this row tests the clamp and not an overflow.
    QTest::newRow("far past clamps") << (qint64(1) << 50) << 7350 << 86400 << false;
  }
  void durationRoundsUpAndClamps() {
    QFETCH(qint64, frames);
    QFETCH(int, sampleRate);
    QFETCH(int, seconds);
    QFETCH(bool, alsoEndToEnd);
    QCOMPARE(NativeAudioRemuxer::durationSecondsFor(frames, sampleRate), seconds);
    // Only the two marked rows also go through a real file, to prove that the remuxer counts
    // frames and applies this formula.
    if (!alsoEndToEnd) return;

    const QString dir = test::freshScratchDir(QStringLiteral("duration"));
    // A one-byte payload makes each frame 8 bytes long, so even 46875 frames take only 375000
    // bytes.
    const QByteArray one = adtsFrame(1, AdtsFrameParser::sampleRateIndexFor(sampleRate));
    const QString input = writeTestFile(dir, QStringLiteral("in.aac"), one.repeated(frames));
    QCOMPARE(remuxWithoutHandler({input}, dir + QStringLiteral("/out.m4a")).durationSec, seconds);
  }

  void failsWithoutWritingAnything_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("kind");
    // Only the start of the message is fixed. DIR stands for the scratch folder, and a trailing
    // space means that a reason must follow, whose wording depends on the system.
    QTest::addColumn<QString>("textStart");
    QTest::newRow("no inputs") << QStringList() << "out.m4a"
                               << "ArgumentError"
                               << "inputAacPaths cannot be empty.";
    QTest::newRow("no valid frame in any input")
        << QStringList{"noise.bin", "empty.aac"} << "out.m4a"
        << "StateError"
        << "No valid ADTS frames found in input AAC chunks.";
    // The good file comes first, so frames may already have been read when the error occurs; still
    // no output may appear.
    QTest::newRow("a missing input after a good one")
        << QStringList{"good.aac", "missing.aac"} << "out.m4a"
        << "FileSystemException"
        << "Cannot read DIR/missing.aac: ";
    // The parent of the output is a file here, so the folder cannot be created.
    QTest::newRow("output under a regular file") << QStringList{"good.aac"} << "plain_file/out.m4a"
                                                 << "FileSystemException"
                                                 << "Cannot write DIR/plain_file/out.m4a: ";
    QTest::newRow("output is a folder") << QStringList{"good.aac"} << "a_folder"
                                        << "FileSystemException"
                                        << "Cannot write DIR/a_folder: ";
  }
  void failsWithoutWritingAnything() {
    QFETCH(QStringList, inputs);
    QFETCH(QString, output);
    QFETCH(QString, kind);
    QFETCH(QString, textStart);
    const QString dir = test::freshScratchDir(QStringLiteral("failures"));
    writeTestFile(dir, QStringLiteral("good.aac"), adtsFrame(10));
    // ADTS frames begin with twelve set bits, and no byte of 0xEE can start such a pattern, so the
    // scan finds nothing.
    writeTestFile(dir, QStringLiteral("noise.bin"), QByteArray(300, '\xEE'));
    writeTestFile(dir, QStringLiteral("empty.aac"), {});
    writeTestFile(dir, QStringLiteral("plain_file"), "x");
    QDir(dir).mkdir(QStringLiteral("a_folder"));
    // The fetched values are local copies, so the row's short names can be turned into full paths
    // in place. The empty list of the first row stays empty.
    for (QString& input : inputs) input = dir + QLatin1Char('/') + input;
    output = dir + QLatin1Char('/') + output;

    std::exception_ptr error;
    try {
      remuxWithoutHandler(inputs, output);
    } catch (...) {
      // Stored rather than checked on the spot, so that a call which throws nothing leaves a null
      // pointer and fails at the check below.
      error = std::current_exception();
    }
    QVERIFY(error);
    const Failure failure = failureOf(error);
    QCOMPARE(failure.kind, kind);
    const QString expected = QString(textStart).replace(QStringLiteral("DIR"), dir);
    QVERIFY2(failure.text.startsWith(expected), qPrintable(failure.text));
    // Applies only to rows whose expected text ends in a space: their message must be longer than
    // that prefix.
    QVERIFY2(failure.text.size() > expected.size() || !expected.endsWith(QLatin1Char(' ')),
             "the failure gives no reason");
    // Asks for a regular file instead of mere existence, because in the last row the output path
    // is a folder that the test made itself.
    QVERIFY(!QFileInfo(output).isFile());
    QCOMPARE(leftoverTemporaries(dir), QStringList());
  }

  // Only a boolean true backed by a non-empty file counts as delivered; everything else the
  // handler can say leads to the in-app container.
  void offersTheJobToTheNativeRemuxerFirst_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QByteArray>("handlerWrites");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("true with a file") << "true" << QByteArray("NATIVE-M4A") << true;
    QTest::newRow("true with an empty file") << "true" << QByteArray("") << false;
    QTest::newRow("true without a file") << "true" << QByteArray() << false;
    QTest::newRow("false after writing") << "false" << QByteArray("NATIVE-M4A") << false;
    QTest::newRow("null") << "null" << QByteArray("NATIVE-M4A") << false;
    QTest::newRow("integer 1 is not true") << "1" << QByteArray("NATIVE-M4A") << false;
    QTest::newRow("platform error") << "error" << QByteArray("NATIVE-M4A") << false;
    QTest::newRow("not implemented") << "notImplemented" << QByteArray() << false;
  }
  void offersTheJobToTheNativeRemuxerFirst() {
    QFETCH(QString, answer);
    QFETCH(QByteArray, handlerWrites);
    QFETCH(bool, delivered);
    const QString dir = test::freshScratchDir(QStringLiteral("native"));
    const QStringList inputs = {
        writeTestFile(dir, QStringLiteral("chunk_0000.aac"), adtsFrame(300, 3, 2)),
        writeTestFile(dir, QStringLiteral("chunk_0001.aac"), "garbage only"),
    };
    const QString output = dir + QStringLiteral("/new_folder/out.m4a");

    BinaryMessenger messenger;
    const MethodChannel channel(&messenger, QStringLiteral("com.zivera.corvane/audio_remux"));
    std::optional<MethodCall> seen;
    bool parentExisted = false;
    channel.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
      seen = call;
      parentExisted = QFileInfo(dir + QStringLiteral("/new_folder")).isDir();
      if (!handlerWrites.isNull())
        writeTestFile(dir + QStringLiteral("/new_folder"), QStringLiteral("out.m4a"),
                      handlerWrites);
      if (answer == QStringLiteral("error")) return result.error("remux_failed", "muxer crashed");
      if (answer == QStringLiteral("notImplemented")) return result.notImplemented();
      if (answer == QStringLiteral("null")) return result.success(QVariant());
      if (answer == QStringLiteral("1")) return result.success(qint64(1));
      result.success(answer == QStringLiteral("true"));
    });
    NativeAudioRemuxer remuxer(channel);
    const AudioRemuxResult result = kivo::test::waitFor(remuxer.remuxAacToM4a(inputs, output));

    QVERIFY(seen.has_value());
    QCOMPARE(seen->method, QStringLiteral("remuxAdtsToM4a"));
    QVariantMap expectedArguments;
    expectedArguments.insert(QStringLiteral("inputPaths"), QVariantList{inputs[0], inputs[1]});
    expectedArguments.insert(QStringLiteral("outputPath"), output);
    QCOMPARE(seen->arguments.toMap(), expectedArguments);
    QVERIFY2(parentExisted, "the output folder must exist before the native remuxer runs");

    QCOMPARE(result.outputPath, output);
    QCOMPARE(result.durationSec, 1);
    const QByteArray file = readTestFile(output);
    if (delivered) {
      QCOMPARE(file, handlerWrites);
      // Not written here: no digest was taken, the caller reads the file.
      QVERIFY(result.sha256Hex.isEmpty());
    } else {
      QCOMPARE(file.size(), 892);
      QCOMPARE(file.left(592), QByteArray::fromHex(kOneFrameHeadHex));
      QCOMPARE(result.sha256Hex, computeSha256Hex(file));
    }
  }

  void channelFailuresOtherThanPlatformErrorsPropagate() {
    const QString dir = test::freshScratchDir(QStringLiteral("channel_gone"));
    const QString input = writeTestFile(dir, QStringLiteral("in.aac"), adtsFrame(10));
    auto messenger = std::make_unique<BinaryMessenger>();
    NativeAudioRemuxer remuxer(
        MethodChannel(messenger.get(), QString::fromLatin1(NativeAudioRemuxer::kChannelName)));
    // The messenger goes away after the remuxer has taken its channel, so the call below finds no
    // messenger to send through. This is not the same as a messenger without a handler, which
    // leads to the fallback.
    messenger.reset();

    std::exception_ptr error;
    try {
      kivo::test::waitFor(remuxer.remuxAacToM4a({input}, dir + QStringLiteral("/out.m4a")));
    } catch (...) {
      error = std::current_exception();
    }
    QVERIFY(error);
    // The error has to reach the caller, and the next check shows that the in-app container did
    // not quietly write the file instead.
    QCOMPARE(failureOf(error).kind, QStringLiteral("StateError"));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/out.m4a")));
  }

  void providerOffersTheJobOnTheAppMessenger() {
    const QString dir = test::freshScratchDir(QStringLiteral("provider"));
    const QString input = writeTestFile(dir, QStringLiteral("in.aac"), adtsFrame(10));
    const QString output = dir + QStringLiteral("/out.m4a");
    auto messenger = std::make_shared<BinaryMessenger>();
    // The channel object is a temporary, so the handler has to live on in the messenger for this
    // test to work. It captures the output path by value for the same reason: it runs later.
    MethodChannel(messenger.get(), QStringLiteral("com.zivera.corvane/audio_remux"))
        .setMethodCallHandler([output](const MethodCall&, MethodResult result) {
          writeTestFile(QFileInfo(output).absolutePath(), QStringLiteral("out.m4a"), "NATIVE");
          result.success(true);
        });
    ServiceRegistry registry;
    // Must come before the read below, so that the provider builds its remuxer on this messenger.
    registry.overrideValue(binaryMessengerProvider, messenger);

    const std::shared_ptr<NativeAudioRemuxer> remuxer = registry.read(nativeAudioRemuxerProvider);
    kivo::test::waitFor(remuxer->remuxAacToM4a({input}, output));
    // The text is no M4A at all, so finding it unchanged proves that the handler delivered the
    // file.
    QCOMPARE(readTestFile(output), QByteArray("NATIVE"));
  }

  void sha256HelpersGiveLowerCaseHex() {
    // The published SHA-256 test value for the three bytes "abc". The in-memory and the file
    // version must both give it.
    const QString abc =
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QCOMPARE(NativeAudioRemuxer::computeSha256Hex("abc"), abc);
    const QString file =
        writeTestFile(test::freshScratchDir(QStringLiteral("sha")), QStringLiteral("f"), "abc");
    QCOMPARE(kivo::test::waitFor(NativeAudioRemuxer::computeFileSha256Hex(file)), abc);
  }

  // Sizes, offsets and the duration are 32-bit fields: a recording that would overflow one
  // is refused instead of producing a file that claims the wrong length.
  void refusesWhatThirtyTwoBitFieldsCannotHold_data() {
    QTest::addColumn<quint64>("frames");
    QTest::addColumn<quint64>("payloadBytes");
    QTest::addColumn<QString>("error");
    const QString tooBig =
        QStringLiteral("M4A output would exceed 4 GiB (32-bit box sizes); split the recording.");
    const QString tooLong = QStringLiteral(
        "M4A output would be too long for its 32-bit duration field; split the recording.");
    // The size field counts its own 8-byte header, so the payload may reach 0xFFFFFFFF - 8 bytes;
    // the next row is one byte more.
    QTest::newRow("largest mdat") << quint64(1) << quint64(0xFFFFFFFFull - 8) << QString();
    QTest::newRow("mdat one byte over") << quint64(1) << quint64(0xFFFFFFFFull - 7) << tooBig;
    // Cut to 32 bits, 5 GiB would look like a harmless 1 GiB, so the check has to work on the full
    // 64-bit value.
    QTest::newRow("payload past 4 GiB") << quint64(1) << (quint64(5) << 30) << tooBig;
    // 4194303 * 1024 = 4294966272 is still below 2^32. One more frame gives exactly 2^32, which no
    // longer fits.
    QTest::newRow("longest duration") << quint64(4194303) << quint64(1000) << QString();
    QTest::newRow("duration one frame over") << quint64(4194304) << quint64(1000) << tooLong;
    // With 4 bytes per frame, the size table alone takes 8 GiB although the payload is empty. The
    // duration overflows as well, so this row also fixes that the size error is the one reported.
    QTest::newRow("sample table past 4 GiB") << (quint64(1) << 31) << quint64(0) << tooBig;
  }
  void refusesWhatThirtyTwoBitFieldsCannotHold() {
    QFETCH(quint64, frames);
    QFETCH(quint64, payloadBytes);
    QFETCH(QString, error);
    // Stays empty when nothing is thrown, which equals the empty text of the rows that must pass.
    QString thrown;
    try {
      LosslessM4aContainer::checkFits32BitFields(frames, payloadBytes);
    } catch (const StateError& e) {
      thrown = e.message();
    }
    QCOMPARE(thrown, error);
  }

  void builderChecksBeforeBuilding() {
    AacMediaData media;
    media.frameSizes.fill(0, 4194304);  // zero-byte payloads: the duration alone overflows
    // Calls the builder directly, without the remuxer around it, so the limit check has to be part
    // of the builder.
    QVERIFY_THROWS_EXCEPTION(StateError,
                             (void)LosslessM4aContainer::_buildLosslessM4aContainer(media));
  }
};

KIVO_TEST_MAIN_CORE(NativeAudioRemuxerTest)
#include "native_audio_remuxer_test.moc"
