/*
 * Turns raw AAC access units into one loudness figure per channel, using libavcodec. The
 * constructor checks the rate and channel count, builds the two-byte stream description that the
 * headerless payloads lack, and opens the codec with it. Each decode() call then copies a payload
 * into the padded member buffer, sends it as a packet, drains the resulting frames and reduces
 * their float samples to decibels. Context, packet, frame and buffer are reused from call to call,
 * so calls on one object must not overlap and should follow stream order.
 */
#include "voice_activity/aac_payload_decoder.h"

#include "voice_activity/voice_activity_error.h"

#include "features/recorder/adts_frame_parser.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <limits>

namespace kivo::host {

namespace {

constexpr int kAacLowComplexity = 2;
// The 64 here must match the extra bytes at the end of m_padded, which decode() zeroes behind the
// longest payload.
static_assert(AV_INPUT_BUFFER_PADDING_SIZE <= 64, "the padded payload buffer is too small");

// Constructor failure paths call release() before this when something may already be allocated,
// because it never returns.
[[noreturn]] void failed(const QString& what, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  throw VoiceActivityError(QStringLiteral("VAD_FAILED"),
                           QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(text)));
}

// Full-scale samples give 0 dB; 1024 samples of 0.5 sum to 256, a mean of 0.25, so about -6 dB.
// The negated comparison also sends a NaN sum to minus infinity.
float levelDb(double sumOfSquares, int samples) {
  if (samples <= 0 || !(sumOfSquares > 0.0)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(10.0 * std::log10(sumOfSquares / samples));
}

double sumOfSquares(const float* samples, int count, int stride) {
  // Four partial sums let the compiler keep several multiply-adds in flight.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  if (stride == 1) {
    for (; i + 4 <= count; i += 4) {
      s0 += double(samples[i]) * samples[i];
      s1 += double(samples[i + 1]) * samples[i + 1];
      s2 += double(samples[i + 2]) * samples[i + 2];
      s3 += double(samples[i + 3]) * samples[i + 3];
    }
  }
  // Takes the one to three samples left over from the unrolled loop, or the whole run when the
  // stride is not 1.
  for (; i < count; ++i) {
    const double v = samples[std::ptrdiff_t(i) * stride];
    s0 += v * v;
  }
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

// The rate must survive the trip to its table index and back, so one whose index stands for
// another rate is refused.
bool AacPayloadDecoder::isSupportedSampleRate(int sampleRate) {
  return sampleRate > 0 && AdtsFrameParser::sampleRateForIndex(
                               AdtsFrameParser::sampleRateIndexFor(sampleRate)) == sampleRate;
}

std::array<std::uint8_t, 2> AacPayloadDecoder::audioSpecificConfig(int sampleRateIndex,
                                                                   int channels) {
  // audioObjectType (5 bits), samplingFrequencyIndex (4), channelConfiguration (4), then the
  // GASpecificConfig: frameLengthFlag 0 (1024 samples), dependsOnCoreCoder 0, extensionFlag 0.
  const auto index = static_cast<unsigned>(sampleRateIndex) & 0x0F;
  const auto config = static_cast<unsigned>(channels) & 0x0F;
  // The index straddles the two bytes: index 3 with 2 channels gives 0x11 (16 | 1) and 0x90 (128 |
  // 16).
  return {static_cast<std::uint8_t>((kAacLowComplexity << 3) | (index >> 1)),
          static_cast<std::uint8_t>(((index & 1) << 7) | (config << 3))};
}

std::optional<int> AacPayloadDecoder::channelCountOf(QByteArrayView payload) {
  if (payload.isEmpty()) return std::nullopt;
  // The element id is the top three bits of the first byte, so 0x21 gives 1, a pair.
  switch (static_cast<unsigned char>(payload.front()) >> 5) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return std::nullopt;
  }
}

AacPayloadDecoder::AacPayloadDecoder(int sampleRate, int channels)
    : m_sampleRate(sampleRate), m_channels(channels) {
  if (!isSupportedSampleRate(sampleRate)) {
    throw VoiceActivityError(
        QStringLiteral("UNSUPPORTED_SAMPLE_RATE"),
        QStringLiteral("Sample rate %1 Hz tidak didukung tabel ADTS.").arg(sampleRate));
  }
  if (channels < 1 || channels > kMaxChannels) {
    throw VoiceActivityError(QStringLiteral("VAD_FAILED"),
                             QStringLiteral("AAC with %1 channels is not supported").arg(channels));
  }
  // The floating-point decoder by name: the fixed-point one would hand out integer samples.
  const AVCodec* codec = avcodec_find_decoder_by_name("aac");
  if (codec == nullptr) codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr)
    failed(QStringLiteral("no AAC decoder in libavcodec"), AVERROR_DECODER_NOT_FOUND);

