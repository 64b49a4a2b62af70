/*
 * Checks the message codec in both directions: values survive a round trip, encode to exact bytes,
 * and are refused when they can't be represented or the bytes are malformed. Method calls and
 * reply envelopes, which wrap the same value encoding, are tested after that. A slot ending in
 * _data fills a table, and the slot of the same name runs once per row. Encoding failures are
 * expected as ArgumentError and decoding failures as FormatException.
 */
#include "channels_test.h"

#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"

#include <QDateTime>
#include <QPoint>
#include <QtTest/QtTest>

#include <cmath>
#include <limits>

using kivo::ArgumentError;
using kivo::FormatException;
using kivo::ReplyEnvelope;
using kivo::StandardMessageCodec;
using kivo::test::identical;

namespace {

// Wraps a null value in the given number of lists: depth 0 is the bare null, depth 2 is [[null]].
// Passing kMaxDepth or one more gives the two sides of the nesting limit.
QVariant nestedLists(int depth) {
  QVariant value;
  for (int i = 0; i < depth; ++i) value = QVariantList{value};
  return value;
}

QByteArray allByteValues() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes.append(char(i));
  return bytes;
}

// 0xD800 is the first half of a surrogate pair, and nothing follows it here. Such a string has no
// valid UTF-8 form, so the encoder must refuse it instead of substituting another character.
QString loneSurrogate() {
  QString text = QStringLiteral("a");
  text.append(QChar(0xD800));
  return text;
}

}  // namespace

void ChannelsTest::roundTrip_data() {
  QTest::addColumn<QVariant>("value");
  // Exponent bits all set and a non-zero fraction make this a NaN, with the quiet bit clear.
  // Floating-point operations may alter such a value, so the codec has to carry its 64 bits
  // unchanged.
  const double nanWithPayload = std::bit_cast<double>(quint64(0x7FF4000000000123ULL));

  QTest::newRow("null") << QVariant();
  QTest::newRow("true") << QVariant(true);
  QTest::newRow("false") << QVariant(false);
  QTest::newRow("int zero") << QVariant(qint64(0));
  QTest::newRow("int minus one") << QVariant(qint64(-1));
  QTest::newRow("int min") << QVariant(std::numeric_limits<qint64>::min());
  QTest::newRow("int max") << QVariant(std::numeric_limits<qint64>::max());
  QTest::newRow("double") << QVariant(1.5);
  QTest::newRow("double -0.0") << QVariant(-0.0);
  QTest::newRow("double NaN payload") << QVariant(nanWithPayload);
  QTest::newRow("double +inf") << QVariant(std::numeric_limits<double>::infinity());
  QTest::newRow("double -inf") << QVariant(-std::numeric_limits<double>::infinity());
  QTest::newRow("double denormal") << QVariant(std::numeric_limits<double>::denorm_min());
  QTest::newRow("empty string") << QVariant(QString(""));
  QTest::newRow("unicode string") << QVariant(
      QStringLiteral("Rapat tim • 会议 — Ünïcödé 🎙️"));
  // A leading byte order mark must not be stripped, and the NUL in the middle must not end the
  // string.
  QTest::newRow("string with NUL and BOM")
      << QVariant(QString(QChar(0xFEFF)) + QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
  QTest::newRow("empty bytes") << QVariant(QByteArray(""));
  // The length is passed explicitly because the array would otherwise end at the first zero byte.
  QTest::newRow("bytes with zeros") << QVariant(QByteArray("\0\0\x01\0", 4));
  QTest::newRow("all byte values") << QVariant(allByteValues());
  // Long enough for a size of three bytes: seven bits per byte reach 16383 with two bytes and
  // 2097151 with three.
  QTest::newRow("long bytes") << QVariant(QByteArray(70000, '\x5A'));
  QTest::newRow("empty list") << QVariant(QVariantList{});
  QTest::newRow("empty map") << QVariant(QVariantMap{});
  QTest::newRow("mixed list") << QVariant(
      QVariantList{QVariant(), true, qint64(3), 2.5, QStringLiteral("x"), QByteArray("\0", 1)});
  QTest::newRow("nested map") << QVariant(
      QVariantMap{{QString(""), QVariant()},
                  {QStringLiteral("bundleOrExe"), QStringLiteral("zoom")},
                  {QStringLiteral("kunci"),
                   QVariantList{QVariantMap{{QStringLiteral("é"), -0.0}}, QVariantList{}}},
                  {QStringLiteral("micPcm"), QByteArray("\x01\x00\xff\x7f", 4)}});
  // The deepest nesting that is accepted. encodeRejects goes one level further with the same
  // helper.
  QTest::newRow("64 levels of lists") << nestedLists(StandardMessageCodec::kMaxDepth);
}

// Two checks: the decoded value matches in type and content, and encoding it again yields the same
// bytes, so a value has one stable form on the wire.
void ChannelsTest::roundTrip() {
  QFETCH(QVariant, value);
  const QByteArray encoded = StandardMessageCodec::encode(value);
  const QVariant decoded = StandardMessageCodec::decode(encoded);
  QVERIFY2(identical(decoded, value), qPrintable(decoded.toString()));
  QCOMPARE(StandardMessageCodec::encode(decoded), encoded);
}

// Pairs an input type with the type that comes back. Integers return as qint64, float as double,
// string lists as variant lists and hashes as maps, so a receiver has fewer types to handle.
void ChannelsTest::encodeWidensInputs_data() {
  QTest::addColumn<QVariant>("input");
  QTest::addColumn<QVariant>("expected");

  QTest::newRow("int") << QVariant(int(-7)) << QVariant(qint64(-7));
  // Above the 32-bit signed maximum of 2147483647, so a detour through int would turn it negative.
  QTest::newRow("uint") << QVariant(uint(4000000000U)) << QVariant(qint64(4000000000LL));
  QTest::newRow("short") << QVariant::fromValue(short(-3)) << QVariant(qint64(-3));
  // The largest unsigned value that still fits. One more is refused in encodeRejects.
  QTest::newRow("ulonglong in range") << QVariant(qulonglong(std::numeric_limits<qint64>::max()))
                                      << QVariant(std::numeric_limits<qint64>::max());
  QTest::newRow("float") << QVariant(1.5f) << QVariant(1.5);
  QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << QVariant();
  QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                               << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
  QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("x"), 1}})
                        << QVariant(QVariantMap{{QStringLiteral("x"), qint64(1)}});
  // Widening has to reach values inside containers as well, here an int in a map in a list.
  QTest::newRow("nested int") << QVariant(QVariantList{QVariantMap{{QStringLiteral("n"), 5}}})
                              << QVariant(
                                     QVariantList{QVariantMap{{QStringLiteral("n"), qint64(5)}}});
}

