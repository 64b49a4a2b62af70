#include "dev_audio_decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kivo::devserver {
namespace {

constexpr int kOutputRate = 16000;
constexpr std::size_t kMaxKeptChannels = 2;

struct FormatCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecFreer {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
  void operator()(SwrContext* swr) const { swr_free(&swr); }
};
// A channel layout owns heap memory when its order is custom; uninit releases it.
struct LayoutHolder {
  AVChannelLayout layout{};
  LayoutHolder() = default;
  LayoutHolder(const LayoutHolder&) = delete;
  LayoutHolder& operator=(const LayoutHolder&) = delete;
  ~LayoutHolder() { av_channel_layout_uninit(&layout); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

std::string avError(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

std::string describeLimit(std::size_t samples) {
  const std::size_t seconds = samples / kOutputRate;
  if (seconds >= 3600 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + "-hour limit";
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + "-minute limit";
  return std::to_string(seconds) + "-second limit";
}

// Decoding may legitimately come up a little short of the container's stated length (encoder
// priming, the last partial frame); falling short by more than this means the file was cut.
constexpr double kTruncationShare = 0.98;
constexpr double kTruncationSlackSeconds = 0.25;

double declaredSeconds(const AVFormatContext& format, const AVStream& stream) {
  // Raw ADTS and MP3 carry no length; libavformat guesses one from the first packets' bit
  // rate, which is far off for a recording that starts in silence. A guess declares nothing.
  if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0.0;
  if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  }
  if (format.duration > 0) return static_cast<double>(format.duration) / AV_TIME_BASE;
  return 0.0;
}

std::string formatSeconds(double seconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f s", seconds);
  return text.data();
}

// Decodes one stream into DecodedAudio, resampling each frame as it arrives, and enforces the
// length cap.
class StreamDecoder final {
public:
  // expectedSamples: the length the container declares, if any, so the channels are sized
  // once instead of being copied over and over while an hour of audio grows them.
  StreamDecoder(AVCodecContext* codec, std::size_t maxSamples, std::size_t expectedSamples)
      : codec_(codec),
        maxSamples_(maxSamples),
        expectedSamples_(std::min(expectedSamples, maxSamples)),
        frame_(av_frame_alloc()) {
    if (!frame_) throw DecodeError("out of memory while preparing the audio decoder");
  }

  // Feeds one packet (nullptr flushes). Returns false when the decoder rejected the packet as
  // corrupt; other failures throw.
  bool feed(const AVPacket* packet) {
    const int sent = avcodec_send_packet(codec_, packet);
    if (sent == AVERROR_INVALIDDATA) return false;
    if (sent < 0 && sent != AVERROR_EOF) {
      throw DecodeError("the audio could not be decoded: " + avError(sent));
    }
    for (;;) {
      const int received = avcodec_receive_frame(codec_, frame_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received == AVERROR_INVALIDDATA) return false;
      if (received < 0) throw DecodeError("the audio could not be decoded: " + avError(received));
      ++decodedFrames_;
      convert(frame_.get());
      av_frame_unref(frame_.get());
    }
    if (!packet) drainResampler();
    return true;
  }

  [[nodiscard]] std::int64_t decodedFrames() const { return decodedFrames_; }
  [[nodiscard]] DecodedAudio take() { return std::move(audio_); }

private:
  void configureFor(const AVFrame* frame) {
    LayoutHolder layout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
      const int count = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                         : codec_->ch_layout.nb_channels;
      if (count <= 0) throw DecodeError("the audio stream has no channels");
      av_channel_layout_default(&layout.layout, count);
    } else if (av_channel_layout_copy(&layout.layout, &frame->ch_layout) < 0) {
      throw DecodeError("out of memory while preparing the resampler");
    }
    if (resampler_ && frame->sample_rate == inRate_ && frame->format == inFormat_ &&
        av_channel_layout_compare(&layout.layout, &inLayout_.layout) == 0) {
      return;
    }
    // The stream changed shape mid-way (rare, but legal in some containers): keep what the
    // old resampler still holds, then start a new one for the new shape.
    drainResampler();
    if (frame->sample_rate <= 0) throw DecodeError("the audio stream has no sample rate");
    SwrContext* raw = nullptr;
    // Output keeps every input channel (planar), so picking "the first two" is just taking
    // the first two planes instead of letting a downmix blend them.
    if (swr_alloc_set_opts2(&raw, &layout.layout, AV_SAMPLE_FMT_S16P, kOutputRate, &layout.layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                            nullptr) < 0 ||
        !raw) {
      swr_free(&raw);
      throw DecodeError("the audio format is not supported by the resampler");
    }
    ResamplerPtr resampler(raw);
    if (const int rc = swr_init(resampler.get()); rc < 0) {
      throw DecodeError("the audio format is not supported by the resampler: " + avError(rc));
    }
    resampler_ = std::move(resampler);
    av_channel_layout_uninit(&inLayout_.layout);
    if (av_channel_layout_copy(&inLayout_.layout, &layout.layout) < 0) {
      throw DecodeError("out of memory while preparing the resampler");
    }
    inRate_ = frame->sample_rate;
    inFormat_ = frame->format;
    channelCount_ = static_cast<std::size_t>(layout.layout.nb_channels);
    if (audio_.channels.empty()) {
      audio_.channels.resize(std::min(channelCount_, kMaxKeptChannels));
      // Only address space until written: a file that declares more than it holds costs
      // nothing, and one that holds more grows the usual way.
      for (auto& channel : audio_.channels) channel.reserve(expectedSamples_);
    }
  }

  void convert(const AVFrame* frame) {
    configureFor(frame);
    run(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  void drainResampler() {
    if (resampler_) run(nullptr, 0);
  }

  void run(const std::uint8_t** input, int inputSamples) {
    for (;;) {
      const int capacity = swr_get_out_samples(resampler_.get(), inputSamples);
      if (capacity < 0) throw DecodeError("the audio could not be resampled");
      if (capacity == 0) return;
      planes_.resize(channelCount_);
      pointers_.resize(channelCount_);
      for (std::size_t c = 0; c < channelCount_; ++c) {
        planes_[c].resize(static_cast<std::size_t>(capacity));
        pointers_[c] = reinterpret_cast<std::uint8_t*>(planes_[c].data());
      }
      const int produced =
          swr_convert(resampler_.get(), pointers_.data(), capacity, input, inputSamples);
      if (produced < 0) throw DecodeError("the audio could not be resampled: " + avError(produced));
      append(static_cast<std::size_t>(produced));
      // Input is consumed in one call; only a flush may need more rounds to empty the buffer.
      if (input || produced == 0) return;
    }
  }

  void append(std::size_t produced) {
    if (produced == 0) return;
    const std::size_t kept = std::min(audio_.channels.size(), channelCount_);
    const std::size_t before = audio_.channels.empty() ? 0 : audio_.channels[0].size();
    if (before + produced > maxSamples_) {
      throw DecodeError("the recording is longer than the " + describeLimit(maxSamples_) +
                        " this server accepts");
    }
    for (std::size_t c = 0; c < audio_.channels.size(); ++c) {
      auto& out = audio_.channels[c];
      // A channel the stream dropped after a layout change (stereo turning mono) goes on as
      // silence, so both channels keep one shared timeline.
      if (c < kept) {
        out.insert(out.end(), planes_[c].begin(),
                   planes_[c].begin() + static_cast<std::ptrdiff_t>(produced));
      } else {
        out.resize(before + produced, 0);
      }
    }
  }

  AVCodecContext* codec_;
  std::size_t maxSamples_;
  std::size_t expectedSamples_;
  FramePtr frame_;
  ResamplerPtr resampler_;
  LayoutHolder inLayout_;
  int inRate_ = 0;
  int inFormat_ = -1;
  std::size_t channelCount_ = 0;
  std::vector<std::vector<std::int16_t>> planes_;
  std::vector<std::uint8_t*> pointers_;
  std::int64_t decodedFrames_ = 0;
  DecodedAudio audio_;
};

}  // namespace

DecodedAudio decodeAudioFile(const std::string& path, std::chrono::seconds maxDuration) {
  AVFormatContext* rawFormat = nullptr;
  if (const int rc = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr); rc < 0) {
    throw DecodeError("the file is not a readable audio file (" + avError(rc) + ")");
  }
  FormatPtr format(rawFormat);
  if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
    throw DecodeError("the file's streams could not be read (" + avError(rc) + ")");
  }
  const AVCodec* codecInfo = nullptr;
  const int streamIndex =
      av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codecInfo, 0);
  if (streamIndex == AVERROR_STREAM_NOT_FOUND) throw DecodeError("the file has no audio stream");
  if (streamIndex < 0 || !codecInfo) {
    throw DecodeError("the file's audio codec is not supported");
  }
  const AVStream* stream = format->streams[streamIndex];
  CodecPtr codec(avcodec_alloc_context3(codecInfo));
  if (!codec) throw DecodeError("out of memory while preparing the audio decoder");
  if (const int rc = avcodec_parameters_to_context(codec.get(), stream->codecpar); rc < 0) {
    throw DecodeError("the audio stream's parameters are invalid (" + avError(rc) + ")");
  }
  if (const int rc = avcodec_open2(codec.get(), codecInfo, nullptr); rc < 0) {
    throw DecodeError("the audio decoder could not be started (" + avError(rc) + ")");
  }

