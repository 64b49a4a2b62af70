#include "features/recorder/lossless_m4a_container.h"

#include "core/errors/kivo_error.h"
#include "features/recorder/adts_frame_parser.h"

#include <QtEndian>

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

QByteArray stblBox(const QList<quint32>& frameSizes, int sampleRate, int channelCount,
                   quint32 chunkOffset) {
  using C = LosslessM4aContainer;
  const quint32 n = quint32(frameSizes.size());

  // A 16.16 rate field cannot hold rates above 65535 Hz; it keeps the low bits there, as a
  // u32 does, and players take the real rate from the AudioSpecificConfig.
  const quint32 fixedRate = quint32(quint64(quint32(sampleRate)) << 16);
  const QByteArray mp4a =
      C::_box("mp4a", zeros(6) + C::_u16(1) + zeros(8) + C::_u16(quint16(channelCount)) +
                          C::_u16(16) + C::_u16(0) + C::_u16(0) + C::_u32(fixedRate) +
                          C::_fullBox("esds", 0, esdsDescriptor(sampleRate, channelCount)));
  const QByteArray stsd = C::_fullBox("stsd", 0, C::_u32(1) + mp4a);
  const QByteArray stts =
      C::_fullBox("stts", 0, C::_u32(1) + C::_u32(n) + C::_u32(C::kSamplesPerFrame));
  const QByteArray stsc = C::_fullBox("stsc", 0, C::_u32(1) + C::_u32(1) + C::_u32(n) + C::_u32(1));

  // One entry per frame: the only part that grows with the recording (half a million entries
  // for three hours), so it is stored straight into one buffer rather than appended.
  QByteArray sizes(8 + 4 * qsizetype(n), Qt::Uninitialized);
  char* entry = sizes.data();
  qToBigEndian(quint32(0), entry);
  qToBigEndian(n, entry + 4);
  entry += 8;
  for (const quint32 size : frameSizes) {
    qToBigEndian(size, entry);
    entry += 4;
  }
  const QByteArray stsz = C::_fullBox("stsz", 0, sizes);

  const QByteArray stco = C::_fullBox("stco", 0, C::_u32(1) + C::_u32(chunkOffset));
  return C::_box("stbl", stsd + stts + stsc + stsz + stco);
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
  const QByteArray matrix = _unityMatrix();

  const QByteArray mvhd =
      _fullBox("mvhd", 0,
               _u32(0) + _u32(0) + _u32(rate) + _u32(duration) + _u32(0x00010000) + _u16(0x0100) +
                   zeros(10) + matrix + zeros(24) + _u32(2));
  // Flags 7: enabled, in movie, in preview.
  const QByteArray tkhd =
      _fullBox("tkhd", 7,
               _u32(0) + _u32(0) + _u32(1) + _u32(0) + _u32(duration) + zeros(8) + _u16(0) +
                   _u16(0) + _u16(0x0100) + _u16(0) + matrix + _u32(0) + _u32(0));
  const QByteArray mdhd = _fullBox(
      "mdhd", 0,
      _u32(0) + _u32(0) + _u32(rate) + _u32(duration) + _u16(kLanguageUndetermined) + _u16(0));
  const QByteArray hdlr =
      _fullBox("hdlr", 0, _u32(0) + _ascii("soun") + zeros(12) + _ascii("SoundHandler") + zeros(1));
  const QByteArray smhd = _fullBox("smhd", 0, _u16(0) + _u16(0));
  const QByteArray dinf =
      _box("dinf", _fullBox("dref", 0, _u32(1) + _fullBox("url ", 1, QByteArrayView())));
  const QByteArray minf =
      _box("minf", smhd + dinf + stblBox(frameSizes, sampleRate, channelCount, chunkOffset));
  const QByteArray mdia = _box("mdia", mdhd + hdlr + minf);
  const QByteArray trak = _box("trak", tkhd + mdia);
  return _box("moov", mvhd + trak);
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
  const QByteArray ftyp = buildFtyp();
  // Built once to learn its size, then again pointing at the first frame byte after it.
  const QByteArray sizing = buildMoov(frameSizes, sampleRate, channelCount, 0);
  const auto chunkOffset = quint32(ftyp.size() + sizing.size() + kMdatHeaderSize);
  const QByteArray moov = buildMoov(frameSizes, sampleRate, channelCount, chunkOffset);
  Q_ASSERT(moov.size() == sizing.size());

  QByteArray head;
  head.reserve(ftyp.size() + moov.size() + kMdatHeaderSize);
  head += ftyp;
  head += moov;
  appendU32(head, quint32(kMdatHeaderSize + payloadBytes));
  head += _ascii("mdat");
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
