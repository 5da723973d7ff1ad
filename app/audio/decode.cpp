/*
 * Decodes WAV and FLAC audio to interleaved stereo floats at full scale 1.0, and resamples the
 * result. A Source gives the bytes, from memory or from a file read at offsets. decode_from looks
 * at the first bytes and hands them to wav_from or flac_from, which call the PieceSink's start
 * with the rate and frame count, then take with stereo pieces. The whole-file functions collect
 * those pieces in a WholeSink and return a Decoded; decode_pieces streams a file to the caller's
 * sink. Streamed carries the rate and whether the audio ended before its stated length.
 */
#include "app/audio/decode.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/wav_guid.h"
#include "base/files.h"
#include "base/input_file.h"

namespace fretverra_core::audio {

namespace {

// Reads two bytes little-endian from `at`; the caller keeps `at + 1` inside `b`.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) |
         std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// Frames a piece holds at most.
constexpr std::size_t PIECE_FRAMES = 4096;

// The bytes being decoded: a file read in pieces, or bytes in memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Copies [at, at + n), which lies within size(), to `to`.
  virtual verra::Status read(std::uint64_t at, std::size_t n, void* to) const = 0;
};

// Views the bytes without owning them, so they must outlive the decode; read does no bounds check
// and relies on callers staying within size().
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  verra::Status read(std::uint64_t at, std::size_t n, void* to) const override {
    std::memcpy(to, bytes_.data() + at, n);
    return {};
  }

 private:
  std::string_view bytes_;
};

// Borrows an already open file; a failed read gives the system's message.
class FileSource final : public Source {
 public:
  explicit FileSource(const verra::InputFile& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  verra::Status read(std::uint64_t at, std::size_t n, void* to) const override {
    if (const std::error_code ec = file_.read_at(at, n, to)) return verra::err(ec.message());
    return {};
  }

 private:
  const verra::InputFile& file_;
};

// The whole decoded file in memory, sized once from the frames the file states.
class WholeSink final : public PieceSink {
 public:
  // Reserves two samples per stated frame; the rate is not kept here.
  void start(std::uint32_t, std::uint64_t frames) override {
    samples.reserve(static_cast<std::size_t>(2 * frames));
  }
  void take(std::span<const float> stereo) override {
    samples.insert(samples.end(), stereo.begin(), stereo.end());
  }
  std::vector<float> samples;
};

// Moves the samples out, leaving the sink empty.
Decoded whole(WholeSink& sink, const Streamed& got) {
  Decoded d;
  d.samples = std::move(sink.samples);
  d.rate = got.rate;
  d.cut_short = got.cut_short;
  return d;
}

// ---------------------------------------------------------------------------------------------
// WAV

constexpr std::string_view ILL_WAV = "Ill-formed WAVE file: ";

verra::Error ill_wav(const std::string& why) { return verra::err(std::string(ILL_WAV) + why); }

// `bytes` comes from the block align and may be wider than `bits` (24-bit samples in 4 bytes).
struct WavFormat {
  bool is_float = false;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  unsigned bytes = 0;  // per sample
  unsigned bits = 0;   // declared bits per sample
};

// `c` is at most the first 40 bytes of the fmt body: tag at 0, channels at 2, rate at 4, block
// align at 12, bits at 14; the extensible form adds its size at 16, the real tag at 24 and the
// GUID tail from 26.
verra::Result<WavFormat> read_fmt(std::string_view c) {
  if (c.size() < 16) return ill_wav("the format chunk is too short");
  std::uint32_t tag = le16(c, 0);
  WavFormat f;
  f.channels = static_cast<std::uint16_t>(le16(c, 2));
  f.rate = le32(c, 4);
  const std::uint32_t align = le16(c, 12);
  f.bits = le16(c, 14);
  if (tag == 0xFFFE) {
    if (c.size() < 40 || le16(c, 16) < 22)
      return ill_wav("the extensible format chunk is too short");
    if (std::memcmp(c.data() + 26, fretverra::WAV_GUID_TAIL.data(),
                    fretverra::WAV_GUID_TAIL.size()) != 0)
      return verra::err("unsupported WAV sub-format (not PCM or IEEE float)");
    tag = le16(c, 24);
  }
  if (tag != 1 && tag != 3) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
    return verra::err(std::string("unsupported WAV format (format tag ") + hex + ")");
  }
  f.is_float = tag == 3;
  if (f.channels == 0) return ill_wav("no channels");
  if (f.rate == 0) return ill_wav("sample rate 0");
  // The frame must split evenly by channel: align 6 with 2 channels gives 3 bytes per sample.
  if (align == 0 || align % f.channels != 0)
    return ill_wav("block align " + std::to_string(align) + " does not fit " +
                   std::to_string(f.channels) + " channels");
  f.bytes = align / f.channels;
  // 20-bit samples may come in 3 bytes and 24-bit ones in 4; each other width has a single
  // container size.
  const bool known = f.is_float ? (f.bytes == 4 && f.bits == 32) || (f.bytes == 8 && f.bits == 64)
                                : (f.bytes == 1 && f.bits == 8) || (f.bytes == 2 && f.bits == 16) ||
                                      (f.bytes == 3 && (f.bits == 20 || f.bits == 24)) ||
                                      (f.bytes == 4 && (f.bits == 24 || f.bits == 32));
  if (!known)
    return verra::err("unsupported WAV sample form: " + std::to_string(f.bits) + "-bit " +
                      (f.is_float ? "float" : "integer") + " samples in " +
                      std::to_string(f.bytes) + (f.bytes == 1 ? " byte" : " bytes"));
  return f;
}

