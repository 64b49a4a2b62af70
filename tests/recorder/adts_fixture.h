#pragma once

#include <QByteArray>

namespace kivo::test {

// One AAC-LC ADTS frame with a 7-byte header: `payload` bytes of `fill` (or a varied,
// speech-like pattern when fill < 0) at sampling-frequency index `rateIndex`.
inline QByteArray adtsFrame(int payload = 32, int rateIndex = 3, int channels = 2, int fill = -1) {
  const int length = 7 + payload;
  QByteArray out;
  out.reserve(length);
  out.append(char(0xFF));
  out.append(char(0xF1));
  out.append(char((1 << 6) | ((rateIndex & 0x0F) << 2) | ((channels >> 2) & 1)));
  out.append(char(((channels & 3) << 6) | ((length >> 11) & 3)));
  out.append(char((length >> 3) & 0xFF));
  out.append(char(((length & 7) << 5) | 0x1F));
  out.append(char(0xFC));
  for (int i = 0; i < payload; ++i) out.append(char(fill >= 0 ? fill : 0x20 + (i % 64)));
  return out;
}

inline QByteArray adtsFrames(int count, int payload = 32, int rateIndex = 3, int channels = 2) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += adtsFrame(payload, rateIndex, channels);
  return out;
}

}  // namespace kivo::test