void ChannelsTest::encodeWidensInputs() {
  QFETCH(QVariant, input);
  QFETCH(QVariant, expected);
  const QVariant decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(input));
  // The type name is printed on failure because an int 5 and a qint64 5 would read the same as
  // text.
  QVERIFY2(identical(decoded, expected), decoded.metaType().name());
}

// Pins the bytes themselves, which a round trip can't do: encoder and decoder could change
// together and still agree. A value starts with a one-byte tag, followed by its payload if it has
// one.
void ChannelsTest::wireLayout_data() {
  QTest::addColumn<QVariant>("value");
  QTest::addColumn<QByteArray>("hex");

  QTest::newRow("null") << QVariant() << QByteArray("00");
  QTest::newRow("true") << QVariant(true) << QByteArray("01");
  QTest::newRow("false") << QVariant(false) << QByteArray("02");
  // Tag 03, then eight bytes with the lowest first, so 1 is 01 followed by seven zero bytes.
  QTest::newRow("int 1") << QVariant(1) << QByteArray("030100000000000000");
  QTest::newRow("int -2") << QVariant(qint64(-2)) << QByteArray("03feffffffffffffff");
  // The bits of 1.0 are 3ff0000000000000, stored lowest byte first like the integers.
  QTest::newRow("double 1.0") << QVariant(1.0) << QByteArray("04000000000000f03f");
  // The size counts UTF-8 bytes, not characters: one letter, two bytes c3 a9, size 02.
  QTest::newRow("utf-8 string") << QVariant(QStringLiteral("é")) << QByteArray("0502c3a9");
  // Sizes use seven bits per byte, low bits first, with the top bit set while more follow. 300 is
  // 2 * 128 + 44, so 44 with the top bit gives ac and the rest gives 02. The 600 hex zeros are the
  // 300 bytes.
  QTest::newRow("two-byte size") << QVariant(QByteArray(300, '\0'))
                                 << QByteArray("06ac02") + QByteArray(600, '0');
  QTest::newRow("list") << QVariant(QVariantList{true, QVariant()}) << QByteArray("07020100");
  // Tag 08, one entry, then the key as size 01 and byte 61, then the value false as 02. Keys carry
  // no tag of their own.
  QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("a"), false}})
                       << QByteArray("0801016102");
}

