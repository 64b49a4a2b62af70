/*
 * Turns QVariant values into the channel's tagged byte form and back. Writer walks a value
 * depth-first and appends to one buffer, throwing ArgumentError for what the format cannot hold.
 * Reader moves a single position forward through a message and throws FormatException at the first
 * byte that breaks the format. The static functions at the end run one Writer or Reader over a
 * whole message: a bare value, a method call or an envelope. Outermost values start at depth 0,
 * which the container limit is counted from.
 */
#include "core/channels/standard_message_codec.h"

#include "core/errors/kivo_error.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

#include <bit>
#include <cstring>
#include <limits>

namespace kivo {
namespace {

// These numbers are the wire format, so both ends of a channel must agree on them.
// standard_message_writer.cpp repeats some of them, and the two sets have to stay equal.
enum Tag : quint8 {
  kNull = 0x00,
  kTrue = 0x01,
  kFalse = 0x02,
  kInt64 = 0x03,
  kDouble = 0x04,
  kString = 0x05,
  kBytes = 0x06,
  kList = 0x07,
  kMap = 0x08,
};

// The first byte of a non-empty reply. 0x00 and 0x01 also occur as value tags; only the position
// tells them apart, so a success carrying null is the two bytes 00 00.
enum EnvelopeTag : quint8 {
  kSuccessEnvelope = 0x00,
  kErrorEnvelope = 0x01,
};

[[noreturn]] void unsupported(const QString& message) {
  throw ArgumentError(QStringLiteral("value"), message);
}

// Builds one message. If a nested value is rejected, the exception leaves a half-written m_out
// behind, and the encoders then discard the whole Writer instead of calling take().
class Writer final {
public:
  void value(const QVariant& v, int depth) {
    switch (v.typeId()) {
      case QMetaType::UnknownType:
      case QMetaType::Nullptr:
        byte(kNull);
        return;
      case QMetaType::Bool:
        byte(v.toBool() ? kTrue : kFalse);
        return;
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Long:
      case QMetaType::LongLong:
        // The source type is not kept: an Int 5 and a LongLong 5 give the same nine bytes, and
        // Reader returns a qint64 for both.
        int64(v.toLongLong());
        return;
      case QMetaType::ULong:
      case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // 9223372036854775807 still passes; one more would turn negative in the cast below.
        if (u > qulonglong(std::numeric_limits<qint64>::max())) {
          unsupported(QStringLiteral("%1 does not fit in a signed 64-bit integer").arg(u));
        }
        int64(qint64(u));
        return;
      }
      case QMetaType::Double:
      case QMetaType::Float:
        byte(kDouble);
        // A Float is widened first, so it also takes eight bytes and is decoded as a double.
        fixed64(std::bit_cast<quint64>(v.toDouble()));
        return;
      case QMetaType::QString:
        byte(kString);
        utf8(v.toString());
        return;
      case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        byte(kBytes);
        varint(quint64(bytes.size()));
        m_out.append(bytes);
        return;
      }
      case QMetaType::QVariantList:
      case QMetaType::QStringList: {
        enterContainer(depth);
        // A QStringList becomes a list of string values here, and it is decoded as a QVariantList.
        const QVariantList items = v.toList();
        byte(kList);
        varint(quint64(items.size()));
        for (const QVariant& item : items) value(item, depth + 1);
        return;
      }
      case QMetaType::QVariantMap:
      case QMetaType::QVariantHash: {
        enterContainer(depth);
        // A hash goes through a map so equal values always encode to equal bytes.
        const QVariantMap entries = v.toMap();
        byte(kMap);
        varint(quint64(entries.size()));
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
          // Keys carry no tag byte because they can only be strings: {"a": true} is written as 08
          // 01 01 61 01.
          utf8(it.key());
          value(it.value(), depth + 1);
        }
        return;
      }
      default:
        unsupported(QStringLiteral("%1 is not supported by the standard message codec")
                        .arg(QString::fromLatin1(v.metaType().name())));
    }
  }

  void byte(quint8 b) { m_out.append(char(b)); }

  // Seven bits per byte, lowest first, with the top bit set on all but the last byte. For 300 the
  // loop writes AC (0x2C with the top bit) and shifts n down to 2, which is then written as 02.
  void varint(quint64 n) {
    while (n >= 0x80) {
      byte(quint8(n | 0x80));
      n >>= 7;
    }
    byte(quint8(n));
  }

  void utf8(const QString& text) {
    // Stateless makes an incomplete pair at the end of the text an error at once, instead of
    // keeping it for a following call that never comes.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder(text);
    if (encoder.hasError()) {
      unsupported(QStringLiteral("string holds an unpaired UTF-16 surrogate"));
    }
    varint(quint64(bytes.size()));
    m_out.append(bytes);
  }

  [[nodiscard]] QByteArray take() { return std::move(m_out); }

