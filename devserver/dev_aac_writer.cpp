// Spoken summaries as M4A: libavcodec's own AAC-LC encoder muxed by libavformat into MP4.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "dev_speech.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace kivo::devserver {
namespace {

constexpr std::int64_t kBitRate = 64000;

// avformat_free_context does not close the file, so an open pb is closed first. After the normal
// path has closed it, pb is null and only the context is freed.
struct OutputCloser {
  void operator()(AVFormatContext* ctx) const {
    if (ctx->pb) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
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

std::string avError(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

void check(int rc, const char* what) {
  if (rc < 0) throw SpeechError(std::string("AAC/M4A: ") + what + " (" + avError(rc) + ")");
}

// Sends one frame (none: flush) and writes every packet the encoder has ready.
void encode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame,
            AVPacket* packet) {
  check(avcodec_send_frame(codec, frame), "encoding failed");
  while (true) {
    const int rc = avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder wants another frame first; EOF comes once a flush has emptied it.
    // Neither is a failure, so both must be caught before check, which would throw on them.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    check(rc, "encoding failed");
    // The encoder counts in samples, but the muxer may have picked another unit for the stream
    // while writing the header.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // This call takes over the packet's data and leaves the packet blank, so the loop can reuse it
    // without an unref.
    check(av_interleaved_write_frame(format, packet), "writing failed");
  }
}

}  // namespace

void writeAacM4a(const SpokenPcm& pcm, const std::filesystem::path& path) {
  if (pcm.samples.empty() || pcm.sampleRate <= 0) throw SpeechError("AAC/M4A: no audio");
  // Created private before libavformat opens it (which keeps the mode).
  {
    // O_EXCL makes this fail when the path already exists, so the caller must name a new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw SpeechError("AAC/M4A: cannot create the output file");
    ::close(fd);
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
  if (!encoder) throw SpeechError("AAC/M4A: libavcodec has no aac encoder");

  AVFormatContext* rawFormat = nullptr;
  check(avformat_alloc_output_context2(&rawFormat, nullptr, "mp4", path.c_str()), "no MP4 muxer");
  std::unique_ptr<AVFormatContext, OutputCloser> format(rawFormat);
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  if (!stream) throw SpeechError("AAC/M4A: out of memory");

  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(encoder));
  if (!codec) throw SpeechError("AAC/M4A: out of memory");
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = pcm.sampleRate;
  av_channel_layout_default(&codec->ch_layout, 1);
  codec->bit_rate = kBitRate;
  codec->profile = FF_PROFILE_AAC_LOW;
  codec->time_base = AVRational{1, pcm.sampleRate};
  // MP4 keeps the AAC setup in its header rather than in the packets. The flag has to be set
  // before avcodec_open2, and the parameters copied after it, for that setup to reach the stream.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(codec.get(), encoder, nullptr), "the encoder refused the audio");
  check(avcodec_parameters_from_context(stream->codecpar, codec.get()), "stream parameters");
  stream->time_base = codec->time_base;

  check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot open the output file");
  check(avformat_write_header(format.get(), nullptr), "cannot write the MP4 header");

  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!frame || !packet) throw SpeechError("AAC/M4A: out of memory");
  const std::size_t frameSize =
      codec->frame_size > 0 ? static_cast<std::size_t>(codec->frame_size) : 1024;
  for (std::size_t at = 0; at < pcm.samples.size(); at += frameSize) {
    const std::size_t count = std::min(frameSize, pcm.samples.size() - at);
    // Drops the last round's buffer and resets the fields, so they are all set again;
    // av_frame_get_buffer sizes the new buffer from them.
    av_frame_unref(frame.get());
    frame->nb_samples = static_cast<int>(count);
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "channel layout");
    check(av_frame_get_buffer(frame.get(), 0), "out of memory");
    auto* samples = reinterpret_cast<float*>(frame->data[0]);
    for (std::size_t i = 0; i < count; ++i) {
      // Maps 16-bit samples to the range from -1.0 up to just under 1.0: -32768 gives -1.0 and
      // 16384 gives 0.5.
      samples[i] = static_cast<float>(pcm.samples[at + i]) / 32768.0F;
    }
    frame->pts = static_cast<std::int64_t>(at);
    encode(codec.get(), format.get(), stream, frame.get(), packet.get());
  }
  // The encoder holds samples back, so without this flush the end of the speech would be lost. The
  // trailer, which completes the MP4 index, must come after the last packet.
  encode(codec.get(), format.get(), stream, nullptr, packet.get());
  check(av_write_trailer(format.get()), "cannot finish the MP4 file");
  // Closed here so that a failed close is reported; OutputCloser ignores the result.
  check(avio_closep(&format->pb), "cannot close the output file");
}

}  // namespace kivo::devserver
