#include "features/recorder/lossless_m4a_container.h"

#include "core/errors/kivo_error.h"
#include "features/recorder/adts_frame_parser.h"

#include <QtEndian>

#include <cstring>

namespace kivo {

namespace {

constexpr quint64 kMaxU32 = 0xFFFFFFFFull;
// moov = 552 + 4n and the chunk offset = 28 + moov + 8 = 588 + 4n.
constexpr quint64 kMoovFixedSize = 552;
constexpr quint64 kChunkOffsetFixed = 588;
// Written into the descriptor whatever the stream's real rate; decoders do not rely on it.
constexpr quint32 kNominalBitrate = 64000;
// ISO-639-2 "und" packed as three 5-bit letters.
constexpr quint16 kLanguageUndetermined = 21956;

void appendU32(QByteArray& out, quint32 value) {
  char bytes[4];
  qToBigEndian(value, bytes);
  out.append(bytes, 4);
}

QByteArray zeros(qsizetype count) {
  return QByteArray(count, '\0');
}

QByteArray esdsDescriptor(int sampleRate, int channelCount) {
  QByteArray d;
  // ES descriptor: id 1, no flags.
  d.append(char(0x03)).append(char(25));
  d += LosslessM4aContainer::_u16(1);
  d.append(char(0x00));
  // Decoder config: MPEG-4 audio, audio stream, no buffer size.
  d.append(char(0x04)).append(char(17)).append(char(0x40)).append(char(0x15));
  d += zeros(3);
  d += LosslessM4aContainer::_u32(kNominalBitrate);
  d += LosslessM4aContainer::_u32(kNominalBitrate);
  d.append(char(0x05)).append(char(2));
  d += LosslessM4aContainer::audioSpecificConfig(sampleRate, channelCount);
  // SL config: predefined for MP4.
  d.append(char(0x06)).append(char(1)).append(char(0x02));
  return d;
}

using C = LosslessM4aContainer;

// The boxes of the table that do not grow with the recording, each built on its own so the
// nested form (buildMoov) and the single-buffer form (buildHead) share every byte of them.
QByteArray mvhdBox(quint32 rate, quint32 duration) {
  return C::_fullBox("mvhd", 0,
                     C::_u32(0) + C::_u32(0) + C::_u32(rate) + C::_u32(duration) +
                         C::_u32(0x00010000) + C::_u16(0x0100) + zeros(10) + C::_unityMatrix() +
                         zeros(24) + C::_u32(2));
}

QByteArray tkhdBox(quint32 duration) {
  // Flags 7: enabled, in movie, in preview.
  return C::_fullBox("tkhd", 7,
                     C::_u32(0) + C::_u32(0) + C::_u32(1) + C::_u32(0) + C::_u32(duration) +
                         zeros(8) + C::_u16(0) + C::_u16(0) + C::_u16(0x0100) + C::_u16(0) +
                         C::_unityMatrix() + C::_u32(0) + C::_u32(0));
}

QByteArray mdhdBox(quint32 rate, quint32 duration) {
  return C::_fullBox("mdhd", 0,
                     C::_u32(0) + C::_u32(0) + C::_u32(rate) + C::_u32(duration) +
                         C::_u16(kLanguageUndetermined) + C::_u16(0));
}

QByteArray hdlrBox() {
  return C::_fullBox("hdlr", 0,
                     C::_u32(0) + C::_ascii("soun") + zeros(12) + C::_ascii("SoundHandler") +
                         zeros(1));
}

QByteArray smhdBox() { return C::_fullBox("smhd", 0, C::_u16(0) + C::_u16(0)); }

QByteArray dinfBox() {
  return C::_box("dinf", C::_fullBox("dref", 0, C::_u32(1) + C::_fullBox("url ", 1, {})));
}

QByteArray stsdBox(int sampleRate, int channelCount) {
  // A 16.16 rate field cannot hold rates above 65535 Hz; it keeps the low bits there, as a
  // u32 does, and players take the real rate from the AudioSpecificConfig.
  const quint32 fixedRate = quint32(quint64(quint32(sampleRate)) << 16);
  const QByteArray mp4a =
      C::_box("mp4a", zeros(6) + C::_u16(1) + zeros(8) + C::_u16(quint16(channelCount)) +
                          C::_u16(16) + C::_u16(0) + C::_u16(0) + C::_u32(fixedRate) +
                          C::_fullBox("esds", 0, esdsDescriptor(sampleRate, channelCount)));
  return C::_fullBox("stsd", 0, C::_u32(1) + mp4a);
}

QByteArray sttsBox(quint32 n) {
  return C::_fullBox("stts", 0, C::_u32(1) + C::_u32(n) + C::_u32(C::kSamplesPerFrame));
}

QByteArray stscBox(quint32 n) {
  return C::_fullBox("stsc", 0, C::_u32(1) + C::_u32(1) + C::_u32(n) + C::_u32(1));
}

QByteArray stcoBox(quint32 chunkOffset) {
  return C::_fullBox("stco", 0, C::_u32(1) + C::_u32(chunkOffset));
}

// The stsz header fields (sample size 0, sample count n) without the per-frame entries.
constexpr qsizetype kStszFixedSize = 20;

void putU32(char*& at, quint32 value) {
  qToBigEndian(value, at);
  at += 4;
}

void putBoxHeader(char*& at, quint64 size, const char* type) {
  putU32(at, quint32(size));
  std::memcpy(at, type, 4);
  at += 4;
}

void putBytes(char*& at, const QByteArray& bytes) {
  std::memcpy(at, bytes.constData(), std::size_t(bytes.size()));
  at += bytes.size();
}

void putSizeEntries(char*& at, const QList<quint32>& frameSizes) {
  for (const quint32 size : frameSizes) putU32(at, size);
}

QByteArray stblBox(const QList<quint32>& frameSizes, int sampleRate, int channelCount,
                   quint32 chunkOffset) {
  const quint32 n = quint32(frameSizes.size());
  QByteArray sizes(8 + 4 * qsizetype(n), Qt::Uninitialized);
  char* entry = sizes.data();
  putU32(entry, 0);
  putU32(entry, n);
  putSizeEntries(entry, frameSizes);
  const QByteArray stsz = C::_fullBox("stsz", 0, sizes);
  return C::_box("stbl", stsdBox(sampleRate, channelCount) + sttsBox(n) + stscBox(n) + stsz +
                             stcoBox(chunkOffset));
}

}  // namespace

QByteArray LosslessM4aContainer::_u32(quint32 value) {
  QByteArray out;
  appendU32(out, value);
  return out;
}

QByteArray LosslessM4aContainer::_u16(quint16 value) {
  char bytes[2];
  qToBigEndian(value, bytes);
  return QByteArray(bytes, 2);
}

QByteArray LosslessM4aContainer::_ascii(QByteArrayView text) {
  return text.toByteArray();
}

QByteArray LosslessM4aContainer::_box(QByteArrayView type, QByteArrayView payload) {
  Q_ASSERT(type.size() == 4);
  if (quint64(payload.size()) > kMaxU32 - 8) {
    // checkFits32BitFields keeps whole recordings from getting here; this guards every box.
    throw StateError(QStringLiteral("M4A box %1 would exceed 4 GiB (32-bit box sizes).")
                         .arg(QString::fromLatin1(type)));
  }
  QByteArray out;
  out.reserve(8 + payload.size());
  appendU32(out, quint32(8 + payload.size()));
  out.append(type);
  out.append(payload);
  return out;
}

QByteArray LosslessM4aContainer::_fullBox(QByteArrayView type, quint32 flags,
                                          QByteArrayView payload) {
  QByteArray body;
  body.reserve(4 + payload.size());
  appendU32(body, flags & 0x00FFFFFFu);  // version 0 in the top byte
  body.append(payload);
  return _box(type, body);
}

QByteArray LosslessM4aContainer::_unityMatrix() {
  return _u32(0x00010000) + zeros(12) + _u32(0x00010000) + zeros(12) + _u32(0x40000000);
}

QByteArray LosslessM4aContainer::audioSpecificConfig(int sampleRate, int channelCount) {
  const int i = AdtsFrameParser::sampleRateIndexFor(sampleRate);
  QByteArray asc;
  // Object type 2 (AAC LC), then the frequency index, then the channel configuration.
  asc.append(char(0x10 | ((i >> 1) & 7)));
  asc.append(char(((i << 7) & 0xFF) | ((channelCount * 8) & 0x7F)));
  return asc;
}

QByteArray LosslessM4aContainer::buildFtyp() {
  return _box("ftyp", _ascii("M4A ") + _u32(0) + _ascii("M4A ") + _ascii("mp42") + _ascii("isom"));
}

QByteArray LosslessM4aContainer::buildMoov(const QList<quint32>& frameSizes, int sampleRate,
                                           int channelCount, quint32 chunkOffset) {
  const quint32 rate = quint32(sampleRate);
  const quint32 duration = quint32(frameSizes.size()) * quint32(kSamplesPerFrame);
  const QByteArray minf =
      _box("minf", smhdBox() + dinfBox() + stblBox(frameSizes, sampleRate, channelCount, chunkOffset));
  const QByteArray mdia = _box("mdia", mdhdBox(rate, duration) + hdlrBox() + minf);
  const QByteArray trak = _box("trak", tkhdBox(duration) + mdia);
  return _box("moov", mvhdBox(rate, duration) + trak);
}

void LosslessM4aContainer::checkFits32BitFields(quint64 frameCount, quint64 payloadBytes) {
  if (payloadBytes > kMaxU32 - kMdatHeaderSize || frameCount > (kMaxU32 - kChunkOffsetFixed) / 4) {
    throw StateError(
        QStringLiteral("M4A output would exceed 4 GiB (32-bit box sizes); split the recording."));
  }
  static_assert(kChunkOffsetFixed == kFtypSize + kMoovFixedSize + kMdatHeaderSize);
  if (frameCount > kMaxU32 / kSamplesPerFrame) {
    throw StateError(QStringLiteral(
        "M4A output would be too long for its 32-bit duration field; split the recording."));
  }
}

QByteArray LosslessM4aContainer::buildHead(const QList<quint32>& frameSizes, quint64 payloadBytes,
                                           int sampleRate, int channelCount) {
  checkFits32BitFields(quint64(frameSizes.size()), payloadBytes);
  const quint32 n = quint32(frameSizes.size());
  const quint32 rate = quint32(sampleRate);
  const quint32 duration = n * quint32(kSamplesPerFrame);

  // The same boxes as buildMoov, written once into one buffer: the half a million size
  // entries of a three-hour recording are stored straight into place instead of being copied
  // through every enclosing box. The sizes follow from the children, so the moov size (and
  // with it the chunk offset) is known before a byte is written.
  const QByteArray ftyp = buildFtyp();
  const QByteArray mvhd = mvhdBox(rate, duration);
  const QByteArray tkhd = tkhdBox(duration);
  const QByteArray mdhd = mdhdBox(rate, duration);
  const QByteArray hdlr = hdlrBox();
  const QByteArray smhd = smhdBox();
  const QByteArray dinf = dinfBox();
  const QByteArray stsd = stsdBox(sampleRate, channelCount);
  const QByteArray stts = sttsBox(n);
  const QByteArray stsc = stscBox(n);
  const quint64 stsz = kStszFixedSize + 4ull * n;
  const quint64 stco = 20;
  const quint64 stbl = 8 + quint64(stsd.size() + stts.size() + stsc.size()) + stsz + stco;
  const quint64 minf = 8 + quint64(smhd.size() + dinf.size()) + stbl;
  const quint64 mdia = 8 + quint64(mdhd.size() + hdlr.size()) + minf;
  const quint64 trak = 8 + quint64(tkhd.size()) + mdia;
  const quint64 moov = 8 + quint64(mvhd.size()) + trak;
  const quint64 chunkOffset = quint64(ftyp.size()) + moov + kMdatHeaderSize;
  Q_ASSERT(moov == kMoovFixedSize + 4ull * n);

  QByteArray head(qsizetype(chunkOffset), Qt::Uninitialized);
  char* at = head.data();
  putBytes(at, ftyp);
  putBoxHeader(at, moov, "moov");
  putBytes(at, mvhd);
  putBoxHeader(at, trak, "trak");
  putBytes(at, tkhd);
  putBoxHeader(at, mdia, "mdia");
  putBytes(at, mdhd);
  putBytes(at, hdlr);
  putBoxHeader(at, minf, "minf");
  putBytes(at, smhd);
  putBytes(at, dinf);
  putBoxHeader(at, stbl, "stbl");
  putBytes(at, stsd);
  putBytes(at, stts);
  putBytes(at, stsc);
  putBoxHeader(at, stsz, "stsz");
  putU32(at, 0);  // version 0, no flags
  putU32(at, 0);  // sample size 0: every frame has its own entry
  putU32(at, n);
  putSizeEntries(at, frameSizes);
  putBytes(at, stcoBox(quint32(chunkOffset)));
  putBoxHeader(at, kMdatHeaderSize + payloadBytes, "mdat");
  Q_ASSERT(at == head.data() + head.size());
  return head;
}

LosslessM4aFile LosslessM4aContainer::_buildLosslessM4aContainer(const AacMediaData& media) {
  LosslessM4aFile file;
  file.head = buildHead(media.frameSizes, quint64(media.bytes.size()), media.sampleRate,
                        media.channelCount);
  file.mediaData = media.bytes;
  return file;
}

}  // namespace kivo
