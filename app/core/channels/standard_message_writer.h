#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kivo {

// Writes a StandardMessageCodec message piece by piece, for messages too large to hold as a
// QVariant next to their encoding (a whole recording's frames): the caller streams byte
// values straight into the buffer. The pieces are the codec's own (see
// standard_message_codec.h) and must be written in the order the codec would write them,
// map keys included. Without a buffer the writer only counts, so a message can be sized
// exactly before it is allocated.
class StandardMessageWriter final {
public:
  explicit StandardMessageWriter(QByteArray* out = nullptr) : m_out(out) {}

  // The method name that starts a method call; the arguments value follows.
  void methodName(const QString& method);
  void string(const QString& text);
  void int64(qint64 value);
  // Announce a container of `count` items; its items (for a map: key, value) follow.
  void listHeader(qsizetype count);
  void mapHeader(qsizetype count);
  void mapKey(const QString& key);
  // A byte-array value of `bytes`; or, in two steps, its header followed by `size` raw bytes.
  void bytes(QByteArrayView bytes);
  void bytesHeader(qsizetype size);
  void raw(QByteArrayView bytes);

  // The bytes written (or counted) so far.
  [[nodiscard]] qsizetype size() const { return m_size; }

private:
  void byte(quint8 b);
  void varint(quint64 n);
  void utf8(const QString& text);

  QByteArray* m_out;
  qsizetype m_size = 0;
};

}  // namespace kivo