// One sample at `p`, as a float at full scale 1.0.
float wav_sample(const unsigned char* p, const WavFormat& f) {
  if (f.is_float) {
    if (f.bytes == 4) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return static_cast<float>(v);
  }
  switch (f.bytes) {
    // 8-bit WAV samples are unsigned with 128 as zero: byte 0 reads -1.0, byte 255 reads 127/128.
    case 1: return static_cast<float>(int(p[0]) - 128) * (1.0f / 128.0f);
    case 2:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) * (1.0f / 32768.0f);
    case 3: {
      // 20-bit samples sit in the top bits of their three bytes, so they read as 24-bit ones.
      const std::uint32_t u =
          std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
      // Shifting left 8 and back arithmetically extends the sign: bytes FF FF FF read -1, that is
      // -1/8388608.
      return static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * (1.0f / 8388608.0f);
    }
    default: {
      const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                              std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
      if (f.bits == 24)  // the low three bytes hold the sample
        return static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * (1.0f / 8388608.0f);
      // A full 32-bit sample, scaled by 2^31.
      return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// FLAC

struct FlacRun {
  // State shared by the decoder's callbacks through the client data pointer; source and sink
  // belong to flac_from's caller, and pos is the next byte offset to hand out.
  const Source* source = nullptr;
  PieceSink* sink = nullptr;
  std::uint64_t pos = 0;
  // Bytes 8 to 11 as read when the stated minimum block size is set to the maximum.
  std::optional<std::array<char, 4>> patch;
  bool have_info = false;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  unsigned bits = 0;
  std::uint64_t total = 0;   // frames; 0 when unknown
  std::uint64_t frames = 0;  // frames taken
  std::vector<float> piece;  // one frame's samples as stereo
  // The first failure only; once set, the read and write callbacks abort the stream.
  std::optional<std::string> error;
};

// Hands out up to *n bytes from pos; zero bytes left reports end of stream.
FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n,
                                      void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  if (r.error) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  const std::size_t m =
      static_cast<std::size_t>(std::min<std::uint64_t>(*n, r.source->size() - r.pos));
  if (verra::Status s = r.source->read(r.pos, m, buffer); !s) {
    r.error = s.error();
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  // Overlays the saved bytes on whatever part of offsets 8 to 11 this read covers, so the decoder
  // sees the patched block sizes while the source is unchanged.
  if (r.patch) {
    for (std::uint64_t at = std::max<std::uint64_t>(r.pos, 8); at < 12 && at < r.pos + m; ++at)
      buffer[at - r.pos] = static_cast<FLAC__byte>((*r.patch)[at - 8]);
  }
  r.pos += m;
  *n = m;
  return m == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  // Only the first STREAMINFO counts; a later one is ignored.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO || r.have_info) return;
  const auto& si = m->data.stream_info;
  r.rate = si.sample_rate;
  r.channels = static_cast<std::uint16_t>(si.channels);
  r.bits = si.bits_per_sample;
  r.total = si.total_samples;
  // have_info stays false, so the next frame fails in on_write.
  if (r.rate == 0) {
    r.error = "Ill-formed FLAC stream: sample rate 0";
    return;
  }
  r.have_info = true;
  // The declared length, but never more than the file's size could plausibly hold.
  const std::uint64_t plausible = r.source->size() * 2;
  // A 10 MB file lets the sink reserve for at most 20 million frames, however many the stream
  // claims.
  r.sink->start(r.rate, std::min<std::uint64_t>(r.total, plausible));
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  if (r.error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  if (!r.have_info || frame->header.channels != r.channels) {
    r.error = "Ill-formed FLAC stream: a frame does not match the stream information";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // A bit depth of 0 is read as 1 so the exponent is never negative; 16 bits scale by 2^-15, so
  // 32767 reads just under 1.0.
  const unsigned b = r.bits == 0 ? 1 : r.bits;
  const float scale = std::ldexp(1.0f, -static_cast<int>(b - 1));
  const unsigned n = frame->header.blocksize;
  // The first channel, doubled for a one-channel stream; channels past the second dropped.
  const FLAC__int32* first = buffer[0];
  const FLAC__int32* second = r.channels == 1 ? buffer[0] : buffer[1];
  // One buffer reused for every frame.
  r.piece.resize(2 * std::size_t{n});
  for (unsigned i = 0; i < n; ++i) {
    r.piece[2 * std::size_t{i}] = static_cast<float>(first[i]) * scale;
    r.piece[2 * std::size_t{i} + 1] = static_cast<float>(second[i]) * scale;
  }
  r.sink->take(r.piece);
  // Counts decoded frames; flac_from uses this to decide between failure and cut-short audio.
  r.frames += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

std::string flac_error_text(FLAC__StreamDecoderErrorStatus s) {
  switch (s) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "Ill-formed FLAC stream: lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      return "Ill-formed FLAC stream: bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      return "Ill-formed FLAC stream: frame checksum mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "A currently unsupported feature of the FLAC format was encountered: unparseable "
             "stream";
    default:
      // Any other status uses libFLAC's own status text.
      return std::string("Ill-formed FLAC stream: ") + FLAC__StreamDecoderErrorStatusString[s];
  }
}

// Keeps the first error; the stream then stops at the next read or write callback.
void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus s, void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  if (!r.error) r.error = flac_error_text(s);
}

// Deleter so the unique_ptr frees the decoder.
struct DecoderFree {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

// Keeps the first two channels of each whole frame and doubles a single channel: 7 samples of 3
// channels give 2 frames, 4 samples.
std::vector<float> stereo(std::span<const float> samples, std::uint16_t channels) {
  if (channels == 0) return {};
  // A last frame that holds only its first sample gives nothing either.
  const std::size_t frames = samples.size() / channels;
  std::vector<float> out(2 * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const float l = samples[f * channels];
    out[2 * f] = l;
    out[2 * f + 1] = channels == 1 ? l : samples[f * channels + 1];
  }
  return out;
}

namespace {

// Checks the RIFF WAVE header, then walks the chunks from offset 12 until the first data chunk.
verra::Result<Streamed> wav_from(const Source& b, PieceSink& sink) {
  const std::uint64_t total = b.size();
  char head[12];
  if (total < 12) return ill_wav("no RIFF WAVE header");
  if (verra::Status s = b.read(0, 12, head); !s) return verra::err(s.error());
  if (std::string_view(head, 4) != "RIFF" || std::string_view(head + 8, 4) != "WAVE")
    return ill_wav("no RIFF WAVE header");
  std::optional<WavFormat> fmt;
  std::uint64_t pos = 12;
  for (;;) {
    // Every step leaves pos at most total, so this subtraction cannot wrap.
    if (total - pos < 8) return ill_wav("no data chunk");
    char chunk[8];
    if (verra::Status s = b.read(pos, 8, chunk); !s) return verra::err(s.error());
    const std::string_view id(chunk, 4);
    const std::uint64_t size = le32(std::string_view(chunk, 8), 4);
    const std::uint64_t body = pos + 8;
    const std::uint64_t available = total - body;
    // Unlike other chunks, data may run past the end: size 1000 with 600 bytes present, 2-byte
    // stereo samples, gives min(500, 300) / 2 = 150 frames and a cut-short result.
    if (id == "data") {
      if (!fmt) return ill_wav("the data chunk comes before the format chunk");
      const std::uint64_t declared = size / fmt->bytes;  // samples
      const std::uint64_t present = available / fmt->bytes;
      const std::uint64_t frames = std::min(declared, present) / fmt->channels;
      sink.start(fmt->rate, frames);
      // Whole frames a piece at a time; only the first two channels are read as samples.
      const std::size_t align = std::size_t{fmt->bytes} * fmt->channels;
      std::vector<unsigned char> bytes(std::min<std::uint64_t>(frames, PIECE_FRAMES) * align);
      std::vector<float> piece(2 * std::min<std::uint64_t>(frames, PIECE_FRAMES));
      // Byte offset of the second channel within a frame; 0 reads a mono sample twice.
      const std::size_t second = fmt->channels == 1 ? 0 : fmt->bytes;
      for (std::uint64_t at = 0; at < frames; at += PIECE_FRAMES) {
        const std::size_t m =
            static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_FRAMES, frames - at));
        if (verra::Status s = b.read(body + at * align, m * align, bytes.data()); !s)
          return verra::err(s.error());
        for (std::size_t f = 0; f < m; ++f) {
          const unsigned char* p = bytes.data() + f * align;
          piece[2 * f] = wav_sample(p, *fmt);
          piece[2 * f + 1] = wav_sample(p + second, *fmt);
        }
        sink.take(std::span(piece).first(2 * m));
      }
      // Returns at the first data chunk, so any chunks after it are never read.
      return Streamed{fmt->rate, size > available};
    }
    if (size > available) return ill_wav("a chunk runs past the end of the file");
    if (id == "fmt ") {
      // The format's checks look at its first 40 bytes at most.
      std::string c(static_cast<std::size_t>(std::min<std::uint64_t>(size, 40)), '\0');
      if (verra::Status s = b.read(body, c.size(), c.data()); !s) return verra::err(s.error());
      verra::Result<WavFormat> f = read_fmt(c);
      if (!f) return verra::err(f.error());
      // A later fmt chunk replaces an earlier one.
      fmt = *f;
    }
    // Chunks are padded to an even length.
    pos = body + size;
    // At the very end of the file the pad byte is not required.
    if (size % 2 == 1 && pos < total) ++pos;
  }
}

// Only the read callback is given (no seek, tell, length or end test), so the decoder reads the
// stream straight through. A failure after some frames is kept as cut-short audio, not an error.
verra::Result<Streamed> flac_from(const Source& bytes, PieceSink& sink,
                                  std::optional<std::array<char, 4>> patch) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderFree> dec(FLAC__stream_decoder_new());
  if (!dec) return verra::err("the FLAC decoder could not be made (out of memory)");
  FlacRun r;
  r.source = &bytes;
  r.sink = &sink;
  r.patch = patch;
  const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
      dec.get(), on_read, nullptr, nullptr, nullptr, nullptr, on_write, on_metadata, on_error, &r);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return verra::err(std::string("the FLAC decoder could not start: ") +
                      FLAC__StreamDecoderInitStatusString[init]);
  const bool ran = FLAC__stream_decoder_process_until_end_of_stream(dec.get());
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(dec.get());
  FLAC__stream_decoder_finish(dec.get());
  // A decode that stopped with no callback error reports the decoder's final state.
  if (!r.error && !ran && state != FLAC__STREAM_DECODER_END_OF_STREAM)
    r.error = std::string("Ill-formed FLAC stream: ") + FLAC__StreamDecoderStateString[state];
  if (!r.error && !r.have_info) r.error = "Ill-formed FLAC stream: no stream information";
  // An error before any frame is a failure; one after frames still returns those frames.
  if (r.error && r.frames == 0) return verra::err(*r.error);
  return Streamed{r.rate, r.error.has_value() || (r.total > 0 && r.frames < r.total)};
}

// `head` starts zeroed, so a file shorter than 12 bytes compares against zeros and cannot match
// either magic.
verra::Result<Streamed> decode_from(const Source& bytes, PieceSink& sink) {
  char head[12] = {};
  const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), 12));
  if (verra::Status s = bytes.read(0, known, head); !s) return verra::err(s.error());
  const std::string_view magic(head, std::min<std::size_t>(known, 4));
  if (magic == "RIFF") return wav_from(bytes, sink);
  if (magic != "fLaC") return verra::err("neither a FLAC nor a WAV file");
  verra::Result<Streamed> got = flac_from(bytes, sink, std::nullopt);
  // Some writers state a minimum block size that differs from the maximum in a stream of
  // fixed blocks; read once more with the two made equal (as read, the file unchanged). The
  // first run's error is the one reported.
  if (!got && bytes.size() > 12 && (static_cast<unsigned char>(head[4]) & 0x7f) == 0 &&
      (head[8] != head[10] || head[9] != head[11])) {
    verra::Result<Streamed> again =
        flac_from(bytes, sink, std::array<char, 4>{head[10], head[11], head[10], head[11]});
    if (again) return again;
  }
  return got;
}

}  // namespace

