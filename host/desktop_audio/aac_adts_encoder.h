#pragma once

#include "core/errors/kivo_error.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kivo::host {

class AacEncoderError final : public KivoError {
public:
  enum class Case { converterUnavailable, encodeFailed, unsupportedSampleRate };

  // `status` is the libavcodec error code of the call that failed.
  [[nodiscard]] static AacEncoderError converterUnavailable(qint32 status);
  [[nodiscard]] static AacEncoderError encodeFailed(qint32 status);
  [[nodiscard]] static AacEncoderError unsupportedSampleRate(int rate);

  [[nodiscard]] Case errorCase() const noexcept { return m_case; }
  // The status for the first two cases, the rate for the third.
  [[nodiscard]] qint64 value() const noexcept { return m_value; }

private:
  AacEncoderError(Case errorCase, qint64 value, const QString& text)
      : KivoError(text), m_case(errorCase), m_value(value) {}

  Case m_case;
  qint64 m_value;
};

// Turns interleaved stereo signed 16-bit PCM into AAC-LC access units, each behind a 7-byte
// ADTS header, with libavcodec's native "aac" encoder at 64 kbit/s: the nominal rate the
// session rows record, plenty for speech and meeting audio in stereo.
//
// One encoder context serves one rate and is kept across calls, so a recording does not
// build one per block; a different rate disposes of it (and of any PCM still queued for it)
// and makes a new one. The encoder eats 1024 frames at a time; fewer frames left at the end
// of a call wait in a queue and go first into the next call at the same rate. The encoder
// also holds back two packets of look-ahead (about 43 ms at 48 kHz), so the bytes of a call
// lag its input by that much.
//
// Main thread only; one call at a time.
class AacAdtsEncoder final {
public:
  static constexpr int kChannels = 2;
  static constexpr int kFramesPerPacket = 1024;
  static constexpr int kBitRate = 64000;
  static constexpr int kMaxPacketBytes = 3072;
  static constexpr int kHeaderBytes = 7;

  AacAdtsEncoder();
  ~AacAdtsEncoder();
  AacAdtsEncoder(const AacAdtsEncoder&) = delete;
  AacAdtsEncoder& operator=(const AacAdtsEncoder&) = delete;

  // `samples` are left/right interleaved; a trailing odd sample is ignored. Returns the ADTS
  // stream produced by this call (possibly empty). Throws AacEncoderError; on encodeFailed
  // the bytes of the call are dropped and the context is rebuilt on the next call.
  QByteArray encode(std::span<const qint16> samples, int sampleRate);

  // Ends the stream: the queued frames (padded with silence to a whole packet) and the
  // encoder's look-ahead come out as the last packets, so a recording's final ~43 ms and its
  // partial packet are not left behind when it stops. The context is then disposed of; the
  // next encode starts a fresh stream. Nothing to drain gives empty bytes. Throws
  // AacEncoderError like encode.
  QByteArray drain();

  // The 7-byte header (no CRC) for a payload of `payloadLength` bytes. A rate outside the
  // table is written with index 3 (48000 Hz).
  [[nodiscard]] static std::array<std::uint8_t, kHeaderBytes> adtsHeader(int payloadLength,
                                                                         int sampleRate,
                                                                         int channels);

  // The ADTS sampling-frequency index of `sampleRate`, none when it is not in the table.
  [[nodiscard]] static std::optional<int> sampleFrequencyIndex(int sampleRate);

  // How many encoder contexts this object has made so far.
  [[nodiscard]] int contextCreationCount() const noexcept { return m_contextCreations; }
  // Stereo frames handed to the encoder by the current context.
  [[nodiscard]] qint64 encodedFrameCount() const noexcept { return m_encodedFrames; }
  // Stereo frames waiting for the next call.
  [[nodiscard]] int queuedFrameCount() const noexcept {
    return static_cast<int>(m_queue.size() / kChannels);
  }
  [[nodiscard]] int contextSampleRate() const noexcept { return m_contextSampleRate; }

private:
  void reusableContext(int sampleRate);
  void disposeContext();
  void fillFrame(std::span<const qint16> queued, std::span<const qint16> fresh);
  void sendFrame(QByteArray& out);
  void receivePackets(QByteArray& out);

  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  int m_contextSampleRate = 0;
  int m_contextCreations = 0;
  qint64 m_encodedFrames = 0;
  // Interleaved samples of fewer than kFramesPerPacket frames, left from the previous call.
  std::vector<qint16> m_queue;
};

}  // namespace kivo::host