private:
  void int64(qint64 n) {
    byte(kInt64);
    fixed64(quint64(n));
  }

  void fixed64(quint64 bits) {
    char le[8];
    qToLittleEndian(bits, le);
    m_out.append(le, 8);
  }

  // Called with the container's own depth, before its tag is written. The outermost container has
  // depth 0, so depth 63 is the last one accepted, and scalars may still sit inside it at depth
  // 64.
  static void enterContainer(int depth) {
    if (depth >= StandardMessageCodec::kMaxDepth) {
      unsupported(QStringLiteral("containers nest deeper than %1 levels")
                      .arg(StandardMessageCodec::kMaxDepth));
    }
  }

  QByteArray m_out;
};

// Keeps a bare pointer into the message, so the QByteArray must outlive the Reader and stay
// unchanged. m_pos never passes m_size: reads are checked against the bytes left before it
// advances.
class Reader final {
public:
  explicit Reader(const QByteArray& bytes, StandardMessageCodec::ByteValues byteValues =
                                               StandardMessageCodec::ByteValues::copied)
      : m_data(bytes.constData()),
        m_size(bytes.size()),
        m_borrowBytes(byteValues == StandardMessageCodec::ByteValues::borrowed) {}

  QVariant value(int depth) {
    // Errors about the value as a whole are reported at its tag byte, which byte() is about to
    // step over.
    const qsizetype start = m_pos;
    switch (byte("a value tag")) {
      case kNull:
        return {};
      case kTrue:
        return true;
      case kFalse:
        return false;
      case kInt64:
        return qint64(fixed64("an int64"));
      case kDouble:
        return std::bit_cast<double>(fixed64("a double"));
      case kString:
        return utf8("a string");
      case kBytes: {
        const qsizetype n = size("a byte array");
        // size() has already made sure that n bytes are left, so both forms stay inside the
        // message.
        QByteArray bytes = m_borrowBytes ? QByteArray::fromRawData(m_data + m_pos, n)
                                         : QByteArray(m_data + m_pos, n);
        m_pos += n;
        return bytes;
      }
      case kList: {
        enterContainer(depth, start);
        // Every item takes at least its tag byte, so a count the bytes left cannot back is
        // rejected; the reservation is capped as well, since each nested list could
        // otherwise reserve many times the message's size before its items are read.
        const qsizetype count = size("a list");
        QVariantList items;
        items.reserve(qMin(count, qsizetype(4096)));
        for (qsizetype i = 0; i < count; ++i) items.append(value(depth + 1));
        return items;
      }
      case kMap: {
        enterContainer(depth, start);
        const qsizetype count = size("a map");
        // An entry needs at least two bytes, one for the key's length and one for the value's tag.
        // With 10 bytes left, a count of 5 can pass and 6 is rejected before any entry is read.
        if (count > remaining() / 2) fail(QStringLiteral("map count exceeds the message"), start);
        QVariantMap entries;
        for (qsizetype i = 0; i < count; ++i) {
          const qsizetype keyAt = m_pos;
          QString key = utf8("a map key");
          // insert() would silently replace the earlier value, leaving fewer entries than the
          // message announced.
          if (entries.contains(key)) fail(QStringLiteral("duplicate map key"), keyAt);
          entries.insert(std::move(key), value(depth + 1));
        }
        return entries;
      }
      default:
        fail(QStringLiteral("unknown tag 0x%1").arg(quint8(m_data[start]), 2, 16, QLatin1Char('0')),
             start);
    }
  }

  quint8 byte(const char* what) {
    need(1, what);
    return quint8(m_data[m_pos++]);
  }

  QString utf8(const char* what) {
    const qsizetype start = m_pos;
    const qsizetype n = size(what);
    // ConvertInitialBom keeps a leading U+FEFF as a character; by default the decoder would drop
    // it and the string would not survive a round trip. Stateless reports a sequence cut off at
    // the end as an error.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(QByteArrayView(m_data + m_pos, n));
    if (decoder.hasError()) {
      fail(QStringLiteral("invalid UTF-8 in %1").arg(QLatin1String(what)), start);
    }
    m_pos += n;
    return text;
  }

  void expectEnd() {
    if (m_pos != m_size) {
      fail(QStringLiteral("%1 trailing byte(s)").arg(m_size - m_pos), m_pos);
    }
  }

  [[nodiscard]] bool atEnd() const { return m_pos == m_size; }
  [[nodiscard]] qsizetype offset() const { return m_pos; }

  [[noreturn]] void fail(const QString& problem, qsizetype at) const {
    throw FormatException(
        QStringLiteral("Malformed channel message: %1 at byte %2").arg(problem).arg(at));
  }

private:
  [[nodiscard]] qsizetype remaining() const { return m_size - m_pos; }

  void need(qsizetype n, const char* what) const {
    // Compared with what is left rather than by adding n to m_pos, so the check itself cannot
    // overflow.
    if (n > remaining()) {
      fail(QStringLiteral("truncated %1").arg(QLatin1String(what)), m_pos);
    }
  }

  quint64 fixed64(const char* what) {
    need(8, what);
    const auto bits = qFromLittleEndian<quint64>(m_data + m_pos);
    m_pos += 8;
    return bits;
  }