// Reads WAV bytes only, with no look at the magic.
verra::Result<Decoded> wav(std::string_view b) {
  WholeSink sink;
  verra::Result<Streamed> got = wav_from(MemorySource(b), sink);
  if (!got) return verra::err(got.error());
  return whole(sink, *got);
}

verra::Result<Decoded> flac(std::string_view bytes) {
  WholeSink sink;
  verra::Result<Streamed> got = flac_from(MemorySource(bytes), sink, std::nullopt);
  if (!got) return verra::err(got.error());
  return whole(sink, *got);
}

// Picks WAV or FLAC by the first bytes, like decode_pieces does for a file.
verra::Result<Decoded> decode_bytes(const std::string& bytes) {
  WholeSink sink;
  verra::Result<Streamed> got = decode_from(MemorySource(bytes), sink);
  if (!got) return verra::err(got.error());
  return whole(sink, *got);
}

// Open and decode errors are both prefixed with the path.
verra::Result<Streamed> decode_pieces(const std::filesystem::path& path, PieceSink& sink) {
  verra::InputFile file;
  if (const std::error_code ec = file.open(path))
    return verra::err(path.string() + ": " + ec.message());
  verra::Result<Streamed> got = decode_from(FileSource(file), sink);
  if (!got) return verra::err(path.string() + ": " + got.error());
  return got;
}

