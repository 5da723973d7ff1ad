// The encoder layer over FFmpeg: libx264 takes our NV12 pictures, the native AAC encoder the
// sound in frames of 1024, and the MP4 muxer writes through our own descriptor with the index at
// the end and no edit lists (the job moves the index to the front).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/video/mf/writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace fretverra::video::mf {
namespace {

constexpr int RATE = 48000;
constexpr int FPS = 30;
constexpr int64_t TICKS = 10'000'000;  // 100-nanosecond units a second
// The x264 preset, chosen by the speed a three-minute song needs (see bench/video_bench.cpp).
constexpr const char* PRESET = "veryfast";

verra::Error failed(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return verra::err(std::string(what) + ": " + text);
}

// The muxer's write callback: loops until all `size` bytes are on the descriptor, retrying on
// EINTR, and returns `size`; a failed write returns its errno as an AVERROR.
int write_packet(void* opaque, uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

// The muxer's seek callback. AVSEEK_SIZE asks for the file's length, found by seeking to the end
// and then back to where the descriptor was.
int64_t seek(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end < 0 ? AVERROR(errno) : end;
  }
  // AVSEEK_FORCE is a flag bit, not a whence value, so it is masked off before lseek.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

class FfmpegWriter final : public Writer {
 public:
  // The free calls each take null, so the writer can be destroyed after start failed at any step.
  ~FfmpegWriter() override {
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    av_packet_free(&packet_);
    if (out_ != nullptr) {
      if (out_->pb != nullptr) {
        // The format context never frees pb, so the writer frees it and its current buffer itself.
        av_freep(&out_->pb->buffer);
        avio_context_free(&out_->pb);
      }
      avformat_free_context(out_);
    }
  }

  // Must succeed before any sample: sets up the MP4 muxer over fd, the H.264 stream 0 and the AAC
  // stream 1 (the order send's index relies on), the reused frames and packet, then writes the
  // header.
  verra::Status start(int fd, uint32_t width, uint32_t height) {
    fd_ = fd;
    width_ = width;
    height_ = height;
    int e = avformat_alloc_output_context2(&out_, nullptr, "mp4", nullptr);
    if (e < 0 || out_ == nullptr) return failed("the writer's settings", e < 0 ? e : AVERROR(ENOMEM));
    auto* buffer = static_cast<uint8_t*>(av_malloc(1 << 16));
    if (buffer == nullptr) return failed("the video file could not be made", AVERROR(ENOMEM));
    // The I/O context keeps the address of fd_, so the writer must stay where it is while open; 1
    // << 16 gives a 64 KiB buffer.
    out_->pb = avio_alloc_context(buffer, 1 << 16, 1, &fd_, nullptr, write_packet, seek);
    if (out_->pb == nullptr) {
      av_free(buffer);
      return failed("the video file could not be made", AVERROR(ENOMEM));
    }
    // Marks the I/O as the caller's, so the muxer neither opens nor closes a file.
    out_->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) return failed("the picture's encoder", AVERROR_ENCODER_NOT_FOUND);
    video_ = avcodec_alloc_context3(h264);
    if (video_ == nullptr) return failed("the picture's encoder", AVERROR(ENOMEM));
    video_->width = static_cast<int>(width);
    video_->height = static_cast<int>(height);
    video_->time_base = AVRational{1, FPS};
    video_->framerate = AVRational{FPS, 1};
    video_->sample_aspect_ratio = AVRational{1, 1};
    video_->pix_fmt = AV_PIX_FMT_NV12;
    video_->bit_rate = 8'000'000;
    // A key picture every 60 pictures, that is every two seconds at 30 a second.
    video_->gop_size = 2 * FPS;
    // With no B pictures, packets leave the encoder in display order.
    video_->max_b_frames = 0;
    video_->profile = FF_PROFILE_H264_HIGH;
    video_->field_order = AV_FIELD_PROGRESSIVE;
    video_->colorspace = AVCOL_SPC_BT709;
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
    // MP4 keeps the codec setup in its header, so the encoder is told to put it in extradata
    // rather than in the stream.
    if ((out_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "preset", PRESET, 0);
    av_dict_set(&settings, "profile", "high", 0);
    e = avcodec_open2(video_, h264, &settings);
    av_dict_free(&settings);
    if (e < 0) return failed("the picture's encoder takes no such pictures", e);
    AVStream* vs = avformat_new_stream(out_, nullptr);
    if (vs == nullptr) return failed("the picture's format", AVERROR(ENOMEM));
    vs->time_base = video_->time_base;
    vs->avg_frame_rate = video_->framerate;
    vs->sample_aspect_ratio = video_->sample_aspect_ratio;
    if ((e = avcodec_parameters_from_context(vs->codecpar, video_)) < 0) {
      return failed("the picture's format", e);
    }

    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (aac == nullptr) return failed("the sound's encoder", AVERROR_ENCODER_NOT_FOUND);
    audio_ = avcodec_alloc_context3(aac);
    if (audio_ == nullptr) return failed("the sound's encoder", AVERROR(ENOMEM));
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = RATE;
    av_channel_layout_default(&audio_->ch_layout, 2);
    audio_->bit_rate = 192'000;
    audio_->time_base = AVRational{1, RATE};
    if ((out_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((e = avcodec_open2(audio_, aac, nullptr)) < 0) {
      return failed("the sound's encoder takes no such sound", e);
    }
    AVStream* as = avformat_new_stream(out_, nullptr);
    if (as == nullptr) return failed("the sound's format", AVERROR(ENOMEM));
    as->time_base = audio_->time_base;
    if ((e = avcodec_parameters_from_context(as->codecpar, audio_)) < 0) {
      return failed("the sound's format", e);
    }
    // The AAC encoder takes exactly frame_size samples a frame; 1024 is used when it reports none.
    chunk_ = audio_->frame_size > 0 ? audio_->frame_size : 1024;

    picture_ = av_frame_alloc();
    sound_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (picture_ == nullptr || sound_ == nullptr || packet_ == nullptr) {
      return failed("memory for the encoder", AVERROR(ENOMEM));
    }
    picture_->format = AV_PIX_FMT_NV12;
    picture_->width = video_->width;
    picture_->height = video_->height;
    // This one picture buffer is reused for every picture.
    if ((e = av_frame_get_buffer(picture_, 0)) < 0) return failed("memory for the encoder", e);

    AVDictionary* mux = nullptr;
    // With edit lists off the index carries no edts box, which index_first would refuse.
    av_dict_set(&mux, "use_editlist", "0", 0);
    e = avformat_write_header(out_, &mux);
    av_dict_free(&mux);
    if (e < 0) return failed("the encoders did not start", e);
    return {};
  }

  verra::Status sample(Stream stream, std::span<const uint8_t> bytes, int64_t time,
                       int64_t /*duration*/) override {
    if (stream == Stream::Pictures) {
      // NV12 is a full-size luma plane, then a half-height plane of interleaved chroma pairs with
      // the same row width: 1920 × 1080 is 2,073,600 + 1,036,800 = 3,110,400 bytes.
      const std::size_t luma = std::size_t(width_) * height_;
      if (bytes.size() != luma + luma / 2) {
        return failed("memory for the encoder", AVERROR(EINVAL));
      }
      // The encoder may still hold a reference to the last picture; making the frame writable
      // gives a fresh buffer instead of changing that one.
      int e = av_frame_make_writable(picture_);
      if (e < 0) return failed("memory for the encoder", e);
      // Rows are copied one by one because the frame's linesize can be wider than the picture.
      for (uint32_t y = 0; y < height_; ++y) {
        std::memcpy(picture_->data[0] + std::ptrdiff_t(y) * picture_->linesize[0],
                    bytes.data() + std::size_t(y) * width_, width_);
      }
      for (uint32_t y = 0; y < height_ / 2; ++y) {
        std::memcpy(picture_->data[1] + std::ptrdiff_t(y) * picture_->linesize[1],
                    bytes.data() + luma + std::size_t(y) * width_, width_);
      }
      // Turns 100-ns ticks into picture numbers, rounded to nearest: time 333,333 gives (9,999,990
      // + 5,000,000) / 10,000,000 = 1.
      picture_->pts = (time * FPS + TICKS / 2) / TICKS;
      return send(video_, picture_, 0);
    }
    // Sound: into the 1024-frame queue, encoded whenever a whole frame is there.
    const std::size_t frames = bytes.size() / 4;
    // Each stereo frame is 4 bytes, left then right; a trailing partial frame is ignored.
    for (std::size_t i = 0; i < frames; ++i) {
      int16_t l = 0;
      int16_t r = 0;
      // memcpy reads the values whatever the span's alignment; dividing by 32768 maps −32768 …
      // 32767 to −1 … just under 1, the planar float the AAC encoder was opened with.
      std::memcpy(&l, bytes.data() + 4 * i, 2);
      std::memcpy(&r, bytes.data() + 4 * i + 2, 2);
      left_.push_back(float(l) / 32768.0f);
      right_.push_back(float(r) / 32768.0f);
    }
    // taken_ counts queued frames already encoded; only whole chunks go out here, the rest waits
    // for more sound or for finish.
    while (left_.size() - taken_ >= std::size_t(chunk_)) {
      if (auto s = encode_sound(chunk_); !s) return s;
    }
    // Encoded frames are dropped from the front only once more than 65,536 have piled up, so the
    // erase is not paid on every chunk.
    if (taken_ > (1u << 16)) {
      left_.erase(left_.begin(), left_.begin() + std::ptrdiff_t(taken_));
      right_.erase(right_.begin(), right_.begin() + std::ptrdiff_t(taken_));
      taken_ = 0;
    }
    return {};
  }

  verra::Status finish() override {
    // The last, shorter chunk is encoded before the encoders are drained.
    if (left_.size() > taken_) {
      if (auto s = encode_sound(int(left_.size() - taken_)); !s) return finishing(s);
    }
    // A null frame drains an encoder, writing all its remaining packets.
    if (auto s = send(video_, nullptr, 0); !s) return finishing(s);
    if (auto s = send(audio_, nullptr, 1); !s) return finishing(s);
    // The trailer writes the index at the end of the file.
    int e = av_write_trailer(out_);
    if (e < 0) return failed("the video could not be finished", e);
    // avio keeps write errors in pb->error instead of returning them, so it is checked after the
    // flush.
    avio_flush(out_->pb);
    if (out_->pb->error < 0) return failed("the video could not be finished", out_->pb->error);
    return {};
  }

 private:
  static verra::Status finishing(const verra::Status& s) {
    return verra::err("the video could not be finished: " + s.error());
  }

  verra::Status encode_sound(int n) {
    // A buffer is sized for n samples on each call; the unref after sending releases it so the
    // next call can allocate again.
    sound_->nb_samples = n;
    sound_->format = AV_SAMPLE_FMT_FLTP;
    sound_->sample_rate = RATE;
    av_channel_layout_default(&sound_->ch_layout, 2);
    int e = av_frame_get_buffer(sound_, 0);
    if (e < 0) return failed("memory for the encoder", e);
    std::memcpy(sound_->data[0], left_.data() + taken_, sizeof(float) * std::size_t(n));
    std::memcpy(sound_->data[1], right_.data() + taken_, sizeof(float) * std::size_t(n));
    // Sound times count samples, matching the 1/48000 time base.
    sound_->pts = sound_pts_;
    sound_pts_ += n;
    taken_ += std::size_t(n);
    auto s = send(audio_, sound_, 1);
    av_frame_unref(sound_);
    return s;
  }

  // Hands a frame (nullptr drains) to an encoder and writes what comes out.
  verra::Status send(AVCodecContext* codec, AVFrame* frame, int index) {
    int e = avcodec_send_frame(codec, frame);
    if (e < 0) return failed("the encoder", e);
    for (;;) {
      // EAGAIN means the encoder wants more input and EOF that a drain is done; both end this call
      // successfully.
      e = avcodec_receive_packet(codec, packet_);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return {};
      if (e < 0) return failed("the encoder failed", e);
      if (index == 1) {
        // The AAC encoder's priming frames come first with negative times; without an edit
        // list the sound's first packet sits at 0.
        packet_->pts += codec->initial_padding;
        packet_->dts += codec->initial_padding;
      }
      // Index 0 is the picture stream and 1 the sound, in the order start created them.
      packet_->stream_index = index;
      // The muxer may change a stream's time base when it writes the header, so times are rescaled
      // from the encoder's.
      av_packet_rescale_ts(packet_, codec->time_base, out_->streams[index]->time_base);
      e = av_interleaved_write_frame(out_, packet_);
      if (e < 0) return failed("the encoder failed", e);
    }
  }

  int fd_ = -1;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  AVFormatContext* out_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVFrame* sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  int chunk_ = 1024;
  std::vector<float> left_, right_;
  std::size_t taken_ = 0;
  // The next sound frame's time, in samples.
  int64_t sound_pts_ = 0;
};

class Ffmpeg final : public Encoders {
 public:
  // The libraries' own notes would land on the tool's standard error.
  Ffmpeg() { av_log_set_level(AV_LOG_QUIET); }
  // True only when both encoders that start opens by name exist.
  bool present() override {
    return avcodec_find_encoder_by_name("libx264") != nullptr &&
           avcodec_find_encoder_by_name("aac") != nullptr;
  }
  verra::Result<std::unique_ptr<Writer>> open(int fd, uint32_t width, uint32_t height,
                                              bool /*hardware*/) override {
    // No VA-API path is built: an attempt with hardware allowed runs on the software encoder,
    // which counts as the hardware attempt having succeeded.
    auto w = std::make_unique<FfmpegWriter>();
    // On failure the half-built writer is destroyed here, freeing whatever start had set up.
    if (auto s = w->start(fd, width, height); !s) return verra::err(s.error());
    return std::unique_ptr<Writer>(std::move(w));
  }
};

}  // namespace

Encoders& ffmpeg() {
  // Made once, on first use; its constructor silences the libraries' logging.
  static Ffmpeg instance;
  return instance;
}

bool encoders_present() { return ffmpeg().present(); }

}  // namespace fretverra::video::mf