void ChannelsTest::wireLayout() {
  QFETCH(QVariant, value);
  QFETCH(QByteArray, hex);
  QCOMPARE(StandardMessageCodec::encode(value).toHex(), hex);
}

void ChannelsTest::encodeRejects_data() {
  QTest::addColumn<QVariant>("value");

  QTest::newRow("date time") << QVariant(QDateTime::currentDateTimeUtc());
  // The unsupported value sits two containers down, so the check can't stop at the outermost type.
  QTest::newRow("point inside a map inside a list")
      << QVariant(QVariantList{1, QVariantMap{{QStringLiteral("p"), QPoint(1, 2)}}});
  // This is 2^63, which would wrap to the most negative qint64 if it were merely cast.
  QTest::newRow("ulonglong above int64")
      << QVariant(qulonglong(std::numeric_limits<qint64>::max()) + 1);
  QTest::newRow("unpaired surrogate") << QVariant(loneSurrogate());
  QTest::newRow("unpaired surrogate in a key") << QVariant(QVariantMap{{loneSurrogate(), 1}});
  QTest::newRow("65 levels of lists") << nestedLists(StandardMessageCodec::kMaxDepth + 1);
}

void ChannelsTest::encodeRejects() {
  QFETCH(QVariant, value);
  try {
    (void)StandardMessageCodec::encode(value);
    QFAIL("encode accepted the value");
  } catch (const ArgumentError& e) {
    // The error names the top-level argument even when the offending part is nested deep inside
    // it.
    QCOMPARE(e.name(), QStringLiteral("value"));
  }
}

void ChannelsTest::decodeRejects_data() {
  QTest::addColumn<QByteArray>("bytes");

  const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
  QTest::newRow("empty") << QByteArray();
  // Tags 00 to 08 are taken, as wireLayout shows, so 09 is the first unknown one.
  QTest::newRow("unknown tag") << hex("09");
  QTest::newRow("tag 0xff") << hex("ff");
  QTest::newRow("truncated int64") << hex("030102");
  QTest::newRow("truncated double") << hex("04000000");
  // Announces five bytes where one follows.
  QTest::newRow("string longer than message") << hex("050561");
  // Nine size bytes carry 63 one-bits, the largest qint64. Adding such a length to a read position
  // would overflow, so it has to be compared with the bytes that remain.
  QTest::newRow("absurd byte length") << hex("06ffffffffffffffff7f");
  // Ten size bytes carry 70 bits, more than a 64-bit size can hold.
  QTest::newRow("size over 64 bits") << hex("06ffffffffffffffffff7f");
  QTest::newRow("size never ends") << hex("06ffff");
  // Zero written in two bytes, 80 00, where 00 is enough. Refusing the longer form keeps a single
  // encoding for a size.
  QTest::newRow("size not minimal") << hex("058000");
  // c3 opens a two-byte sequence, but 28 is not a continuation byte.
  QTest::newRow("invalid utf-8") << hex("0502c328");
  QTest::newRow("overlong utf-8") << hex("0502c080");
  // ed a0 80 would be U+D800, the same unpaired surrogate that the encoder refuses.
  QTest::newRow("encoded surrogate") << hex("0503eda080");
  QTest::newRow("truncated utf-8 sequence") << hex("0502e282");
  QTest::newRow("list missing an item") << hex("070201");
  QTest::newRow("absurd list count") << hex("07ffffffffffffffff7f");
  // Claims 4294967295 entries with no bytes behind them. A count has to be checked against the
  // remaining input before memory is reserved for it.
  QTest::newRow("absurd map count") << hex("08ffffffff0f");
  QTest::newRow("map count beyond the message") << hex("0805016100");
  QTest::newRow("map key invalid utf-8") << hex("080101ff00");
  // The key "a" appears twice, with null and then true. A map could keep just one of them, so
  // accepting this would silently lose a value.
  QTest::newRow("duplicate map key") << hex("0802016100016101");
  QTest::newRow("map value missing") << hex("08010161");
  // A complete true followed by one leftover byte: a message must be consumed to its end.
  QTest::newRow("trailing byte") << hex("0101");
  // 0701 is a list holding one item, so each repeat adds a level around the final null.
  QTest::newRow("65 levels of lists") << hex("0701").repeated(65) + hex("00");
  // Deep enough to exhaust the stack of an unbounded recursive reader, so the limit must apply on
  // the way down.
  QTest::newRow("100000 levels of lists") << hex("0701").repeated(100000) + hex("00");
  // 0801016b is a map with the single key "k". Maps count towards the nesting limit just as lists
  // do.
  QTest::newRow("deep maps") << hex("0801016b").repeated(100) + hex("00");
}

