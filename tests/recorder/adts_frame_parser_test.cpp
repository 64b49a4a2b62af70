/*
 * Checks that ADTS audio bytes are split into frames and timed correctly, and that lists of audio
 * gaps survive the trip to JSON and back. Most input is built by hand: small builders write
 * headers bit by bit, so a single field can be spoiled while the rest stays valid. The
 * table-driven slots take their rows from a data slot and compare the parser's result with numbers
 * worked out in advance. The windowed scan is instead compared with a scan of the whole buffer, on
 * longer seeded streams. The gap tests use fixed JSON texts, which pin both the exact output and
 * the kind of error thrown on bad input.
 */
#include "features/recorder/adts_frame_parser.h"
#include "adts_test_frames.h"
#include "features/recorder/adts_resync_scanner.h"
#include "core/errors/kivo_error.h"
#include "features/recorder/audio_gap_dto.h"
#include "test_support.h"

#include <QtTest>

using kivo::AdtsFrameParser;
using kivo::AdtsResyncScanner;
using kivo::AdtsScanResult;
using kivo::AdtsStreamLayout;
using kivo::AudioGapDto;

namespace {

// The fields of one hand-built ADTS header; defaults give AAC-LC, 48 kHz stereo, no CRC.
struct Header {
  int payload = 16;
  int rateIndex = 3;
  int channels = 2;
  bool crc = false;  // protection absent = 0: a 9-byte header
  int layer = 0;
  int syncHighNibble = 0xF;
  // Changes only what the header claims. The payload bytes are still written in full, so claimed
  // and real size can disagree.
  int lengthOverride = -1;  // the 13-bit frame length field, when not header + payload
};

// The length is spread over three bytes: top 2 bits in byte 3, middle 8 in byte 4, low 3 in byte
// 5. With the default payload of 16 the length is 23, so byte 4 is 2 and byte 5 is (7 << 5) | 0x1F
// = 0xFF.
QByteArray frame(const Header& h) {
  const int headerLength = h.crc ? 9 : 7;
  const int length = h.lengthOverride >= 0 ? h.lengthOverride : headerLength + h.payload;
  QByteArray out;
  out.append(char(0xFF));
  // The last bit means "no CRC", so it is the inverse of the crc flag: the defaults give 0xF1, and
  // crc = true gives 0xF0.
  out.append(char((h.syncHighNibble << 4) | ((h.layer & 3) << 1) | (h.crc ? 0 : 1)));
  // The 3-bit channel configuration straddles two bytes: its high bit ends byte 2 and its low two
  // bits begin byte 3. For 7 channels that is 1 here and 0xC0 there.
  out.append(char((1 << 6) | ((h.rateIndex & 0x0F) << 2) | ((h.channels >> 2) & 1)));
  out.append(char(((h.channels & 3) << 6) | ((length >> 11) & 3)));
  out.append(char((length >> 3) & 0xFF));
  out.append(char(((length & 7) << 5) | 0x1F));
  out.append(char(0xFC));
  // Fixed bytes, not computed from the frame, so the rows that accept 9-byte headers hold only
  // while the scan does not verify the CRC.
  if (h.crc) out.append("\x12\x34", 2);
  // Values stay within 0x20 to 0x5F, so a payload never contains 0xFF and cannot imitate a sync
  // word.
  for (int i = 0; i < h.payload; ++i) out.append(char(0x20 + (i % 64)));
  return out;
}

QByteArray frames(int count, const Header& h) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += frame(h);
  return out;
}

Header at(int rateIndex, int payload = 16) {
  Header h;
  h.rateIndex = rateIndex;
  h.payload = payload;
  return h;
}

}  // namespace

