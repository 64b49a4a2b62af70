#pragma once

#include "core/channels/method_call.h"
#include "core/channels/reply_envelope.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace kivo {

// The binary form every channel message takes, in process or not.
//
// A value is one tag byte followed by its payload; sizes are unsigned LEB128 varints
// (minimal form), numbers are little-endian:
//   0x00 null            (an invalid QVariant or nullptr)
//   0x01 true, 0x02 false
//   0x03 int64           8 bytes, two's complement
//   0x04 double          8 bytes, IEEE 754 bit pattern (NaN payloads and -0.0 survive)
//   0x05 string          varint byte length, UTF-8
//   0x06 bytes           varint length, raw bytes
//   0x07 list            varint count, then each value
//   0x08 map             varint count, then per entry: key (varint length + UTF-8), value
// Containers nest at most kMaxDepth deep.
//
// Envelopes:
//   method call   string value (method name) followed by the arguments value
//   success       0x00 then the result value
//   error         0x01 then code (string), message (string or null), details value
//   not implemented  no bytes at all
//
// Encoding rejects types outside that set with ArgumentError; decoding rejects any byte
// sequence that is not exactly one well-formed message with FormatException, without
// reading past the buffer or allocating from a size the buffer cannot back.
class StandardMessageCodec final {
public:
  static constexpr int kMaxDepth = 64;

  // How decoding hands out byte-array values.
  enum class ByteValues {
    // Each value owns a copy of its bytes.
    copied,
    // Each value refers into the decoded message (QByteArray::fromRawData): nothing is copied,
    // and the values are valid only while the caller keeps the message alive and unchanged.
    // For handlers of large payloads (a whole recording's frames), which hold on to the message.
    borrowed,
  };

  StandardMessageCodec() = delete;

  [[nodiscard]] static QByteArray encode(const QVariant& value);
  [[nodiscard]] static QVariant decode(const QByteArray& bytes);

  [[nodiscard]] static QByteArray encodeMethodCall(const QString& method,
                                                   const QVariant& arguments = {});
  [[nodiscard]] static MethodCall decodeMethodCall(const QByteArray& bytes,
                                                   ByteValues byteValues = ByteValues::copied);

  [[nodiscard]] static QByteArray encodeSuccessEnvelope(const QVariant& result);
  [[nodiscard]] static QByteArray encodeErrorEnvelope(const QString& code,
                                                      const QString& message = {},
                                                      const QVariant& details = {});
  [[nodiscard]] static QByteArray encodeNotImplementedEnvelope() { return {}; }
  [[nodiscard]] static ReplyEnvelope decodeEnvelope(const QByteArray& bytes);
};

}  // namespace kivo