void ChannelsTest::decodeRejects() {
  QFETCH(QByteArray, bytes);
  try {
    const QVariant value = StandardMessageCodec::decode(bytes);
    QFAIL(qPrintable(QStringLiteral("decoded to %1").arg(value.toString())));
  } catch (const FormatException& e) {
    QVERIFY2(e.message().startsWith(QStringLiteral("Malformed channel message: ")),
             qPrintable(e.message()));
  }
}

// Sends calls and replies through their encode and decode pairs. Beyond plain values it checks
// that similar cases stay apart: missing arguments, a null result, a missing error message, an
// empty one, and no implementation at all.
void ChannelsTest::envelopesRoundTrip() {
  const QVariantMap arguments{{QStringLiteral("pid"), qint64(4242)},
                              {QStringLiteral("displayName"), QStringLiteral("Zoom • 会议")}};
  const kivo::MethodCall call = StandardMessageCodec::decodeMethodCall(
      StandardMessageCodec::encodeMethodCall(QStringLiteral("startPerProcessLoopback"), arguments));
  QCOMPARE(call.method, QStringLiteral("startPerProcessLoopback"));
  QVERIFY(identical(call.arguments, arguments));

  const kivo::MethodCall bare =
      StandardMessageCodec::decodeMethodCall(StandardMessageCodec::encodeMethodCall("ping"));
  QCOMPARE(bare.method, QStringLiteral("ping"));
  QVERIFY(!bare.arguments.isValid());

  const ReplyEnvelope success = StandardMessageCodec::decodeEnvelope(
      StandardMessageCodec::encodeSuccessEnvelope(QVariantList{qint64(1), QVariant()}));
  QCOMPARE(success.kind, ReplyEnvelope::Kind::Success);
  QVERIFY(identical(success.result, QVariantList{qint64(1), QVariant()}));

  const ReplyEnvelope nullSuccess =
      StandardMessageCodec::decodeEnvelope(StandardMessageCodec::encodeSuccessEnvelope({}));
  // A method that returned null is still a success, distinct from the empty reply that stands for
  // no implementation.
  QCOMPARE(nullSuccess.kind, ReplyEnvelope::Kind::Success);
  QVERIFY(!nullSuccess.result.isValid());

  const ReplyEnvelope error =
      StandardMessageCodec::decodeEnvelope(StandardMessageCodec::encodeErrorEnvelope(
          QStringLiteral("TARGET_PROCESS_NOT_FOUND"), QStringLiteral("Aplikasi tidak ditemukan."),
          QVariantMap{{QStringLiteral("pid"), qint64(7)}}));
  QCOMPARE(error.kind, ReplyEnvelope::Kind::Error);
  QCOMPARE(error.code, QStringLiteral("TARGET_PROCESS_NOT_FOUND"));
  QCOMPARE(error.message, QStringLiteral("Aplikasi tidak ditemukan."));
  QVERIFY(identical(error.details, QVariantMap{{QStringLiteral("pid"), qint64(7)}}));

  const ReplyEnvelope bareError = StandardMessageCodec::decodeEnvelope(
      StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("E")));
  QCOMPARE(bareError.kind, ReplyEnvelope::Kind::Error);
  // A missing message decodes to a null string, while the empty one below does not. Comparing the
  // strings would miss this, because Qt treats null and empty as equal.
  QVERIFY(bareError.message.isNull());
  QVERIFY(!bareError.details.isValid());
  const ReplyEnvelope emptyMessage = StandardMessageCodec::decodeEnvelope(
      StandardMessageCodec::encodeErrorEnvelope(QStringLiteral("E"), QString("")));
  QVERIFY(!emptyMessage.message.isNull());

  QVERIFY(StandardMessageCodec::encodeNotImplementedEnvelope().isEmpty());
  QCOMPARE(StandardMessageCodec::decodeEnvelope(QByteArray()).kind,
           ReplyEnvelope::Kind::NotImplemented);
}

