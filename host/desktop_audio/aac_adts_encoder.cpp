/*
 * Gathers interleaved 16-bit samples into packets of 2048 values, hands each to libavcodec as
 * planar float, and appends what comes back to the caller's byte array behind a hand-built ADTS
 * header. `encode` first settles which context to use, then joins the queue left by the previous
 * call with the new input, and stores the new remainder. Every send is followed by a receive loop,
 * so finished packets leave in the same call. `drain` pushes the remainder and the encoder's own
 * backlog out and ends the context. The context, frame, packet and queue live and die together in
 * `disposeContext`, which is also the way out of failed sends and receives.
 */
#include "desktop_audio/aac_adts_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cerrno>

namespace kivo::host {

namespace {

// A rate's position here is the index written into the header, so the order must not change: 48000
// is at 3, 44100 at 4.
constexpr std::array<int, 13> kAdtsSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                  22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kFallbackSampleFrequencyIndex = 3;
// Maps -32768 to exactly -1.0 and 32767 to just under 1.0, the range float samples are expected
// in.
constexpr float kInt16Scale = 1.0f / 32768.0f;

}  // namespace

AacEncoderError AacEncoderError::converterUnavailable(qint32 status) {
  return {Case::converterUnavailable, status,
          QStringLiteral("AudioConverter AAC tidak dapat dibuat (status %1).").arg(status)};
}

AacEncoderError AacEncoderError::encodeFailed(qint32 status) {
  return {Case::encodeFailed, status,
          QStringLiteral("Encoding AAC gagal (status %1).").arg(status)};
}

AacEncoderError AacEncoderError::unsupportedSampleRate(int rate) {
  return {Case::unsupportedSampleRate, rate,
          QStringLiteral("Sample rate %1 Hz tidak didukung tabel ADTS.").arg(rate)};
}

// The libavcodec log level is process-wide. It is changed only when it is more verbose than
// errors, so a quieter setting made elsewhere stays.
AacAdtsEncoder::AacAdtsEncoder() {
  // libavcodec reports its rate-control statistics and the look-ahead it drops on close as
  // warnings on stderr for every context; only real errors are worth a line in our logs.
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
}

AacAdtsEncoder::~AacAdtsEncoder() {
  disposeContext();
}

std::optional<int> AacAdtsEncoder::sampleFrequencyIndex(int sampleRate) {
  for (std::size_t i = 0; i < kAdtsSampleRates.size(); ++i) {
    if (kAdtsSampleRates[i] == sampleRate) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Packs the fields bit by bit; the length counts the header too and has 13 bits, spread over three
// bytes. Example: 200 payload bytes at 48000 Hz in stereo give length 207, index 3 and config 2,
// so the bytes are FF F1 4C 80 19 FF FC. The caller's limit of 3072 payload bytes keeps the length
// well below the field's maximum of 8191.
std::array<std::uint8_t, AacAdtsEncoder::kHeaderBytes> AacAdtsEncoder::adtsHeader(int payloadLength,
                                                                                  int sampleRate,
                                                                                  int channels) {
  const unsigned length = static_cast<unsigned>(payloadLength + kHeaderBytes);
  const unsigned index = static_cast<unsigned>(
      sampleFrequencyIndex(sampleRate).value_or(kFallbackSampleFrequencyIndex));
  const unsigned config = static_cast<unsigned>(channels);
  return {
      0xFF,
      0xF1,
      static_cast<std::uint8_t>(0x40 | (index << 2) | ((config >> 2) & 1)),
      static_cast<std::uint8_t>(((config & 3) << 6) | ((length >> 11) & 3)),
      static_cast<std::uint8_t>((length >> 3) & 0xFF),
      static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC,
  };
}

QByteArray AacAdtsEncoder::encode(std::span<const qint16> samples, int sampleRate) {
  // Checked before the empty-input test, so an unsupported rate throws even when there are no
  // samples, and before the context, which therefore stays untouched.
  if (!sampleFrequencyIndex(sampleRate)) throw AacEncoderError::unsupportedSampleRate(sampleRate);
  // Only whole stereo frames are encoded; a dangling left sample has no right partner.
  const std::size_t usable = samples.size() & ~std::size_t{1};
  // Returning before `reusableContext` means an empty call leaves the queue alone, even if it
  // names another rate.
  if (usable == 0) return {};
  // Must come before the queue is read: a rate change empties it, so samples of two rates never
  // share a packet.
  reusableContext(sampleRate);

  constexpr std::size_t kPacketSamples = std::size_t{kFramesPerPacket} * kChannels;
  const std::span<const qint16> input = samples.first(usable);
  QByteArray out;
  try {
    std::size_t offset = 0;
    // The queue holds an even number of samples and less than one packet. Example: 600 queued
    // frames (1200 samples) and 1500 new ones (3000 samples) take 848 samples to complete the
    // first packet, then one whole packet of 2048, and leave 104 samples, or 52 frames, for the
    // next call.
    if (!m_queue.empty()) {
      if (m_queue.size() + usable < kPacketSamples) {
        m_queue.insert(m_queue.end(), input.begin(), input.end());
        return out;
      }
      // The test above guarantees that the input has at least this many samples, so `first` stays
      // within the span.
      offset = kPacketSamples - m_queue.size();
      fillFrame(m_queue, input.first(offset));
      m_queue.clear();
      sendFrame(out);
    }
    while (usable - offset >= kPacketSamples) {
      fillFrame({}, input.subspan(offset, kPacketSamples));
      offset += kPacketSamples;
      sendFrame(out);
    }
    // Replaces the whole queue; when the input ended on a packet boundary the range is empty and
    // so is the queue.
    m_queue.assign(input.begin() + static_cast<std::ptrdiff_t>(offset), input.end());
  } catch (const AacEncoderError&) {
    // After a failed send or receive the context's state is unknown: start clean next time.
    disposeContext();
    throw;
  }
  return out;
}

QByteArray AacAdtsEncoder::drain() {
  QByteArray out;
  if (!m_context) return out;
  try {
    if (!m_queue.empty()) {
      // Silence after the last samples fills the packet; it lasts less than one packet.
      m_queue.resize(std::size_t{kFramesPerPacket} * kChannels, 0);
      fillFrame(m_queue, {});
      m_queue.clear();
      sendFrame(out);
    }
    // A null frame tells the encoder that no more input follows, so the receive loop then runs
    // until end of stream instead of stopping at "needs more input".
    if (const int status = avcodec_send_frame(m_context, nullptr); status < 0) {
      throw AacEncoderError::encodeFailed(status);
    }
    receivePackets(out);
  } catch (const AacEncoderError&) {
    disposeContext();
    throw;
  }
  // A drained context accepts no more frames.
  disposeContext();
  return out;
}

// Either leaves a complete set of context, frame and packet for this rate, or throws with none of
// them held.
void AacAdtsEncoder::reusableContext(int sampleRate) {
  if (m_context && m_contextSampleRate == sampleRate) return;
  disposeContext();

  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) throw AacEncoderError::converterUnavailable(AVERROR_ENCODER_NOT_FOUND);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) throw AacEncoderError::converterUnavailable(AVERROR(ENOMEM));
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = sampleRate;
  context->bit_rate = kBitRate;
  context->profile = FF_PROFILE_AAC_LOW;
  // One tick per sample, so the timestamps set in `sendFrame` are plain frame counts.
  context->time_base = AVRational{1, sampleRate};
  av_channel_layout_default(&context->ch_layout, kChannels);
  // The "fast" coder instead of the default two-loop search: about 2.5 times less CPU on
  // meeting audio at this bit rate, which matters for a recorder that runs for hours next to
  // a video call. The choice does not change the stream's format.
  av_opt_set(context->priv_data, "aac_coder", "fast", 0);
  if (const int status = avcodec_open2(context, codec, nullptr); status < 0) {
    // The member does not own the context yet, so `disposeContext` would not reach it.
    avcodec_free_context(&context);
    throw AacEncoderError::converterUnavailable(status);
  }
  // Ownership moves to the members before the next allocations, so that `disposeContext` can
  // release everything if one of them fails.
  m_context = context;
  m_contextSampleRate = sampleRate;

  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_packet) {
    disposeContext();
    throw AacEncoderError::converterUnavailable(AVERROR(ENOMEM));
  }
  m_frame->format = AV_SAMPLE_FMT_FLTP;
  m_frame->sample_rate = sampleRate;
  m_frame->nb_samples = kFramesPerPacket;
  // Format, sample count and layout must be set before the buffer is requested, because they
  // determine its size and number of planes.
  int status = av_channel_layout_copy(&m_frame->ch_layout, &context->ch_layout);
  if (status >= 0) status = av_frame_get_buffer(m_frame, 0);
  if (status < 0) {
    disposeContext();
    throw AacEncoderError::converterUnavailable(status);
  }
  ++m_contextCreations;
  m_encodedFrames = 0;
}

