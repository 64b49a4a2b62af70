#pragma once

#include "features/recorder/adts_frame_parser.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest/QtTest>

namespace kivo::test {

// Synthetic ADTS frames that the payload-energy fallback scores deterministically: a speech
// frame's 100-byte payload is dense (0x5A), a silent one is zeros. The first two payload bytes
// carry the frame's running number so every frame of a fixture is distinct and the output can
// be checked byte for byte (2 of 100 bytes stay below the 15 % density line).
inline QByteArray vadFrame(bool speech, int number, int sampleRate) {
  constexpr int kPayload = 100;
  const int length = 7 + kPayload;
  const int rateIndex = AdtsFrameParser::sampleRateIndexFor(sampleRate);
  QByteArray out;
  out.append(char(0xFF));
  out.append(char(0xF1));
  out.append(char((1 << 6) | (rateIndex << 2)));
  out.append(char((2 << 6) | ((length >> 11) & 3)));
  out.append(char((length >> 3) & 0xFF));
  out.append(char(((length & 7) << 5) | 0x1F));
  out.append(char(0xFC));
  out.append(char((number >> 8) & 0xFF));
  out.append(char(number & 0xFF));
  out.append(QByteArray(kPayload - 2, speech ? char(0x5A) : char(0)));
  return out;
}

// "s3 .24 s2" → "sss........................ss".
inline QString expandRuns(const QString& tokens) {
  QString out;
  for (const QString& token : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const int count = token.size() > 1 ? token.mid(1).toInt() : 1;
    out += QString(count, token.front());
  }
  return out;
}

struct VadFile {
  QByteArray bytes;          // the file's content, trailing garbage included
  QList<QByteArray> frames;  // each whole frame, in order
};

// `layout` is "<rate>: <runs>" with 's' for speech and '.' for silence, e.g. "48000: s3 .24 s3".
// Numbers continue from `number`. Every file ends in bytes that are not ADTS.
inline VadFile vadFile(const QString& layout, int& number) {
  const qsizetype colon = layout.indexOf(QLatin1Char(':'));
  const int rate = layout.left(colon).toInt();
  VadFile file;
  for (const QChar kind : expandRuns(layout.mid(colon + 1))) {
    file.frames.append(vadFrame(kind == QLatin1Char('s'), number++, rate));
    file.bytes += file.frames.last();
  }
  file.bytes += "not adts";
  return file;
}

inline QString writeFixture(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write fixture");
  f.write(bytes);
  return path;
}

inline QByteArray readFixture(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return f.readAll();
}

}  // namespace kivo::test