void ChannelsTest::borrowedBytesPointIntoTheMessage() {
  const QVariantMap arguments{
      {QStringLiteral("sampleRate"), qint64(48000)},
      {QStringLiteral("frames"),
       QVariantList{QByteArray("\x21\x1b", 2), QByteArray(), QByteArray(300, '\x5a')}}};
  const QByteArray message = StandardMessageCodec::encodeMethodCall("scoreAdtsFrames", arguments);
  const kivo::MethodCall copied = StandardMessageCodec::decodeMethodCall(message);
  // The byte values in this result point into the message's buffer, so the message must stay alive
  // and unchanged while they are read.
  const kivo::MethodCall borrowed =
      StandardMessageCodec::decodeMethodCall(message, StandardMessageCodec::ByteValues::borrowed);
  QCOMPARE(borrowed.method, copied.method);
  QVERIFY(identical(borrowed.arguments, copied.arguments));

  const char* begin = message.constData();
  const char* end = begin + message.size();
  const QVariantList frames = borrowed.arguments.toMap().value(QStringLiteral("frames")).toList();
  for (const QVariant& frame : frames) {
    const QByteArray bytes = frame.toByteArray();
    // An empty array has no bytes to borrow, so where it points proves nothing.
    if (bytes.isEmpty()) continue;
    // Both ends are checked, so the whole frame lies inside the message and not just its first
    // byte.
    QVERIFY(bytes.constData() >= begin && bytes.constData() + bytes.size() <= end);
  }
  // The copied form owns its bytes.
  const QByteArray owned =
      copied.arguments.toMap().value(QStringLiteral("frames")).toList().last().toByteArray();
  QVERIFY(owned.constData() < begin || owned.constData() >= end);

  // Malformed input is refused the same way whichever form is asked for.
  QByteArray truncated = message;
  // Keys are written in sorted order, so the sample rate comes last and loses one of its eight
  // bytes.
  truncated.chop(1);
  QVERIFY_THROWS_EXCEPTION(FormatException,
                           (void)StandardMessageCodec::decodeMethodCall(
                               truncated, StandardMessageCodec::ByteValues::borrowed));
}

void ChannelsTest::envelopeRejects_data() {
  QTest::addColumn<bool>("methodCall");
  QTest::addColumn<QByteArray>("bytes");

  const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
  // Replies open with 00 for success or 01 for error, so 02 is unknown.
  QTest::newRow("unknown envelope tag") << false << hex("02");
  QTest::newRow("success without a value") << false << hex("00");
  // 00 00 is a complete success with a null result. The third byte is left over.
  QTest::newRow("success with trailing bytes") << false << hex("000000");
  QTest::newRow("error code not a string") << false << hex("01030000000000000000");
  QTest::newRow("error message not a string") << false << hex("0105016101");
  // Code "a" and a null message are present, but the value for details is not. Absent details must
  // be written as null, not left out.
  QTest::newRow("error without details") << false << hex("0105016100");
  // The same empty input is valid as a reply, where it means not implemented, but a call needs at
  // least a name.
  QTest::newRow("call without bytes") << true << QByteArray();
  QTest::newRow("call name not a string") << true << hex("030000000000000000");
  // Just the name "a". A call without arguments still carries an explicit null after it.
  QTest::newRow("call without arguments") << true << hex("050161");
  QTest::newRow("call with trailing bytes") << true << hex("0501610000");
  QTest::newRow("call name invalid utf-8") << true << hex("0501ff00");
}

void ChannelsTest::envelopeRejects() {
  QFETCH(bool, methodCall);
  QFETCH(QByteArray, bytes);
  if (methodCall) {
    QVERIFY_THROWS_EXCEPTION(FormatException, (void)StandardMessageCodec::decodeMethodCall(bytes));
  } else {
    QVERIFY_THROWS_EXCEPTION(FormatException, (void)StandardMessageCodec::decodeEnvelope(bytes));
  }
}
