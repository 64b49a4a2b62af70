#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kivo::host {

// Decodes raw AAC-LC access units (an ADTS frame's payload, without its header) with
// libavcodec's native "aac" decoder and measures each one's level per channel.
//
// A raw payload states neither its rate nor its channel layout. The decoder is opened with
// the AudioSpecificConfig an ADTS header would have given: object type LC, the rate's index
// and channel configuration 1 (one single channel element) or 2 (one channel pair element);
// the caller takes the rate from the channel and the layout from channelCountOf().
//
// Each access unit overlaps the previous one by half a transform, so the first payload a
// decoder sees (or the first after a gap) decodes to a partial level: callers that start in
// the middle of a stream decode one payload before the first one they measure.
//
// One decoder serves one thread.
class AacPayloadDecoder final {
public:
  // An ADTS frame is at most 8191 bytes, 7 of them header; anything longer is not a payload.
  static constexpr qsizetype kMaxPayloadBytes = 8191 - 7;
  static constexpr int kMaxChannels = 2;

  // Throws VoiceActivityError: "UNSUPPORTED_SAMPLE_RATE" for a rate outside the ADTS table,
  // "VAD_FAILED" for a channel count other than 1 or 2 or when libavcodec cannot open the
  // decoder.
  AacPayloadDecoder(int sampleRate, int channels);
  ~AacPayloadDecoder();
  AacPayloadDecoder(const AacPayloadDecoder&) = delete;
  AacPayloadDecoder& operator=(const AacPayloadDecoder&) = delete;

  // Decodes `payload` and writes each channel's level into `levelsDb` (channels() values, dB
  // relative to full scale: 10·log10 of the mean square of samples in [-1, 1]; minus infinity
  // for digital zeros). A decoded frame with fewer channels than expected gives minus infinity
  // for the missing ones. Returns false, leaving `levelsDb` untouched, when the payload does not
  // decode: empty, longer than kMaxPayloadBytes, or refused by the decoder.
  bool decode(QByteArrayView payload, std::span<float> levelsDb);

  [[nodiscard]] int channels() const noexcept { return m_channels; }
  [[nodiscard]] int sampleRate() const noexcept { return m_sampleRate; }

  // The two-byte AudioSpecificConfig of AAC-LC at ADTS sampling-frequency index
  // `sampleRateIndex` with channel configuration `channels`.
  [[nodiscard]] static std::array<std::uint8_t, 2> audioSpecificConfig(int sampleRateIndex,
                                                                       int channels);

  // The channel count an access unit was coded for, read from its first syntax element: a
  // single channel element (id 0) opens every access unit of a mono AAC-LC stream, a channel
  // pair element (id 1) every one of a stereo stream. None for anything else (an empty
  // payload, another element first).
  [[nodiscard]] static std::optional<int> channelCountOf(QByteArrayView payload);

  // Whether `sampleRate` is in the ADTS sampling-frequency table.
  [[nodiscard]] static bool isSupportedSampleRate(int sampleRate);

private:
  void release();

  AVCodecContext* m_context = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  int m_sampleRate = 0;
  int m_channels = 0;
  // The payload copied with the zeroed padding libavcodec's bit reader may read past its end.
  std::array<std::uint8_t, kMaxPayloadBytes + 64> m_padded{};
};

}  // namespace kivo::host
