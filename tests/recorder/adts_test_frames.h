#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

namespace kivo::test {

// One ADTS frame with a 7-byte header (no CRC) around `payloadSize` payload bytes that count
// up from `fill`, so frames with different fills are told apart in the output.
// rateIndex 3 = 48000 Hz, 6 = 24000 Hz; channelConfig 0 is read as one channel.
inline QByteArray adtsFrame(int payloadSize, int rateIndex = 3, int channelConfig = 2,
                            char fill = 'a') {
  const int length = 7 + payloadSize;
  QByteArray out;
  out.append(char(0xFF));
  out.append(char(0xF1));  // MPEG-4, layer 0, protection absent
  out.append(char((1 << 6) | ((rateIndex & 0x0F) << 2) | ((channelConfig >> 2) & 1)));
  out.append(char(((channelConfig & 3) << 6) | ((length >> 11) & 3)));
  out.append(char((length >> 3) & 0xFF));
  out.append(char(((length & 7) << 5) | 0x1F));
  out.append(char(0xFC));
  for (int i = 0; i < payloadSize; ++i) out.append(char(fill + i));
  return out;
}

// `count` such frames back to back.
inline QByteArray adtsFrames(int count, int payloadSize = 32, int rateIndex = 3,
                             int channelConfig = 2) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += adtsFrame(payloadSize, rateIndex, channelConfig);
  return out;
}

// A recording-like stream: `count` 48 kHz stereo frames whose payloads are random bytes of
// varying length (so 0xFF bytes and false sync words occur inside them, as in real AAC), with
// each frame's offset. The same seed gives the same stream.
struct NoisyStream {
  QByteArray bytes;
  QList<qsizetype> offsets;
};

inline NoisyStream noisyAdtsFrames(int count, quint32 seed = 7) {
  QRandomGenerator random(seed);
  NoisyStream out;
  for (int i = 0; i < count; ++i) {
    const int payload = 150 + int(random.bounded(120));
    QByteArray frame = adtsFrame(payload);
    for (int b = 7; b < frame.size(); ++b) frame[b] = char(random.bounded(256));
    out.offsets.append(out.bytes.size());
    out.bytes += frame;
  }
  return out;
}

inline QByteArray randomBytes(int size, quint32 seed) {
  QRandomGenerator random(seed);
  QByteArray out(size, Qt::Uninitialized);
  for (char& c : out) c = char(random.bounded(256));
  return out;
}

inline QString writeTestFile(const QString& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir + QLatin1Char('/') + name);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write test fixture %s", qPrintable(file.fileName()));
  }
  return file.fileName();
}

inline QByteArray readTestFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace kivo::test