verra::Result<Decoded> decode(const std::filesystem::path& path) {
  WholeSink sink;
  verra::Result<Streamed> got = decode_pieces(path, sink);
  if (!got) return verra::err(got.error());
  return whole(sink, *got);
}

// True for no samples.
bool finite_samples(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

std::string not_finite(const std::filesystem::path& path) {
  return path.string() + ": some of its samples are not finite numbers (NaN or infinity)";
}

// The rate is clamped to [0, 4294967295] with NaN as 0, then truncated. An equal rate only splits
// the channels; otherwise each output frame is a cubic through four source frames around its
// position.
Clip resample(const Decoded& audio, double rate) {
  const double held = std::clamp(std::isnan(rate) ? 0.0 : rate, 0.0, 4294967295.0);
  Clip c;
  c.rate = static_cast<std::uint32_t>(held);
  const std::size_t frames = audio.samples.size() / 2;
  const auto& s = audio.samples;
  if (c.rate == audio.rate) {
    c.left.resize(frames);
    c.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      c.left[i] = s[2 * i];
      c.right[i] = s[2 * i + 1];
    }
    return c;
  }
  // No frames or a zero rate on either side gives empty channels.
  if (frames == 0 || c.rate == 0 || audio.rate == 0) return c;
  // Source frames per output frame: 48000 to 44100 gives about 1.0884.
  const double step = static_cast<double>(audio.rate) / static_cast<double>(c.rate);
  const double f = static_cast<double>(frames);
  // Converts to an unsigned count, saturating: NaN and negatives give 0.
  const auto sat = [](double v) {
    if (!(v > 0.0)) return std::uint64_t{0};
    if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
  };
  // 1000 frames from 44100 to 48000: the rate gives 1088, the (f - 2) / step bound gives 998 /
  // 0.91875 = 1086, so 1086 frames.
  const std::uint64_t out =
      std::min(sat(static_cast<double>(c.rate) * f / static_cast<double>(audio.rate)),
               sat(std::max(0.0, (f - 2.0) / step)));
  c.left.resize(static_cast<std::size_t>(out));
  c.right.resize(static_cast<std::size_t>(out));
  // Indices are clamped to [0, frames - 1], so the neighbours past an end repeat the end frame.
  const auto at = [&](std::int64_t i, int ch) {
    const std::int64_t last = static_cast<std::int64_t>(frames) - 1;
    return static_cast<double>(
        s[2 * static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last)) + ch]);
  };
  for (std::uint64_t k = 0; k < out; ++k) {
    const double x = static_cast<double>(k) * step;
    const double fl = std::floor(x);
    const auto i = static_cast<std::int64_t>(fl);
    const double t = x - fl;
    for (int ch = 0; ch < 2; ++ch) {
      const double p0 = at(i - 1, ch), p1 = at(i, ch), p2 = at(i + 1, ch), p3 = at(i + 2, ch);
      // Catmull-Rom coefficients: t = 0 gives p1 and t = 1 gives p2.
      const double a = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
      const double b = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
      const double cc = 0.5 * (p2 - p0);
      const float y = static_cast<float>(((a * t + b) * t + cc) * t + p1);
      (ch == 0 ? c.left : c.right)[static_cast<std::size_t>(k)] = y;
    }
  }
  return c;
}

}  // namespace fretverra_core::audio
