#pragma once

#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

namespace kivo {

// One ADTS frame found by a scan. `payload` points into the scanned buffer (the raw AAC access
// unit after the header), so it is only valid while that buffer is alive and unchanged.
struct AdtsFrameInfo {
  qsizetype offset = 0;
  int frameLength = 0;
  int sampleRate = 0;
  int channelCount = 0;
  QByteArrayView payload;
};

struct AdtsScanResult {
  // Offset just past the last whole valid frame: the leading bytes that are ADTS.
  qsizetype validByteLength = 0;
  qsizetype frameCount = 0;
  qint64 durationMs = 0;
  qsizetype discardedTail = 0;
  QList<AdtsFrameInfo> frames;
};

// The one routine that walks ADTS byte streams: the recorder counts frames with it, recovery
// cuts part files back to whole frames with it and the remuxer pulls the raw AAC frames out.
class AdtsFrameParser final {
public:
  AdtsFrameParser() = delete;

  static constexpr int kDefaultSampleRate = 24000;
  static constexpr int kSamplesPerFrame = 1024;

  // One forward pass; never fails on content. The first malformed or incomplete header ends
  // the scan and everything from it on counts as discarded tail.
  [[nodiscard]] static AdtsScanResult scanValidAdtsBytes(
      QByteArrayView bytes, int fallbackSampleRate = kDefaultSampleRate);

  // The MPEG-4 sampling-frequency index of `sampleRate`, or 6 (24000 Hz) for any other rate.
  [[nodiscard]] static int sampleRateIndexFor(int sampleRate);

  // The rate in Hz of a sampling-frequency index, 0 for the invalid indices 13-15 and others.
  [[nodiscard]] static int sampleRateForIndex(int index);

  // round(frames * 1024 * 1000 / sampleRate), halves away from zero; 0 without frames or
  // without a positive rate.
  [[nodiscard]] static qint64 durationMsFor(qint64 frameCount, int sampleRate);
};

}  // namespace kivo
