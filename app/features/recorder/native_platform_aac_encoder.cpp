/*
 * Passes PCM blocks to the host's encoder over a method channel and hands back the ADTS bytes it
 * answers with. This object keeps nothing between calls: samples carried from one block to the
 * next stay with the host, so blocks must go out in playing order, with drain after the last one.
 * Both coroutines turn a platform error into AacEncoderUnavailableException, but a missing handler
 * is fatal only while encoding.
 */
#include "features/recorder/native_platform_aac_encoder.h"

#include <QVariantMap>
#include <QtEndian>

namespace kivo {

NativePlatformAacEncoder::NativePlatformAacEncoder(MethodChannel channel)
    : m_channel(std::move(channel)) {}

QCoro::Task<QByteArray> NativePlatformAacEncoder::encodeStereoPcm16(
    std::vector<qint16> interleavedStereo, EmptyAnswer empty) const {
  if (interleavedStereo.empty()) co_return QByteArray();

  // Sized in bytes, not samples: 480 stereo frames are 960 values, so 1920 bytes. The conversion
  // below fills every one, so the buffer can start uninitialized.
  QByteArray pcm(qsizetype(interleavedStereo.size() * sizeof(qint16)), Qt::Uninitialized);
  // Fixes the byte order on the channel whatever the CPU uses: 0x1234 goes out as 34 12.
  qToLittleEndian<qint16>(interleavedStereo.data(), qsizetype(interleavedStereo.size()),
                          pcm.data());
  interleavedStereo = {};

  // The channel handle is copied into the frame: the encoder may be gone when the answer comes.
  const MethodChannel channel = m_channel;
  const QVariantMap arguments{
      {QStringLiteral("pcm"), pcm},
      {QStringLiteral("sampleRateHz"), kSampleRateHz},
      {QStringLiteral("channels"), kChannels},
  };
  QVariant answer;
  try {
    auto call = channel.invokeMethod(QStringLiteral("encodeStereoPcm16ToAdts"), arguments);
    answer = co_await call;
  } catch (const MissingPluginException&) {
    throw AacEncoderUnavailableException(
        QStringLiteral("Plugin encoder AAC native belum terdaftar pada platform ini."));
  } catch (const PlatformException& e) {
    throw AacEncoderUnavailableException(
        QStringLiteral("Encoder AAC native gagal (%1).").arg(e.code()));
  }

  // Anything but non-empty byte data counts as "nothing came back": appending it would write a
  // chunk that holds no audio.
  const bool bufferedOnly = empty == EmptyAnswer::meansBuffered &&
                            answer.typeId() == QMetaType::QByteArray;
  // A zero-length byte array throws under isFailure and passes under meansBuffered; a null answer
  // throws under both.
  if (!bufferedOnly &&
      (answer.typeId() != QMetaType::QByteArray || answer.toByteArray().isEmpty())) {
    throw AacEncoderUnavailableException(
        QStringLiteral("Encoder AAC native mengembalikan hasil kosong."));
  }
  QByteArray adts = answer.toByteArray();
  co_return adts;
}

QCoro::Task<QByteArray> NativePlatformAacEncoder::drain() const {
  const MethodChannel channel = m_channel;
  QVariant answer;
  try {
    auto call = channel.invokeMethod(QStringLiteral("drainAacEncoder"));
    answer = co_await call;
  } catch (const MissingPluginException&) {
    co_return QByteArray();
  } catch (const PlatformException& e) {
    throw AacEncoderUnavailableException(
        QStringLiteral("Encoder AAC native gagal (%1).").arg(e.code()));
  }
  // Looser than encoding: a null or non-byte answer here means nothing was left, not a failure.
  if (answer.typeId() != QMetaType::QByteArray) co_return QByteArray();
  QByteArray adts = answer.toByteArray();
  co_return adts;
}

}  // namespace kivo
