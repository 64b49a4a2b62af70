// Channel messages are bytes from the other side of a process boundary: decoding any byte
// sequence must either succeed or throw FormatException, and whatever decodes must encode
// again and come back unchanged.
#include "core/channels/standard_message_codec.h"
#include "core/errors/kivo_error.h"

#include <QVariant>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

using kivo::FormatException;
using kivo::ReplyEnvelope;
using kivo::StandardMessageCodec;

namespace {

// Aborting is what makes libFuzzer keep the input as a finding. The bytes go out as hex because
// raw input may hold a zero byte, where %s would stop.
[[noreturn]] void fail(const char* what, const QByteArray& input) {
  std::fprintf(stderr, "%s\n  input: %s\n", what, input.toHex().constData());
  std::abort();
}

// Type ids must match before any value is compared, because QVariant's own == may convert between
// numeric types and let a Bool true pass as a LongLong 1. Lists and maps recurse here instead of
// using ==, so a double deep inside a container gets the same bitwise test as one at the top.
bool identical(const QVariant& a, const QVariant& b) {
  if (a.typeId() != b.typeId()) return false;
  switch (a.typeId()) {
    case QMetaType::UnknownType:
      return true;
    case QMetaType::Double:
      // Bits, not values: a NaN differs from itself under ==, which would report a false change,
      // while 0.0 == -0.0 would hide a lost sign.
      return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    case QMetaType::QVariantList: {
      const QVariantList x = a.toList();
      const QVariantList y = b.toList();
      if (x.size() != y.size()) return false;
      for (qsizetype i = 0; i < x.size(); ++i) {
        if (!identical(x[i], y[i])) return false;
      }
      return true;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap x = a.toMap();
      const QVariantMap y = b.toMap();
      // QMap returns its keys sorted, so equal key lists mean equal key sets. Without this test,
      // y.value() below would give an invalid QVariant for a key y lacks, and that would match a
      // null stored in x.
      if (x.keys() != y.keys()) return false;
      for (auto it = x.cbegin(); it != x.cend(); ++it) {
        if (!identical(it.value(), y.value(it.key()))) return false;
      }
      return true;
    }
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::QString:
    case QMetaType::QByteArray:
      return a == b;
    default:
      return false;  // decode must only ever produce the types above
  }
}

// Runs `step` on bytes that came out of the encoder: any failure there is a codec bug.
template <typename Step>
auto mustWork(const char* what, const QByteArray& input, Step&& step) {
  // fail() does not return, so the catch branch needs no value and the return type comes from
  // step() alone.
  try {
    return step();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s threw: %s\n", what, e.what());
    fail(what, input);
  }
}

// Only the first decode may refuse the input. Once a value exists, its encoding must decode to an
// identical value.
void checkValue(const QByteArray& input) {
  QVariant value;
  try {
    value = StandardMessageCodec::decode(input);
  } catch (const FormatException&) {
    return;
  }
  const QByteArray once =
      mustWork("re-encode value", input, [&] { return StandardMessageCodec::encode(value); });
  const QVariant again = mustWork("decode re-encoded value", input,
                                  [&] { return StandardMessageCodec::decode(once); });
  if (!identical(value, again)) fail("value changed on a round trip", input);
  // Compared with the encoder's own first output, not with the input, so the input may spell the
  // value differently from the way the encoder does.
  if (StandardMessageCodec::encode(again) != once) fail("encoding is not stable", input);
}

// Writes only the fields that belong to the envelope's kind. NotImplemented leaves the switch for
// the final return.
QByteArray encodeEnvelope(const ReplyEnvelope& envelope) {
  switch (envelope.kind) {
    case ReplyEnvelope::Kind::Success:
      return StandardMessageCodec::encodeSuccessEnvelope(envelope.result);
    case ReplyEnvelope::Kind::Error:
      return StandardMessageCodec::encodeErrorEnvelope(envelope.code, envelope.message,
                                                       envelope.details);
    case ReplyEnvelope::Kind::NotImplemented:
      break;
  }
  return StandardMessageCodec::encodeNotImplementedEnvelope();
}

void checkEnvelope(const QByteArray& input) {
  ReplyEnvelope envelope;
  try {
    envelope = StandardMessageCodec::decodeEnvelope(input);
  } catch (const FormatException&) {
    return;
  }
  // Comparing the two truth values catches both directions: empty bytes decoded as a success or an
  // error, and non-empty bytes decoded as NotImplemented.
  if ((envelope.kind == ReplyEnvelope::Kind::NotImplemented) != input.isEmpty()) {
    fail("only empty bytes mean not implemented", input);
  }
  const QByteArray once =
      mustWork("re-encode envelope", input, [&] { return encodeEnvelope(envelope); });
  const ReplyEnvelope again = mustWork("decode re-encoded envelope", input,
                                       [&] { return StandardMessageCodec::decodeEnvelope(once); });
  // QString's == treats a null string and an empty one as equal, so the separate isNull() test is
  // what notices a missing message coming back as "".
  if (again.kind != envelope.kind || !identical(again.result, envelope.result) ||
      again.code != envelope.code || again.message != envelope.message ||
      again.message.isNull() != envelope.message.isNull() ||
      !identical(again.details, envelope.details)) {
    fail("envelope changed on a round trip", input);
  }
}

void checkMethodCall(const QByteArray& input) {
  kivo::MethodCall call;
  try {
    call = StandardMessageCodec::decodeMethodCall(input);
  } catch (const FormatException&) {
    return;
  }
  const QByteArray once = mustWork("re-encode method call", input, [&] {
    return StandardMessageCodec::encodeMethodCall(call.method, call.arguments);
  });
  const kivo::MethodCall again = mustWork("decode re-encoded method call", input, [&] {
    return StandardMessageCodec::decodeMethodCall(once);
  });
  if (again.method != call.method || !identical(again.arguments, call.arguments)) {
    fail("method call changed on a round trip", input);
  }
}

}  // namespace

// The same bytes go to all three decoders. Each check returns by itself when its decoder refuses
// them, so a refusal in one does not keep the input from the next. A zero-length input matters
// too: it is the one case that checkEnvelope expects to be NotImplemented.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  checkValue(input);
  checkEnvelope(input);
  checkMethodCall(input);
  return 0;
}
