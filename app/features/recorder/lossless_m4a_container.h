#pragma once

#include "features/recorder/aac_media_data.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace kivo {

// An M4A file as two pieces written back to back: `head` (ftyp, moov and the 8-byte mdat
// header) and the media data the mdat box carries. Kept apart so a long recording is never
// copied into one more buffer just to be written.
struct LosslessM4aFile {
  QByteArray head;
  QByteArray mediaData;

  // The whole file in one buffer; for small files and checks.
  [[nodiscard]] QByteArray toBytes() const { return head + mediaData; }
};

// Packs raw AAC-LC frames into an MPEG-4 audio file without touching the audio: one track,
// one chunk, one sample per frame of 1024 samples. Every box uses the 32-bit size form.
class LosslessM4aContainer final {
public:
  LosslessM4aContainer() = delete;

  static constexpr int kSamplesPerFrame = 1024;
  static constexpr int kFtypSize = 28;
  static constexpr int kMdatHeaderSize = 8;

  // ftyp + moov + mdat header for these frames, with the chunk offset pointing just past it.
  // Throws StateError (see checkFits32BitFields) before building anything that cannot be
  // described with 32-bit fields.
  [[nodiscard]] static QByteArray buildHead(const QList<quint32>& frameSizes, quint64 payloadBytes,
                                            int sampleRate, int channelCount);

  // The complete container for `media`; its bytes are shared, not copied.
  [[nodiscard]] static LosslessM4aFile _buildLosslessM4aContainer(const AacMediaData& media);

  // The moov box; its size does not depend on `chunkOffset`.
  [[nodiscard]] static QByteArray buildMoov(const QList<quint32>& frameSizes, int sampleRate,
                                            int channelCount, quint32 chunkOffset);
  [[nodiscard]] static QByteArray buildFtyp();

  // The two AudioSpecificConfig bytes of AAC-LC at this rate and channel count.
  [[nodiscard]] static QByteArray audioSpecificConfig(int sampleRate, int channelCount);

  // The mdat size, the moov size, the chunk offset and the duration in samples are all
  // 32-bit fields. A recording too large for one of them would otherwise produce a file that
  // looks fine and plays wrong, so it is refused with a StateError.
  static void checkFits32BitFields(quint64 frameCount, quint64 payloadBytes);

  [[nodiscard]] static QByteArray _u32(quint32 value);
  [[nodiscard]] static QByteArray _u16(quint16 value);
  [[nodiscard]] static QByteArray _ascii(QByteArrayView text);
  [[nodiscard]] static QByteArray _box(QByteArrayView type, QByteArrayView payload);
  // Version 0 always; `flags` is the 24-bit flag field.
  [[nodiscard]] static QByteArray _fullBox(QByteArrayView type, quint32 flags,
                                           QByteArrayView payload);
  [[nodiscard]] static QByteArray _unityMatrix();
};

}  // namespace kivo