  m_context = avcodec_alloc_context3(codec);
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (m_context == nullptr || m_packet == nullptr || m_frame == nullptr) {
    // A throwing constructor never reaches the destructor, so each failure from here on must free
    // what it holds itself.
    release();
    failed(QStringLiteral("cannot allocate the AAC decoder"), AVERROR(ENOMEM));
  }
  const auto config =
      audioSpecificConfig(AdtsFrameParser::sampleRateIndexFor(sampleRate), channels);
  // Must come from libavutil's allocator, because avcodec_free_context() frees it along with the
  // context.
  m_context->extradata =
      static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (m_context->extradata == nullptr) {
    release();
    failed(QStringLiteral("cannot allocate the AAC decoder"), AVERROR(ENOMEM));
  }
  std::memcpy(m_context->extradata, config.data(), config.size());
  m_context->extradata_size = static_cast<int>(config.size());
  // Chunks of the stream are decoded side by side by several decoders; each one runs alone.
  m_context->thread_count = 1;
  // Payloads come from outside: a corrupt one is counted by the caller, not reported by
  // libavcodec on stderr once per frame. Its messages move below the logging threshold.
  m_context->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
  const int status = avcodec_open2(m_context, codec, nullptr);
  if (status < 0) {
    release();
    failed(QStringLiteral("cannot open the AAC decoder"), status);
  }
}

AacPayloadDecoder::~AacPayloadDecoder() {
  release();
}

// Works on a partly built object: the libav free functions accept null pointers and reset the ones
// they free.
void AacPayloadDecoder::release() {
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_context);
}

bool AacPayloadDecoder::decode(QByteArrayView payload, std::span<float> levelsDb) {
  if (payload.isEmpty() || payload.size() > kMaxPayloadBytes) return false;
  std::memcpy(m_padded.data(), payload.data(), static_cast<std::size_t>(payload.size()));
  // Clears bytes that an earlier, longer payload may have left just behind this one.
  std::memset(m_padded.data() + payload.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  m_packet->data = m_padded.data();
  m_packet->size = static_cast<int>(payload.size());
  if (avcodec_send_packet(m_context, m_packet) < 0) return false;

  bool measured = false;
  // Draining until no frame is left keeps the decoder ready to accept the next packet.
  while (avcodec_receive_frame(m_context, m_frame) == 0) {
    // One access unit gives one frame; should a decoder ever give more, the last one counts.
    const int decodedChannels = m_frame->ch_layout.nb_channels;
    const int samples = m_frame->nb_samples;
    const auto format = static_cast<AVSampleFormat>(m_frame->format);
    const bool planar = format == AV_SAMPLE_FMT_FLTP;
    // Other sample formats are not measured, so such a frame alone makes decode() return false.
    if ((planar || format == AV_SAMPLE_FMT_FLT) && samples > 0 && decodedChannels > 0) {
      for (int c = 0; c < m_channels && std::size_t(c) < levelsDb.size(); ++c) {
        if (c >= decodedChannels) {
          levelsDb[std::size_t(c)] = -std::numeric_limits<float>::infinity();
          continue;
        }
        // Planar frames keep one array per channel; interleaved ones share the first, so channel 1
        // of 2 reads samples 1, 3, 5 and so on.
        const float* data = planar ? reinterpret_cast<const float*>(m_frame->extended_data[c])
                                   : reinterpret_cast<const float*>(m_frame->extended_data[0]) + c;
        levelsDb[std::size_t(c)] =
            levelDb(sumOfSquares(data, samples, planar ? 1 : decodedChannels), samples);
      }
      measured = true;
    }
    av_frame_unref(m_frame);
  }
  return measured;
}

}  // namespace kivo::host