// Kept apart from the Q_OBJECT class: moc cannot read raw strings.
namespace gapfixtures {
// Compared character by character with the encoder's output, so member order and the absence of
// spaces matter. The non-ASCII letter is why the fixtures are read with fromUtf8.
const char* const kTwoGaps =
    R"([{"start_ms":0,"end_ms":1500,"reason":"os_interruption"},)"
    R"({"start_ms":2000,"end_ms":2000,"reason":"audio_device_switch:Built-in Audio->USB Mic ü"}])";
// Four non-objects, then an object with its members reversed, then one with decimals and no
// reason. Decimals are cut toward zero: 1.9 becomes 1 and -2.7 becomes -2, not -3.
const char* const kMixedItems =
    R"([1,"a",null,[],{"reason":"x","end_ms":9,"start_ms":4},{"start_ms":1.9,"end_ms":-2.7}])";
const char* const kNullReason = R"([{"start_ms":3,"end_ms":5,"reason":null}])";
const char* const kMissingEnd = R"([{"start_ms":3,"reason":"x"}])";
const char* const kTextStart = R"([{"start_ms":"3","end_ms":5}])";
const char* const kNullStart = R"([{"start_ms":null,"end_ms":5}])";
// 1e30 is a valid JSON number but far above the largest qint64, about 9.2e18.
const char* const kHugeEnd = R"([{"start_ms":0,"end_ms":1e30}])";
const char* const kNumberReason = R"([{"start_ms":0,"end_ms":1,"reason":7}])";
const char* const kLaterBadItem = R"([{"start_ms":0,"end_ms":1},{"start_ms":2}])";
}  // namespace gapfixtures

// Qt Test runs each private slot as a test and pairs it with the slot of the same name plus _data,
// whose column names must match the QFETCH names. Renaming one half of a pair breaks it.
class RecorderAdtsTest final : public QObject {
  Q_OBJECT

private slots:
  void scan_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("validBytes");
    QTest::addColumn<qsizetype>("frameCount");
    QTest::addColumn<qint64>("durationMs");

