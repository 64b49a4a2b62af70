#pragma once

#include "core/channels/method_channel.h"
#include "core/errors/kivo_error.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <vector>

namespace kivo {

// The native AAC encoder is missing, failed, or gave nothing back. A recording that cannot be
// encoded must stop loudly rather than write chunks without audio.
class AacEncoderUnavailableException final : public KivoError {
public:
  explicit AacEncoderUnavailableException(const QString& message)
      : KivoError(QStringLiteral("AacEncoderUnavailableException: ") + message),
        m_message(message) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
  QString m_message;
};

// Encodes mixed 48 kHz stereo blocks to AAC-LC in ADTS framing through the host's encoder on
// the desktop-audio method channel; the app library has no AAC encoder of its own.
class NativePlatformAacEncoder final {
public:
  static constexpr int kSampleRateHz = 48000;
  static constexpr int kChannels = 2;

  // What an empty byte answer means. The host's encoder keeps PCM short of a whole AAC frame
  // (and its look-ahead) for the next call, so a short block legitimately gives no bytes yet.
  enum class EmptyAnswer { isFailure, meansBuffered };

  explicit NativePlatformAacEncoder(MethodChannel channel);

  // Interleaved stereo signed 16-bit samples at 48 kHz in, ADTS bytes out. No samples gives
  // empty bytes without a call. Throws AacEncoderUnavailableException when the host has no
  // encoder, answers an error, or answers without bytes; other failures propagate.
  // With EmptyAnswer::meansBuffered an empty byte answer is returned as empty bytes; a
  // missing or non-byte answer still fails.
  [[nodiscard]] QCoro::Task<QByteArray> encodeStereoPcm16(
      std::vector<qint16> interleavedStereo, EmptyAnswer empty = EmptyAnswer::isFailure) const;

  // Ends the encoded stream when a recording stops: the host hands back the PCM it still held
  // (its partial last frame and its look-ahead) as the final ADTS frames. A host that does not
  // know the call has nothing to give: empty bytes, as for a host that had nothing queued.
  // Throws AacEncoderUnavailableException when the host's encoder fails.
  [[nodiscard]] QCoro::Task<QByteArray> drain() const;

private:
  MethodChannel m_channel;
};

}  // namespace kivo