  // A size is only accepted when that many bytes are still left in the message.
  qsizetype size(const char* what) {
    const qsizetype start = m_pos;
    quint64 n = 0;
    for (int shift = 0;; shift += 7) {
      const quint8 b = byte("a size");
      // The tenth byte has room for bit 63 only. A continuation bit also makes b greater than 1,
      // so this ends the loop after ten bytes at the latest.
      if (shift == 63 && b > 1) fail(QStringLiteral("size overflows 64 bits"), start);
      n |= quint64(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        // A final zero byte adds nothing: 80 00 would be a second spelling of 0, whose accepted
        // form is the single byte 00.
        if (b == 0 && shift > 0) fail(QStringLiteral("size is not minimally encoded"), start);
        break;
      }
    }
    // Measured after the size's own bytes. The comparison is unsigned, so a value too large for
    // qsizetype is rejected before the cast below.
    if (n > quint64(remaining())) {
      fail(QStringLiteral("size of %1 exceeds the message").arg(QLatin1String(what)), start);
    }
    return qsizetype(n);
  }

  void enterContainer(int depth, qsizetype at) const {
    if (depth >= StandardMessageCodec::kMaxDepth) {
      fail(QStringLiteral("containers nest deeper than %1 levels")
               .arg(StandardMessageCodec::kMaxDepth),
           at);
    }
  }

  const char* m_data;
  qsizetype m_size;
  bool m_borrowBytes;
  qsizetype m_pos = 0;
};

}  // namespace

QByteArray StandardMessageCodec::encode(const QVariant& value) {
  Writer writer;
  writer.value(value, 0);
  return writer.take();
}

QVariant StandardMessageCodec::decode(const QByteArray& bytes) {
  Reader reader(bytes);
  QVariant value = reader.value(0);
  reader.expectEnd();
  return value;
}

// The name is written as an ordinary string value. The arguments start again at depth 0 and so
// have the full nesting allowance.
QByteArray StandardMessageCodec::encodeMethodCall(const QString& method,
                                                  const QVariant& arguments) {
  Writer writer;
  writer.byte(kString);
  writer.utf8(method);
  writer.value(arguments, 0);
  return writer.take();
}

// byteValues affects only byte arrays within the arguments; the method name and other strings are
// decoded into their own storage. An empty message fails as truncated.
MethodCall StandardMessageCodec::decodeMethodCall(const QByteArray& bytes, ByteValues byteValues) {
  Reader reader(bytes, byteValues);
  if (reader.byte("a method call") != kString) {
    reader.fail(QStringLiteral("method call does not start with the method name"), 0);
  }
  MethodCall call;
  call.method = reader.utf8("a method name");
  call.arguments = reader.value(0);
  reader.expectEnd();
  return call;
}

QByteArray StandardMessageCodec::encodeSuccessEnvelope(const QVariant& result) {
  Writer writer;
  writer.byte(kSuccessEnvelope);
  writer.value(result, 0);
  return writer.take();
}

QByteArray StandardMessageCodec::encodeErrorEnvelope(const QString& code, const QString& message,
                                                     const QVariant& details) {
  Writer writer;
  writer.byte(kErrorEnvelope);
  writer.byte(kString);
  writer.utf8(code);
  // A null message is sent as the null tag, so the receiver's message stays a null QString; an
  // empty but non-null one goes out as a string. Code "error" with null message and details gives
  // 01 05 05 65 72 72 6F 72 00 00.
  if (message.isNull()) {
    writer.byte(kNull);
  } else {
    writer.byte(kString);
    writer.utf8(message);
  }
  writer.value(details, 0);
  return writer.take();
}

ReplyEnvelope StandardMessageCodec::decodeEnvelope(const QByteArray& bytes) {
  ReplyEnvelope envelope;
  Reader reader(bytes);
  // No bytes means not implemented, which is the envelope's default kind. The other two kinds
  // start with a tag, so they are never empty.
  if (reader.atEnd()) return envelope;

  switch (reader.byte("an envelope")) {
    case kSuccessEnvelope:
      envelope.kind = ReplyEnvelope::Kind::Success;
      envelope.result = reader.value(0);
      break;
    case kErrorEnvelope: {
      envelope.kind = ReplyEnvelope::Kind::Error;
      if (reader.byte("an error code") != kString) {
        reader.fail(QStringLiteral("error code is not a string"), 1);
      }
      envelope.code = reader.utf8("an error code");
      // Taken before the tag is read, so that the failure below points at the tag and not at the
      // byte after it.
      const qsizetype messageAt = reader.offset();
      const quint8 messageTag = reader.byte("an error message");
      if (messageTag == kString) {
        envelope.message = reader.utf8("an error message");
      } else if (messageTag != kNull) {
        reader.fail(QStringLiteral("error message is neither a string nor null"), messageAt);
      }
      envelope.details = reader.value(0);
      break;
    }
    default:
      reader.fail(QStringLiteral("unknown envelope tag 0x%1")
                      .arg(quint8(bytes.at(0)), 2, 16, QLatin1Char('0')),
                  0);
  }
  reader.expectEnd();
  return envelope;
}

}  // namespace kivo