    // Different payload sizes give lengths 17, 27 and 37, so a wrong step between frames shows up
    // in the offsets. Three frames last 3 x 1024 / 48000 s = 64 ms exactly.
    const QByteArray three48k = frame(at(3, 10)) + frame(at(3, 20)) + frame(at(3, 30));
    QTest::newRow("empty") << QByteArray() << qsizetype(0) << qsizetype(0) << qint64(0);
    QTest::newRow("three frames at 48 kHz")
        << three48k << three48k.size() << qsizetype(3) << qint64(64);
    // This scan does not search for a later sync word: one bad byte in front discards everything.
    // The explicit length 1 is needed because a zero byte would otherwise end the literal.
    QTest::newRow("garbage prefix")
        << QByteArray("\x00", 1) + three48k << qsizetype(0) << qsizetype(0) << qint64(0);
    // 47 x 1024 / 48000 s is 1002.67 ms, which must give 1003.
    QTest::newRow("47 frames round up, not truncated")
        << frames(47, at(3, 5)) << qsizetype(47 * 12) << qsizetype(47) << qint64(1003);
    // The cut header still sets the rate (24 kHz) that both whole frames are timed with.
    QTest::newRow("truncated last frame sets the rate")
        << frames(2, at(3, 5)) + frame(at(6, 40)).left(20) << qsizetype(24) << qsizetype(2)
        << qint64(85);
    QTest::newRow("tail shorter than a header") << frames(2, at(3, 5)) + QByteArray(6, char(0xFF))
                                                << qsizetype(24) << qsizetype(2) << qint64(43);
    // The bad header carries 24 kHz on purpose. One frame lasts 21 ms at 48 kHz but 43 ms at 24
    // kHz, so the expected 21 proves that a header refused for its layer does not change the rate.
    Header layer1 = at(6);
    layer1.layer = 1;
    QTest::newRow("bad layer stops, rate untouched")
        << frame(at(3, 5)) + frame(layer1) << qsizetype(12) << qsizetype(1) << qint64(21);
    Header badSync = at(6);
    badSync.syncHighNibble = 0xE;
    QTest::newRow("broken sync word")
        << frame(at(3, 5)) + frame(badSync) << qsizetype(12) << qsizetype(1) << qint64(21);
    QTest::newRow("index 13 stops, rate untouched")
        << frame(at(3, 5)) + frame(at(13)) << qsizetype(12) << qsizetype(1) << qint64(21);
    QTest::newRow("index 15 first") << frame(at(15)) << qsizetype(0) << qsizetype(0) << qint64(0);
    // A header with no payload is a complete frame. At 7350 Hz its 1024 samples last 139.3 ms.
    QTest::newRow("index 12 is valid")
        << frame(at(12, 0)) << qsizetype(7) << qsizetype(1) << qint64(139);
    // Unlike the layer and sync rows, this one expects 43 ms: the rate is taken from the header
    // before its length is rejected, so the one good 48 kHz frame is timed at 24 kHz. Checking the
    // length first would give 21.
    Header tooShort = at(6);
    tooShort.lengthOverride = 6;
    QTest::newRow("frame length below 7-byte header")
        << frame(at(3, 5)) + frame(tooShort) << qsizetype(12) << qsizetype(1) << qint64(43);
    // A length of 8 would pass the 7-byte minimum, so the limit has to follow the CRC flag.
    Header crcTooShort = at(3);
    crcTooShort.crc = true;
    crcTooShort.lengthOverride = 8;
    QTest::newRow("frame length below 9-byte header")
        << frame(at(3, 5)) + frame(crcTooShort) << qsizetype(12) << qsizetype(1) << qint64(21);
    // A scan that advanced by the claimed length would stay on this frame forever.
    Header zeroLength = at(3);
    zeroLength.lengthOverride = 0;
    QTest::newRow("frame length 0 never loops")
        << frame(zeroLength) << qsizetype(0) << qsizetype(0) << qint64(0);
    Header crc = at(3, 4);
    crc.crc = true;
    QTest::newRow("9-byte headers")
        << frames(3, crc) << qsizetype(39) << qsizetype(3) << qint64(64);
    // Eight bytes hold the 7 fixed header bytes but only half of the CRC.
    QTest::newRow("9-byte header cut inside its CRC")
        << frame(at(3, 5)) + frame(crc).left(8) << qsizetype(12) << qsizetype(1) << qint64(21);
    Header mpeg2 = at(3, 5);
    QByteArray mpeg2Frame = frame(mpeg2);
    mpeg2Frame[1] = char(mpeg2Frame[1] | 0x08);
    QTest::newRow("MPEG-2 version bit accepted")
        << mpeg2Frame << qsizetype(12) << qsizetype(1) << qint64(21);
    // Each frame keeps its own rate; the duration uses the last rate read for all of them.
    QTest::newRow("mixed rates") << frame(at(3, 5)) + frame(at(6, 5)) << qsizetype(24)
                                 << qsizetype(2) << qint64(85);
  }

  void scan() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, validBytes);
    QFETCH(qsizetype, frameCount);
    QFETCH(qint64, durationMs);

    const AdtsScanResult r = AdtsFrameParser::scanValidAdtsBytes(bytes);
    QCOMPARE(r.validByteLength, validBytes);
    QCOMPARE(r.frameCount, frameCount);
    QCOMPARE(r.frames.size(), frameCount);
    QCOMPARE(r.durationMs, durationMs);
    // Everything after the last whole frame counts as discarded, even if valid frames follow the
    // damage.
    QCOMPARE(r.discardedTail, bytes.size() - validBytes);
    // Frames must touch each other from byte 0: each offset equals the sum of the lengths before
    // it, and the final sum must equal the valid length.
    qsizetype expectedOffset = 0;
    for (const auto& f : r.frames) {
      QCOMPARE(f.offset, expectedOffset);
      const int headerLength = (uchar(bytes[f.offset + 1]) & 1) ? 7 : 9;
      QCOMPARE(f.payload.size(), f.frameLength - headerLength);
      // A view into the caller's buffer, not a copy.
      QCOMPARE(f.payload.data(), bytes.constData() + f.offset + headerLength);
      expectedOffset += f.frameLength;
    }
    QCOMPARE(expectedOffset, validBytes);
  }

  // Offsets follow from the sizes: 7 + 3 = 10, then 10 + 7 + 2 = 19, and the CRC frame is 9 + 5 =
  // 14 long. Channel configuration 0 is reported as one channel. The 44.1 kHz frame must stay
  // last, because its rate sets the duration.
  void frameFields() {
    Header mono0 = at(6, 3);
    mono0.channels = 0;
    Header seven = at(8, 2);
    seven.channels = 7;  // the high bit of the configuration lives in byte 2
    Header crc = at(4, 5);
    crc.crc = true;
    crc.channels = 1;
    const QByteArray bytes = frame(mono0) + frame(seven) + frame(crc);
    const AdtsScanResult r = AdtsFrameParser::scanValidAdtsBytes(bytes);
    QCOMPARE(r.frameCount, qsizetype(3));

    QCOMPARE(r.frames[0].channelCount, 1);
    QCOMPARE(r.frames[0].sampleRate, 24000);
    QCOMPARE(r.frames[0].frameLength, 10);
    QCOMPARE(r.frames[1].channelCount, 7);
    QCOMPARE(r.frames[1].sampleRate, 16000);
    QCOMPARE(r.frames[1].offset, qsizetype(10));
    QCOMPARE(r.frames[2].channelCount, 1);
    QCOMPARE(r.frames[2].sampleRate, 44100);
    QCOMPARE(r.frames[2].offset, qsizetype(19));
    QCOMPARE(r.frames[2].frameLength, 14);
    QCOMPARE(r.frames[2].payload.toByteArray(), QByteArray("\x20\x21\x22\x23\x24"));
    QCOMPARE(r.durationMs, qint64(70));  // 3 x 1024 at 44100 Hz = 69.66 ms
  }

  void largestFrameLength() {
    // All 13 bits of the length field, split over bytes 3, 4 and 5.
    const QByteArray big = frame(at(3, 8191 - 7));
    // The second copy is found only if the first length was decoded in full; losing any bit would
    // send the scan to the wrong offset.
    const AdtsScanResult r = AdtsFrameParser::scanValidAdtsBytes(big + big);
    QCOMPARE(r.frameCount, qsizetype(2));
    QCOMPARE(r.frames[1].offset, qsizetype(8191));
    QCOMPARE(r.validByteLength, qsizetype(2 * 8191));
  }

  void fallbackRateOnlyWithoutHeaders() {
    const AdtsScanResult none = AdtsFrameParser::scanValidAdtsBytes("garbage!", 44100);
    QCOMPARE(none.frameCount, qsizetype(0));
    QCOMPARE(none.durationMs, qint64(0));
    QCOMPARE(none.discardedTail, qsizetype(8));
    // If the fallback of 8000 Hz were used despite the headers, three frames would give 384 ms
    // instead of 64.
    const AdtsScanResult some = AdtsFrameParser::scanValidAdtsBytes(frames(3, at(3)), 8000);
    QCOMPARE(some.durationMs, qint64(64));
  }

  // The resynchronising scan reads a stream in bounded windows; wherever the windows end, it
  // must find what it finds in the whole buffer, and account for every byte once.
  void resyncScanInWindows_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("partialTail");
    const kivo::test::NoisyStream clean = kivo::test::noisyAdtsFrames(300);
    QTest::newRow("clean") << clean.bytes << qint64(300) << qint64(0);
    // Garbage before, a zeroed header (frame 20), garbage in the middle, a cut last frame.
    QByteArray damaged = kivo::test::randomBytes(3000, 1) + clean.bytes;
    // Offsets were recorded on the clean stream, hence the shift by 3000. Clearing two bytes
    // destroys only the sync word of frame 20; its other bytes must end up as unparsed.
    damaged[3000 + clean.offsets[20]] = 0;
    damaged[3000 + clean.offsets[20] + 1] = 0;
    damaged.insert(3000 + clean.offsets[150], kivo::test::randomBytes(5000, 2));
    damaged.chop(40);
    // Frames 20 and 299 are lost, leaving 298. The shortest frame is 157 bytes, so cutting 40
    // leaves the last header whole, and the rest is reported as a partial tail rather than
    // unparsed.
    QTest::newRow("damaged everywhere") << damaged << qint64(300 - 2) << qint64(clean.bytes.size() - clean.offsets[299] - 40);
    QTest::newRow("no frame at all") << kivo::test::randomBytes(70000, 3) << qint64(0) << qint64(0);
    QTest::newRow("zeros") << QByteArray(50000, 0) << qint64(0) << qint64(0);
  }
  void resyncScanInWindows() {
    QFETCH(QByteArray, stream);
    QFETCH(qint64, frames);
    QFETCH(qint64, partialTail);
    const AdtsStreamLayout whole = AdtsResyncScanner::scan(stream, 24000);
    QCOMPARE(whole.frameCount, frames);
    QCOMPARE(whole.partialTail.length, partialTail);
    // Runs, unparsed spans and the partial tail must add up to the stream length, so no byte is
    // dropped or counted twice.
    qint64 accounted = whole.partialTail.length;
    for (const auto& run : whole.frameRuns) accounted += run.length;
    for (const auto& span : whole.unparsed) accounted += span.length;
    QCOMPARE(accounted, qint64(stream.size()));
    QCOMPARE(whole.streamLength, qint64(stream.size()));

    // Even the shortest possible clean stream, 300 x 157 = 47100 bytes, exceeds the largest block,
    // so every stream is fed in at least two windows.
    for (const qsizetype block : {qsizetype(1000), qsizetype(4096), qsizetype(40000)}) {
      AdtsResyncScanner scanner(24000);
      qsizetype offset = 0;
      qsizetype readUpTo = 0;
      for (;;) {
        readUpTo = std::min(stream.size(), readUpTo + block);
        const bool atEnd = readUpTo == stream.size();
        // feed returns how many bytes it is finished with; the rest is offered again at the start
        // of the next window. If 800 of the first 1000 bytes are consumed, the next window covers
        // 800 to 2000. The last call must pass atEnd, since only then can a cut frame be told from
        // one still arriving.
        offset += scanner.feed(QByteArrayView(stream).sliced(offset, readUpTo - offset), offset, atEnd);
        if (atEnd) break;
      }
      const AdtsStreamLayout pieces = scanner.layout();
      QCOMPARE(pieces.frameRuns, whole.frameRuns);
      QCOMPARE(pieces.unparsed, whole.unparsed);
      QCOMPARE(pieces.partialTail, whole.partialTail);
      QCOMPARE(pieces.frameCount, whole.frameCount);
      QCOMPARE(pieces.durationMs, whole.durationMs);
    }
  }

  void durationRoundsHalfAwayFromZero_data() {
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("expected");
    // 2048000 Hz makes one frame exactly 0.5 ms, so exact halves can be checked.
    QTest::newRow("0.5") << qint64(1) << 2048000 << qint64(1);
    // Rounding halves to even would give 2 here, so this row fixes the rounding rule.
    QTest::newRow("2.5") << qint64(5) << 2048000 << qint64(3);
    QTest::newRow("1.25") << qint64(5) << 4096000 << qint64(1);
    QTest::newRow("12800 ms") << qint64(300) << 24000 << qint64(12800);
    QTest::newRow("no frames") << qint64(0) << 48000 << qint64(0);
    // A rate of 0 must return 0 instead of dividing by it.
    QTest::newRow("no rate") << qint64(5) << 0 << qint64(0);
  }
  void durationRoundsHalfAwayFromZero() {
    QFETCH(qint64, frames);
    QFETCH(int, rate);
    QFETCH(qint64, expected);
    QCOMPARE(AdtsFrameParser::durationMsFor(frames, rate), expected);
  }

  void sampleRateIndex_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("index");
    QTest::newRow("96000") << 96000 << 0;
    QTest::newRow("48000") << 48000 << 3;
    QTest::newRow("44100") << 44100 << 4;
    QTest::newRow("24000") << 24000 << 6;
    QTest::newRow("11025") << 11025 << 10;
    QTest::newRow("7350") << 7350 << 12;
    // A rate outside the table gets index 6 (24 kHz), not its nearest neighbour: 44000 does not
    // become 44100.
    QTest::newRow("44000 not in table") << 44000 << 6;
    QTest::newRow("zero") << 0 << 6;
    QTest::newRow("negative") << -48000 << 6;
  }
  void sampleRateIndex() {
    QFETCH(int, rate);
    QFETCH(int, index);
    QCOMPARE(AdtsFrameParser::sampleRateIndexFor(rate), index);
    // Only rates found in the table can be mapped back; the rows that fall back to index 6 would
    // return 24000.
    if (rate == 44100 || rate == 7350 || rate == 96000) {
      QCOMPARE(AdtsFrameParser::sampleRateForIndex(index), rate);
    }
  }

  void encode() {
    QCOMPARE(AudioGapDto::encodeList({}), QStringLiteral("[]"));
    const QList<AudioGapDto> gaps{
        {0, 1500, QStringLiteral("os_interruption")},
        {2000, 2000, QStringLiteral("audio_device_switch:Built-in Audio->USB Mic ü")}};
    QCOMPARE(AudioGapDto::encodeList(gaps), QString::fromUtf8(gapfixtures::kTwoGaps));
    QCOMPARE(AudioGapDto::decodeList(AudioGapDto::encodeList(gaps)), gaps);
  }

  void decode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<AudioGapDto>>("expected");
    const QList<AudioGapDto> none;
    QTest::newRow("null text") << QString() << none;
    QTest::newRow("empty") << QString("") << none;
    QTest::newRow("blank") << QString(" \n\t ") << none;
    QTest::newRow("empty array") << QString("[]") << none;
    QTest::newRow("object") << QString("{}") << none;
    QTest::newRow("json null") << QString("null") << none;
    QTest::newRow("number") << QString("42") << none;
    // The text is a JSON string that happens to contain brackets; it must not be parsed a second
    // time.
    QTest::newRow("string") << QString("\"[]\"") << none;
    QTest::newRow("non-objects skipped, members in any order, decimals truncated")
        << QString::fromUtf8(gapfixtures::kMixedItems)
        << QList<AudioGapDto>{{4, 9, QStringLiteral("x")}, {1, -2, QStringLiteral("interruption")}};
    QTest::newRow("null reason") << QString::fromUtf8(gapfixtures::kNullReason)
                                 << QList<AudioGapDto>{{3, 5, QStringLiteral("interruption")}};
  }
  void decode() {
    QFETCH(QString, text);
    QFETCH(QList<AudioGapDto>, expected);
    QCOMPARE(AudioGapDto::decodeList(text), expected);
  }

  void decodeRejects_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("formatError");  // else a WireTypeError
    QTest::newRow("missing end_ms") << QString::fromUtf8(gapfixtures::kMissingEnd) << false;
    QTest::newRow("start_ms as text") << QString::fromUtf8(gapfixtures::kTextStart) << false;
    QTest::newRow("start_ms null") << QString::fromUtf8(gapfixtures::kNullStart) << false;
    QTest::newRow("end_ms beyond 64 bits") << QString::fromUtf8(gapfixtures::kHugeEnd) << false;
    QTest::newRow("reason a number") << QString::fromUtf8(gapfixtures::kNumberReason) << false;
    // One bad object rejects the whole list, so the good gap before it is not returned.
    // Non-objects, by contrast, are skipped.
    QTest::newRow("bad item after a good one")
        << QString::fromUtf8(gapfixtures::kLaterBadItem) << false;
    QTest::newRow("not JSON") << QString("not json") << true;
    QTest::newRow("unterminated") << QString("[{\"start_ms\":1") << true;
  }
  // Text that is not JSON and JSON with wrong members raise different exception types, so callers
  // can tell them apart.
  void decodeRejects() {
    QFETCH(QString, text);
    QFETCH(bool, formatError);
    if (formatError) {
      QVERIFY_THROWS_EXCEPTION(kivo::FormatException, AudioGapDto::decodeList(text));
    } else {
      QVERIFY_THROWS_EXCEPTION(kivo::WireTypeError, AudioGapDto::decodeList(text));
    }
  }

  // decodeList skips items that are not objects, so this refusal has to be tested by calling
  // fromJson directly.
  void fromJsonNeedsAnObject() {
    QVERIFY_THROWS_EXCEPTION(kivo::WireTypeError,
                             AudioGapDto::fromJson(nlohmann::ordered_json::array()));
    // The dump is compared as text, so the members must keep the order start, end, reason. A plain
    // nlohmann::json object would sort them and put end_ms first.
    const auto json = AudioGapDto{7, 8, QStringLiteral("os_interruption_simulated")}.toJson();
    QCOMPARE(QString::fromStdString(json.dump()),
             QStringLiteral(R"({"start_ms":7,"end_ms":8,"reason":"os_interruption_simulated"})"));
  }
};

KIVO_TEST_MAIN_CORE(RecorderAdtsTest)

#include "adts_frame_parser_test.moc"