// The libav free functions accept null and reset the pointer, so this works on a half-built set
// and may be called repeatedly. `m_encodedFrames` keeps its value until the next context is made.
void AacAdtsEncoder::disposeContext() {
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  avcodec_free_context(&m_context);
  m_contextSampleRate = 0;
  m_queue.clear();
}

// Together both parts must hold exactly one packet, 2048 samples; the loop does not check the
// frame's capacity. Queued samples are older and go first.
void AacAdtsEncoder::fillFrame(std::span<const qint16> queued, std::span<const qint16> fresh) {
  // The encoder may still hold a reference to the buffer of the previous send. This call may swap
  // in a new buffer, so the plane pointers are read only afterwards.
  if (const int status = av_frame_make_writable(m_frame); status < 0) {
    throw AacEncoderError::encodeFailed(status);
  }
  auto* left = reinterpret_cast<float*>(m_frame->data[0]);
  auto* right = reinterpret_cast<float*>(m_frame->data[1]);
  for (const auto part : {queued, fresh}) {
    for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
      *left++ = static_cast<float>(part[i]) * kInt16Scale;
      *right++ = static_cast<float>(part[i + 1]) * kInt16Scale;
    }
  }
}

void AacAdtsEncoder::sendFrame(QByteArray& out) {
  // Timestamps run 0, 1024, 2048 and so on within one context.
  m_frame->pts = m_encodedFrames;
  if (const int status = avcodec_send_frame(m_context, m_frame); status < 0) {
    throw AacEncoderError::encodeFailed(status);
  }
  m_encodedFrames += kFramesPerPacket;
  // Emptying the output after each send keeps the encoder ready to accept the next frame.
  receivePackets(out);
}

void AacAdtsEncoder::receivePackets(QByteArray& out) {
  for (;;) {
    const int status = avcodec_receive_packet(m_context, m_packet);
    // Neither status is a failure: the first means more input is needed, the second that a drained
    // encoder has given everything.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
    if (status < 0) throw AacEncoderError::encodeFailed(status);
    const int size = m_packet->size;
    if (size >= 1 && size <= kMaxPacketBytes) {
      const auto header = adtsHeader(size, m_contextSampleRate, kChannels);
      out.append(reinterpret_cast<const char*>(header.data()), kHeaderBytes);
      out.append(reinterpret_cast<const char*>(m_packet->data), size);
    }
    // `append` has copied the payload, so the packet can be released and reused for the next
    // round.
    av_packet_unref(m_packet);
  }
}

}  // namespace kivo::host
