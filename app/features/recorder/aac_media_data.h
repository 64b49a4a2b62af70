#pragma once

#include "features/recorder/adts_frame_parser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>

namespace kivo {

// The raw AAC of a recording with the ADTS headers taken off: every frame's payload back to
// back in playing order, each payload's length, and the format of the last frame.
struct AacMediaData {
  QByteArray bytes;
  QList<quint32> frameSizes;
  int sampleRate = AdtsFrameParser::kDefaultSampleRate;
  int channelCount = 1;

  [[nodiscard]] qsizetype frameCount() const { return frameSizes.size(); }
};

// What a first pass over ADTS files finds of their frames, without keeping their bytes: the
// valid frames of each file up to its first byte that does not start a whole frame, their
// payload lengths and the format. Files without a frame are
// left out.
struct AacFrameTable {
  struct File {
    QString path;
    qsizetype frameCount = 0;
  };
  QList<File> files;
  QList<quint32> frameSizes;
  quint64 payloadBytes = 0;
  int sampleRate = AdtsFrameParser::kDefaultSampleRate;
  int channelCount = 1;

  [[nodiscard]] qsizetype frameCount() const { return frameSizes.size(); }
};

// Reads the files a block at a time. Blocks the calling thread. Throws FileSystemException
// "Cannot read <path>: <reason>", FormatException for files of different formats.
[[nodiscard]] AacFrameTable scanAacFrameTable(const QStringList& paths);

// Reads the files of `table` again and hands their payloads to `write` in order, gathered into
// blocks of about a mebibyte. Throws FileSystemException when a file no longer holds the frames
// the table found.
void forEachAacPayloadBlock(const AacFrameTable& table,
                            const std::function<void(QByteArrayView)>& write);

}  // namespace kivo