  const auto maxSeconds = static_cast<std::size_t>(std::max<std::int64_t>(0, maxDuration.count()));
  // A little over the declared length: priming and the last partial frame.
  const double declaredForSize = declaredSeconds(*format, *stream);
  const auto expectedSamples =
      declaredForSize > 0.0 && declaredForSize <= static_cast<double>(maxSeconds)
          ? static_cast<std::size_t>((declaredForSize + 1.0) * kOutputRate)
          : std::size_t{0};
  StreamDecoder decoder(codec.get(), maxSeconds * kOutputRate, expectedSamples);
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw DecodeError("out of memory while reading the file");
  std::int64_t goodPackets = 0;
  std::int64_t badPackets = 0;
  for (;;) {
    const int rc = av_read_frame(format.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) throw DecodeError("the file could not be read to the end (" + avError(rc) + ")");
    if (packet->stream_index == streamIndex) {
      (decoder.feed(packet.get()) ? goodPackets : badPackets) += 1;
    }
    av_packet_unref(packet.get());
  }
  if (!decoder.feed(nullptr)) ++badPackets;

  // A stray corrupt packet in a real recording is tolerated; a stream that is mostly corrupt
  // is noise that happened to look like a media file, not a recording.
  if (decoder.decodedFrames() == 0) throw DecodeError("the file contains no decodable audio");
  if (badPackets > goodPackets) throw DecodeError("the audio stream is mostly corrupt");
  DecodedAudio audio = decoder.take();
  if (audio.channels.empty() || audio.channels[0].empty()) {
    throw DecodeError("the file contains no decodable audio");
  }
  // A cut-off upload whose index survived (an MP4 with its index up front) reads as a clean
  // end of file halfway through; only the length its container promised reveals the loss.
  const double declared = declaredSeconds(*format, *stream);
  const double decoded = static_cast<double>(audio.channels[0].size()) / kOutputRate;
  if (declared > 0.0 && decoded < declared * kTruncationShare - kTruncationSlackSeconds) {
    throw DecodeError("the file is truncated: it declares " + formatSeconds(declared) +
                      " of audio but only " + formatSeconds(decoded) + " could be read");
  }
  return audio;
}

}  // namespace kivo::devserver
