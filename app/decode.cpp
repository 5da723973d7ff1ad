/*
 * Turns in-memory WAV and FLAC files into interleaved stereo floats at full scale 1.0, and
 * resamples that stereo into separate left and right channels. decode reads a file and passes its
 * bytes to decode_bytes, which picks wav or flac by the first four bytes. wav walks the RIFF
 * chunks itself and converts each sample through wav_sample, while flac drives libFLAC through
 * callbacks that all share one FlacRun. Both paths send every frame through append_stereo, so only
 * the stereo result is kept. A stream that ends early still yields what was read, with cut_short
 * set.
 */
#include "app/decode.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/wav_guid.h"
#include "base/files.h"

namespace fretverra_core::audio {

namespace {

// Little-endian reads at byte offset `at`; there is no bounds check, so every caller first makes
// sure the bytes are there.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) |
         std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Frames are whole groups of `channels` samples. A mono sample is written to both sides, and with
// more than two channels only the first two of each frame are kept. With zero channels nothing is
// appended, so there is no division by zero.
void append_stereo(std::vector<float>& out, std::span<const float> samples,
                   std::uint16_t channels) {
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  // A last frame that holds only its first sample gives nothing either.
  for (std::size_t f = 0; f < frames; ++f) {
    const float l = samples[f * channels];
    out.push_back(l);
    out.push_back(channels == 1 ? l : samples[f * channels + 1]);
  }
}

// ---------------------------------------------------------------------------------------------
// WAV

constexpr std::string_view ILL_WAV = "Ill-formed WAVE file: ";

verra::Error ill_wav(const std::string& why) { return verra::err(std::string(ILL_WAV) + why); }

// The fields of a fmt chunk that decoding needs, as checked by read_fmt; `bytes` is the stored
// width of one sample, which may exceed what `bits` declares (20 bits in 3 bytes, 24 in 4).
struct WavFormat {
  bool is_float = false;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  unsigned bytes = 0;  // per sample
  unsigned bits = 0;   // declared bits per sample
};

// Reads the 16-byte core at fixed offsets: format tag at 0, channels at 2, rate at 4, block align
// at 12, bits at 14. For the extensible tag 0xFFFE, the real tag is the first two bytes of the
// sub-format GUID at 24, and the GUID bytes from 26 on must match WAV_GUID_TAIL. The extension
// size at 16 must cover those 22 bytes.
verra::Result<WavFormat> read_fmt(std::string_view c) {
  if (c.size() < 16) return ill_wav("the format chunk is too short");
  std::uint32_t tag = le16(c, 0);
  WavFormat f;
  f.channels = static_cast<std::uint16_t>(le16(c, 2));
  f.rate = le32(c, 4);
  const std::uint32_t align = le16(c, 12);
  f.bits = le16(c, 14);
  if (tag == 0xFFFE) {
    if (c.size() < 40 || le16(c, 16) < 22) return ill_wav("the extensible format chunk is too short");
    if (std::memcmp(c.data() + 26, fretverra::WAV_GUID_TAIL.data(), fretverra::WAV_GUID_TAIL.size()) != 0)
      return verra::err("unsupported WAV sub-format (not PCM or IEEE float)");
    tag = le16(c, 24);
  }
  // Only tag 1 (integer PCM) and tag 3 (IEEE float) are decoded; any other, say tag 2, is reported
  // as format tag 0x0002.
  if (tag != 1 && tag != 3) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
    return verra::err(std::string("unsupported WAV format (format tag ") + hex + ")");
  }
  f.is_float = tag == 3;
  if (f.channels == 0) return ill_wav("no channels");
  if (f.rate == 0) return ill_wav("sample rate 0");
  // The sample width comes from the block align rather than from the bits field: stereo with align
  // 6 gives 3 bytes per sample, while align 5 with two channels is rejected.
  if (align == 0 || align % f.channels != 0)
    return ill_wav("block align " + std::to_string(align) + " does not fit " +
                   std::to_string(f.channels) + " channels");
  f.bytes = align / f.channels;
  // Only these pairs of width and declared bits are accepted; anything else, such as 12 bits in 2
  // bytes, is an error rather than a guess.
  const bool known =
      f.is_float ? (f.bytes == 4 && f.bits == 32) || (f.bytes == 8 && f.bits == 64)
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
  // read_fmt lets only 4- and 8-byte floats through, so any float that is not 4 bytes here is a
  // double; memcpy reads the possibly unaligned bytes without a type-punned pointer.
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
    case 1:
      // 8-bit WAV is unsigned with 128 as silence: byte 0 gives -1.0 and byte 255 gives 127/128.
      return static_cast<float>(int(p[0]) - 128) * (1.0f / 128.0f);
    case 2:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) * (1.0f / 32768.0f);
    case 3: {
      // 20-bit samples sit in the top bits of their three bytes, so they read as 24-bit ones.
      const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
      // Shifting left by 8 and arithmetically back sign-extends bit 23: bytes FF FF FF give -1, so
      // -1/8388608.
      return static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * (1.0f / 8388608.0f);
    }
    default: {
      const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                              std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
      if (f.bits == 24)  // the low three bytes hold the sample
        return static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * (1.0f / 8388608.0f);
      // 32-bit integers scale by 2^31, so 0x80000000 maps to exactly -1.0.
      return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// FLAC

struct FlacRun {
  // The input and the read position used by on_read; every callback reaches this struct through
  // libFLAC's client-data pointer.
  std::string_view bytes;
  std::size_t pos = 0;
  // Set by the first STREAMINFO with a nonzero rate; on_write refuses frames until then.
  bool have_info = false;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  unsigned bits = 0;
  std::uint64_t total = 0;  // frames; 0 when unknown
  std::uint64_t frames = 0; // frames taken
  std::vector<float> block; // one frame's samples, interleaved
  std::vector<float> out;
  // The first error seen. Once it is set, on_read and on_write abort the decode, and flac still
  // keeps the frames written so far.
  std::optional<std::string> error;
};

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                      size_t* n, void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  if (r.error) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  // Gives at most *n bytes from the current position; once everything has been given, a zero-byte
  // read reports end of stream.
  const std::size_t m = std::min(*n, r.bytes.size() - r.pos);
  std::memcpy(buffer, r.bytes.data() + r.pos, m);
  r.pos += m;
  *n = m;
  return m == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  // Only the first STREAMINFO counts; later ones and every other block type are ignored.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO || r.have_info) return;
  const auto& si = m->data.stream_info;
  r.rate = si.sample_rate;
  r.channels = static_cast<std::uint16_t>(si.channels);
  r.bits = si.bits_per_sample;
  r.total = si.total_samples;
  if (r.rate == 0) {
    r.error = "Ill-formed FLAC stream: sample rate 0";
    return;
  }
  r.have_info = true;
  // Room for the declared length, but never more than the file's size could plausibly hold.
  const std::uint64_t plausible = std::uint64_t{r.bytes.size()} * 2;
  // For example, a 1,000-byte file declaring 10,000,000 frames reserves only 2 * 2,000 = 4,000
  // floats. A declared length of 0 (unknown) reserves nothing, and the vector grows as frames
  // arrive.
  r.out.reserve(static_cast<std::size_t>(2 * std::min<std::uint64_t>(r.total, plausible)));
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  if (r.error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // The channel count must equal STREAMINFO's, because the loop below indexes `buffer` by that
  // count.
  if (!r.have_info || frame->header.channels != r.channels) {
    r.error = "Ill-formed FLAC stream: a frame does not match the stream information";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const unsigned b = r.bits == 0 ? 1 : r.bits;
  // Scales by 2^-(bits-1) so that full scale is 1.0: for 16 bits that is 1/32768, so 32767 becomes
  // about 0.99997. A bits value of 0 is taken as 1, which gives scale 1.
  const float scale = std::ldexp(1.0f, -static_cast<int>(b - 1));
  const unsigned n = frame->header.blocksize;
  // The frame is interleaved into `block`, which is reused across frames, so that append_stereo
  // treats FLAC and WAV alike.
  r.block.resize(std::size_t{n} * r.channels);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned c = 0; c < r.channels; ++c)
      r.block[std::size_t{i} * r.channels + c] = static_cast<float>(buffer[c][i]) * scale;
  append_stereo(r.out, r.block, r.channels);
  r.frames += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

std::string flac_error_text(FLAC__StreamDecoderErrorStatus s) {
  switch (s) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
      return "Ill-formed FLAC stream: lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      return "Ill-formed FLAC stream: bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      return "Ill-formed FLAC stream: frame checksum mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "A currently unsupported feature of the FLAC format was encountered: unparseable "
             "stream";
    default:
      // Every other status takes libFLAC's own name for it.
      return std::string("Ill-formed FLAC stream: ") + FLAC__StreamDecoderErrorStatusString[s];
  }
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus s, void* data) {
  auto& r = *static_cast<FlacRun*>(data);
  // Keeps only the first error, so the reported cause is the earliest one.
  if (!r.error) r.error = flac_error_text(s);
}

// Lets unique_ptr delete the decoder on every return path of flac.
struct DecoderFree {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

// Reserves one left and one right float per whole frame before appending.
std::vector<float> stereo(std::span<const float> samples, std::uint16_t channels) {
  std::vector<float> out;
  if (channels > 0) out.reserve(2 * (samples.size() / channels));
  append_stereo(out, samples, channels);
  return out;
}

// Walks the chunks from offset 12; each has a 4-byte id and a 32-bit little-endian size, then its
// body. A fmt chunk must come before data, a later fmt chunk replaces an earlier one, and unknown
// chunks are skipped. The data chunk ends the walk, so nothing after it is read.
verra::Result<Decoded> wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return ill_wav("no RIFF WAVE header");
  std::optional<WavFormat> fmt;
  std::size_t pos = 12;
  for (;;) {
    // pos never passes b.size(), since each step moves at most to the end of a chunk that fits, so
    // this subtraction cannot wrap.
    if (b.size() - pos < 8) return ill_wav("no data chunk");
    const std::string_view id = b.substr(pos, 4);
    const std::uint64_t size = le32(b, pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t available = b.size() - body;
    if (id == "data") {
      if (!fmt) return ill_wav("the data chunk comes before the format chunk");
      // A data chunk may be cut off, so only whole samples that are actually present are read. For
      // example, 16-bit data with size 1000 but only 600 bytes left reads 300 of the 500 declared
      // samples and marks the result cut short.
      const std::uint64_t declared = size / fmt->bytes;  // samples
      const std::uint64_t present = available / fmt->bytes;
      const std::size_t count = static_cast<std::size_t>(std::min(declared, present));
      const auto* p = reinterpret_cast<const unsigned char*>(b.data() + body);
      // Through a small buffer of whole frames, so that only the stereo result is held.
      Decoded d;
      d.samples.reserve(2 * (count / fmt->channels));
      // Each pass converts 1024 frames. Because chunk is a multiple of the channel count, only the
      // last pass can end in a partial frame, which append_stereo drops.
      const std::size_t chunk = std::size_t{1024} * fmt->channels;
      std::vector<float> samples(std::min(count, chunk));
      for (std::size_t at = 0; at < count; at += chunk) {
        const std::size_t m = std::min(chunk, count - at);
        for (std::size_t i = 0; i < m; ++i) samples[i] = wav_sample(p + (at + i) * fmt->bytes, *fmt);
        append_stereo(d.samples, std::span(samples).first(m), fmt->channels);
      }
      d.rate = fmt->rate;
      d.cut_short = size > available;
      return d;
    }
    // Unlike data, any other chunk must fit whole in the file.
    if (size > available) return ill_wav("a chunk runs past the end of the file");
    if (id == "fmt ") {
      verra::Result<WavFormat> f = read_fmt(b.substr(body, static_cast<std::size_t>(size)));
      if (!f) return verra::err(f.error());
      fmt = *f;
    }
    // Chunks are padded to an even length.
    pos = body + static_cast<std::size_t>(size);
    // The pad byte is skipped only when it exists, so a file that ends right after an odd-sized
    // chunk still ends the walk at "no data chunk".
    if (size % 2 == 1 && pos < b.size()) ++pos;
  }
}

// Runs libFLAC over the bytes with only read, write, metadata and error callbacks. The seek, tell,
// length and end-of-file callbacks are null, so the decoder reads forward only.
verra::Result<Decoded> flac(std::string_view bytes) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderFree> dec(FLAC__stream_decoder_new());
  if (!dec) return verra::err("the FLAC decoder could not be made (out of memory)");
  FlacRun r;
  r.bytes = bytes;
  const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
      dec.get(), on_read, nullptr, nullptr, nullptr, nullptr, on_write, on_metadata, on_error, &r);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return verra::err(std::string("the FLAC decoder could not start: ") +
                      FLAC__StreamDecoderInitStatusString[init]);
  const bool ran = FLAC__stream_decoder_process_until_end_of_stream(dec.get());
  // The state is read before finish(), which resets the decoder.
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(dec.get());
  FLAC__stream_decoder_finish(dec.get());
  // A failed run that raised no callback error still gets a message, taken from libFLAC's name for
  // the state.
  if (!r.error && !ran && state != FLAC__STREAM_DECODER_END_OF_STREAM)
    r.error = std::string("Ill-formed FLAC stream: ") + FLAC__StreamDecoderStateString[state];
  if (!r.error && !r.have_info) r.error = "Ill-formed FLAC stream: no stream information";
  // An error after at least one frame still returns the audio decoded so far, flagged cut_short,
  // rather than failing.
  if (r.error && r.frames == 0) return verra::err(*r.error);
  Decoded d;
  d.samples = std::move(r.out);
  d.rate = r.rate;
  // The result is also short when STREAMINFO gives a length and fewer frames arrived; a total of 0
  // means unknown and never marks it short.
  d.cut_short = r.error.has_value() || (r.total > 0 && r.frames < r.total);
  return d;
}

// Takes the bytes by value so that the retry below can patch its own copy.
verra::Result<Decoded> decode_bytes(std::string bytes) {
  const std::string_view head = std::string_view(bytes).substr(0, 4);
  if (head == "RIFF") return wav(bytes);
  if (head != "fLaC") return verra::err("neither a FLAC nor a WAV file");
  verra::Result<Decoded> got = flac(bytes);
  // Some writers state a minimum block size that differs from the maximum in a stream of
  // fixed blocks; read once more with the two made equal (in memory only). The first run's
  // error is the one reported.
  if (!got && bytes.size() > 12 && (static_cast<unsigned char>(bytes[4]) & 0x7f) == 0 &&
      (bytes[8] != bytes[10] || bytes[9] != bytes[11])) {
    // Byte 4 is the first metadata block header, whose low seven bits give its type (0 for
    // STREAMINFO). Bytes 8-9 and 10-11 are its minimum and maximum block sizes, and here the
    // minimum is overwritten with the maximum.
    bytes[8] = bytes[10];
    bytes[9] = bytes[11];
    verra::Result<Decoded> again = flac(bytes);
    // If the retry also fails, its error is dropped and the first run's error is returned.
    if (again) return again;
  }
  return got;
}

// Read failures and decode errors both come back prefixed with the path.
verra::Result<Decoded> decode(const std::filesystem::path& path) {
  std::string bytes;
  if (const std::error_code ec = verra::read_file(path, bytes))
    return verra::err(path.string() + ": " + ec.message());
  verra::Result<Decoded> got = decode_bytes(std::move(bytes));
  if (!got) return verra::err(path.string() + ": " + got.error());
  return got;
}

// Returns left and right channels at `rate`, truncated to a whole number, clamped to the 32-bit
// range, with NaN taken as 0. Equal rates just split the stereo. Otherwise each output frame k
// sits at source position k*step and is interpolated by a Catmull-Rom cubic through four
// neighbouring frames.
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
  // With no frames, or with either rate 0, the clip is empty but keeps its rate.
  if (frames == 0 || c.rate == 0 || audio.rate == 0) return c;
  // step is source frames per output frame: going from 48000 to 44100 gives about 1.0884.
  const double step = static_cast<double>(audio.rate) / static_cast<double>(c.rate);
  const double f = static_cast<double>(frames);
  const auto sat = [](double v) {
    if (!(v > 0.0)) return std::uint64_t{0};
    if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
  };
  // The length is the smaller of the rescaled frame count and the number of k whose position stays
  // below frames-2. For example, 48000 frames taken from 48000 to 44100 give min(44100, 44098).
  // sat turns NaN or negative values into 0 and caps the rest at the 64-bit maximum.
  const std::uint64_t out = std::min(sat(static_cast<double>(c.rate) * f / static_cast<double>(audio.rate)),
                                     sat(std::max(0.0, (f - 2.0) / step)));
  c.left.resize(static_cast<std::size_t>(out));
  c.right.resize(static_cast<std::size_t>(out));
  // Indices clamp to the first or last frame, so i-1 at k=0 reads frame 0.
  const auto at = [&](std::int64_t i, int ch) {
    const std::int64_t last = static_cast<std::int64_t>(frames) - 1;
    return static_cast<double>(s[2 * static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last)) + ch]);
  };
  for (std::uint64_t k = 0; k < out; ++k) {
    const double x = static_cast<double>(k) * step;
    const double fl = std::floor(x);
    const auto i = static_cast<std::int64_t>(fl);
    const double t = x - fl;
    for (int ch = 0; ch < 2; ++ch) {
      const double p0 = at(i - 1, ch), p1 = at(i, ch), p2 = at(i + 1, ch), p3 = at(i + 2, ch);
      // At t=0 the cubic gives p1 and at t=1 it gives p2, so the output passes through every
      // source sample it lands on.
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
