/*
 * Writes the pieces of a channel message into a caller's buffer, or only counts them when there is
 * none. Output passes through byte() and raw(), which advance m_size either way, so the same calls
 * made first without a buffer give the exact size to reserve. Counts and order are not checked:
 * the caller must follow each header with what it announced.
 */
#include "core/channels/standard_message_writer.h"

#include "core/errors/kivo_error.h"

#include <QStringEncoder>
#include <QtEndian>

namespace kivo {
namespace {

// The codec's tags (standard_message_codec.h).
constexpr quint8 kInt64 = 0x03;
constexpr quint8 kString = 0x05;
constexpr quint8 kBytes = 0x06;
constexpr quint8 kList = 0x07;
constexpr quint8 kMap = 0x08;

}  // namespace

void StandardMessageWriter::methodName(const QString& method) {
  string(method);
}

void StandardMessageWriter::string(const QString& text) {
  byte(kString);
  utf8(text);
}

void StandardMessageWriter::int64(qint64 value) {
  byte(kInt64);
  char le[8];
  qToLittleEndian(quint64(value), le);
  raw(QByteArrayView(le, 8));
}

void StandardMessageWriter::listHeader(qsizetype count) {
  byte(kList);
  varint(quint64(count));
}

void StandardMessageWriter::mapHeader(qsizetype count) {
  byte(kMap);
  varint(quint64(count));
}

// No tag byte, unlike string(): the key "a" is just 01 61.
void StandardMessageWriter::mapKey(const QString& key) {
  utf8(key);
}

void StandardMessageWriter::bytes(QByteArrayView bytes) {
  bytesHeader(bytes.size());
  raw(bytes);
}

// Exactly `size` bytes must follow through raw(), in one or more calls. A size of 300 writes 06 AC
// 02.
void StandardMessageWriter::bytesHeader(qsizetype size) {
  byte(kBytes);
  varint(quint64(size));
}

void StandardMessageWriter::raw(QByteArrayView bytes) {
  if (m_out) m_out->append(bytes);
  m_size += bytes.size();
}

void StandardMessageWriter::byte(quint8 b) {
  if (m_out) m_out->append(char(b));
  ++m_size;
}

void StandardMessageWriter::varint(quint64 n) {
  while (n >= 0x80) {
    byte(quint8(n | 0x80));
    n >>= 7;
  }
  byte(quint8(n));
}

void StandardMessageWriter::utf8(const QString& text) {
  QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QByteArray bytes = encoder(text);
  // Thrown before the length is written, but string() has already put out its tag, so the buffer
  // then holds an incomplete message.
  if (encoder.hasError()) {
    throw ArgumentError(QStringLiteral("value"),
                        QStringLiteral("string holds an unpaired UTF-16 surrogate"));
  }
  varint(quint64(bytes.size()));
  raw(bytes);
}

}  // namespace kivo
