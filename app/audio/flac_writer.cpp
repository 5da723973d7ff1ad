#include "app/audio/flac_writer.h"

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/audio/committed.h"
#include "app/audio/pcm.h"
#include "base/files.h"

namespace fretverra {

namespace {

constexpr unsigned BLOCK = 4096;
constexpr std::size_t STREAMINFO_LENGTH = 34;

// The stream as the encoder writes it, with seeking so that it can fill STREAMINFO at the end.
struct Sink {
  std::string bytes;
  std::size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t n, uint32_t, uint32_t, void* data) {
  auto& s = *static_cast<Sink*>(data);
  if (s.pos + n > s.bytes.size()) s.bytes.resize(s.pos + n);
  std::memcpy(s.bytes.data() + s.pos, buffer, n);
  s.pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* data) {
  auto& s = *static_cast<Sink*>(data);
  if (to > s.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s.pos = static_cast<std::size_t>(to);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* data) {
  *at = static_cast<const Sink*>(data)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderFree {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

verra::Error failed(const std::string& why) { return verra::err("FLAC encoding failed: " + why); }

std::string state_text(const FLAC__StreamEncoder* e) {
  return FLAC__stream_encoder_get_resolved_state_string(e);
}

// Keeps STREAMINFO as the only metadata block (the encoder adds a comment block of its own),
// marks it last, and states the fixed block size as both minimum and maximum (the format
// leaves the last, shorter block out of the minimum).
verra::Result<std::string> streaminfo_only(const std::string& in) {
  if (in.size() < 8 + STREAMINFO_LENGTH || in.compare(0, 4, "fLaC") != 0 ||
      (static_cast<unsigned char>(in[4]) & 0x7f) != 0)
    return failed("the encoder wrote no stream information");
  std::size_t at = 4;
  for (;;) {
    if (at + 4 > in.size()) return failed("the encoder's metadata ends early");
    const auto head = static_cast<unsigned char>(in[at]);
    const std::size_t len = (std::size_t(static_cast<unsigned char>(in[at + 1])) << 16) |
                            (std::size_t(static_cast<unsigned char>(in[at + 2])) << 8) |
                            std::size_t(static_cast<unsigned char>(in[at + 3]));
    at += 4 + len;
    if (at > in.size()) return failed("the encoder's metadata ends early");
    if (head & 0x80) break;
  }
  std::string out;
  out.reserve(8 + STREAMINFO_LENGTH + (in.size() - at));
  out.append(in, 0, 8 + STREAMINFO_LENGTH);
  out[4] = static_cast<char>(0x80);
  out[8] = out[10];
  out[9] = out[11];
  out.append(in, at, std::string::npos);
  return out;
}

// The encoder's stream written to the file as it comes. The metadata is held until it is
// complete (or the file is open), then STREAMINFO alone goes first, marked last and with the
// minimum block size made the maximum, as streaminfo_only makes it; the frames follow straight
// to the file, moved back over the metadata left out. STREAMINFO's update at the end lands in
// place.
struct FileSink {
  int fd = -1;       // the open temporary file, or -1 while not yet open
  std::string head;  // the stream while it is held
  bool streaming = false;
  std::size_t meta_end = 0;        // the encoder's offset of the first frame
  std::string info;                // the encoder's first 8 + 34 bytes as they stand
  std::uint64_t pos = 0, end = 0;  // the encoder's position and length
  std::error_code ec;              // the first file error

  bool put(std::uint64_t at, const char* p, std::size_t n) {
    while (n > 0 && !ec) {
      const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
      if (w < 0) {
        if (errno != EINTR) ec = std::error_code(errno, std::generic_category());
        continue;
      }
      p += w;
      at += static_cast<std::uint64_t>(w);
      n -= static_cast<std::size_t>(w);
    }
    return !ec;
  }
  // STREAMINFO as it stands, with the fixes of streaminfo_only.
  bool put_info() {
    std::string fixed = info;
    fixed[4] = static_cast<char>(0x80);
    fixed[8] = fixed[10];
    fixed[9] = fixed[11];
    return put(0, fixed.data(), fixed.size());
  }
  // Starts streaming once the file is open and the held metadata is complete.
  bool try_stream() {
    if (streaming || fd < 0) return true;
    if (head.size() < 8 + STREAMINFO_LENGTH || head.compare(0, 4, "fLaC") != 0 ||
        (static_cast<unsigned char>(head[4]) & 0x7f) != 0)
      return true;
    std::size_t at = 4;
    for (;;) {
      if (at + 4 > head.size()) return true;
      const auto h = static_cast<unsigned char>(head[at]);
      const std::size_t len = (std::size_t(static_cast<unsigned char>(head[at + 1])) << 16) |
                              (std::size_t(static_cast<unsigned char>(head[at + 2])) << 8) |
                              std::size_t(static_cast<unsigned char>(head[at + 3]));
      at += 4 + len;
      if (at > head.size()) return true;
      if (h & 0x80) break;
    }
    meta_end = at;
    info = head.substr(0, 8 + STREAMINFO_LENGTH);
    streaming = true;
    const bool ok = put_info() && put(info.size(), head.data() + meta_end, head.size() - meta_end);
    head = {};
    return ok;
  }
  bool write(const char* p, std::size_t n) {
    if (!streaming) {
      if (pos + n > head.size()) head.resize(pos + n);
      std::memcpy(head.data() + pos, p, n);
      pos += n;
      end = std::max(end, pos);
      return try_stream();
    }
    const std::uint64_t from = pos;
    pos += n;
    end = std::max(end, pos);
    bool ok = true;
    // Into STREAMINFO: kept, then written whole with its fixes.
    if (from < info.size()) {
      const std::size_t m =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, info.size() - from));
      std::memcpy(info.data() + from, p, m);
      ok = put_info();
    }
    // Past the metadata: moved back over what was left out.
    if (pos > meta_end) {
      const std::uint64_t start = std::max<std::uint64_t>(from, meta_end);
      ok = ok && put(start - (meta_end - info.size()), p + (start - from),
                     static_cast<std::size_t>(pos - start));
    }
    return ok;
  }
};

FLAC__StreamEncoderWriteStatus on_file_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                             size_t n, uint32_t, uint32_t, void* data) {
  auto& s = *static_cast<FileSink*>(data);
  return s.write(reinterpret_cast<const char*>(buffer), n)
             ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus on_file_seek(const FLAC__StreamEncoder*, FLAC__uint64 to,
                                           void* data) {
  auto& s = *static_cast<FileSink*>(data);
  if (to > s.end) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s.pos = to;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_file_tell(const FLAC__StreamEncoder*, FLAC__uint64* at,
                                           void* data) {
  *at = static_cast<const FileSink*>(data)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// A configured encoder for `n` frames, or the sentence of its failure.
verra::Result<std::unique_ptr<FLAC__StreamEncoder, EncoderFree>> make_encoder(std::uint32_t rate,
                                                                              int bits,
                                                                              std::size_t n) {
  if (bits != 16 && bits != 24) return failed("the bit depth must be 16 or 24");
  if (rate > FLAC_MAX_RATE)
    return failed("the sample rate " + std::to_string(rate) + " Hz is above 96000 Hz");
  std::unique_ptr<FLAC__StreamEncoder, EncoderFree> enc(FLAC__stream_encoder_new());
  if (!enc) return failed("out of memory");
  FLAC__StreamEncoder* e = enc.get();
  bool ok = FLAC__stream_encoder_set_channels(e, 2) &&
            FLAC__stream_encoder_set_bits_per_sample(e, static_cast<unsigned>(bits)) &&
            FLAC__stream_encoder_set_sample_rate(e, rate) &&
            FLAC__stream_encoder_set_blocksize(e, BLOCK) &&
            FLAC__stream_encoder_set_total_samples_estimate(e, n);
  if (!ok) return failed(state_text(e));
  return enc;
}

verra::Status init_failed(FLAC__StreamEncoder* e, FLAC__StreamEncoderInitStatus init) {
  if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return failed(state_text(e));
  return failed(FLAC__StreamEncoderInitStatusString[init]);
}

// Every frame through the encoder, then its end; the encoder's state on a failure.
verra::Status encode_frames(FLAC__StreamEncoder* e, std::span<const float> left,
                            std::span<const float> right, std::size_t n, int bits) {
  std::vector<FLAC__int32> chunk(2 * BLOCK);
  for (std::size_t at = 0; at < n; at += BLOCK) {
    const std::size_t m = std::min<std::size_t>(BLOCK, n - at);
    for (std::size_t i = 0; i < m; ++i) {
      chunk[2 * i] = pcm_int(left[at + i], bits);
      chunk[2 * i + 1] = pcm_int(right[at + i], bits);
    }
    if (!FLAC__stream_encoder_process_interleaved(e, chunk.data(), static_cast<unsigned>(m))) {
      const std::string why = state_text(e);
      FLAC__stream_encoder_finish(e);
      return failed(why);
    }
  }
  if (!FLAC__stream_encoder_finish(e)) return failed(state_text(e));
  return {};
}

}  // namespace

verra::Result<std::string> encode_flac(std::span<const float> left, std::span<const float> right,
                                       std::uint32_t rate, int bits) {
  const std::size_t n = std::min(left.size(), right.size());
  auto enc = make_encoder(rate, bits, n);
  if (!enc) return verra::err(enc.error());
  FLAC__StreamEncoder* e = enc->get();
  Sink sink;
  const FLAC__StreamEncoderInitStatus init = FLAC__stream_encoder_init_stream(
      e, on_write, on_seek, on_tell, /*metadata_callback=*/nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return verra::err(init_failed(e, init).error());
  if (verra::Status s = encode_frames(e, left, right, n, bits); !s) return verra::err(s.error());
  return streaminfo_only(sink.bytes);
}

verra::Status write_flac(verra::AtomicOutput& out, std::span<const float> left,
                         std::span<const float> right, std::uint32_t rate, int bits) {
  const std::size_t n = std::min(left.size(), right.size());
  FileSink sink;  // outlives the encoder, whose deletion may still write
  auto enc = make_encoder(rate, bits, n);
  if (!enc) return verra::err(enc.error());
  FLAC__StreamEncoder* e = enc->get();
  const FLAC__StreamEncoderInitStatus init = FLAC__stream_encoder_init_stream(
      e, on_file_write, on_file_seek, on_file_tell, /*metadata_callback=*/nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return init_failed(e, init);
  // Ends the encoder into memory before a failure leaves, never into a closed file.
  const auto abandon = [&](verra::Status why) {
    sink.fd = -1;
    sink.streaming = false;
    FLAC__stream_encoder_finish(e);
    return why;
  };
  if (const std::error_code ec = out.start()) return abandon(verra::err(ec.message()));
  sink.fd = out.fd();
  if (!sink.try_stream()) return abandon(verra::err(sink.ec.message()));
  verra::Status encoded = encode_frames(e, left, right, n, bits);
  if (sink.ec) return verra::err(sink.ec.message());
  if (!encoded) return encoded;
  if (!sink.streaming) {
    // The encoder's metadata never completed: streaminfo_only tells what is wrong.
    verra::Result<std::string> bytes = streaminfo_only(sink.head);
    if (!bytes) return verra::err(bytes.error());
    if (const std::error_code ec = out.write(*bytes)) return verra::err(ec.message());
  }
  return {};
}

verra::Status write_flac(const std::filesystem::path& path, std::span<const float> left,
                         std::span<const float> right, std::uint32_t rate, int bits) {
  return write_committed(path, [&](verra::AtomicOutput& out) {
    return write_flac(out, left, right, rate, bits);
  });
}

verra::Status write_flac(const std::filesystem::path& path,
                         const fretverra_core::render::Rendered& audio, int bits) {
  return write_flac(path, audio.left, audio.right, audio.rate, bits);
}

}  // namespace fretverra
