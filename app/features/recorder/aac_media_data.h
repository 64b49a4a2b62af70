#pragma once

#include "features/recorder/adts_frame_parser.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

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

// Reads the ADTS files in the order given and keeps only their valid frames (a file's bytes
// after its last whole frame are dropped). Each file is read straight into the tail of one
// buffer reserved for all of them and its payloads are moved down over their own headers, so
// the whole recording is in memory once and no per-file buffer exists besides it.
// Blocks the calling thread. Throws FileSystemException "Cannot read <path>: <reason>".
[[nodiscard]] AacMediaData readAacMediaData(const QStringList& paths);

}  // namespace kivo
