/*
 * Writes a stereo piece as a WAV or FLAC file. wav_header builds the RIFF header for a frame count
 * and refuses any whose sizes would not fit 32 bits. The output-taking write_wav writes that
 * header and then the interleaved little-endian samples a block at a time. write_audio sends the
 * output to write_flac or write_wav by its target's extension. The path-taking overloads wrap the
 * output-taking ones in write_committed; the others leave the commit to their caller.
 */
#include "app/audio/audio_file.h"

#include <algorithm>
#include <cstring>

#include "app/audio/committed.h"
#include "app/audio/flac_writer.h"
#include "app/audio/pcm.h"
#include "app/audio/wav_guid.h"
#include "base/files.h"

namespace fretverra {

namespace {

// The largest value the 32-bit RIFF and data size fields can hold.
constexpr std::uint64_t RIFF_LIMIT = 0xFFFFFFFFull;
// Frames per buffer: for 24-bit stereo, 8192 frames make a 49152-byte block.
constexpr std::size_t FRAMES_PER_WRITE = 8192;

// Low byte first; bits above the sixteenth are dropped.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// The sub-format field of the extensible chunk: the two-byte format tag, then the fixed GUID tail.
void put_subformat(std::string& s, std::uint16_t tag) {
  put16(s, tag);
  s.append(reinterpret_cast<const char*>(WAV_GUID_TAIL.data()), WAV_GUID_TAIL.size());
}

unsigned bytes_per_sample(Format form) {
  switch (form) {
    case Format::S16: return 2;
    case Format::S24: return 3;
    case Format::F32: return 4;
  }
  // Reached only for a value outside the enumeration.
  return 4;
}

}  // namespace

// "song.FLAC" gives true; ".flac" (a leading dot only) and "a.flac.wav" (the last dot counts) give
// false.
bool is_flac_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  std::string lower = ext;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "flac";
}

verra::Result<std::string> wav_header(std::uint16_t channels, std::uint32_t rate, Format form,
                                      std::uint64_t frames) {
  const unsigned bytes = bytes_per_sample(form);
  // Only 16-bit integer samples use the plain PCM form; 24-bit and float use the extensible one.
  const bool extensible = form != Format::S16;
  const std::uint64_t header = extensible ? 68 : 44;
  // Bytes per frame; with no channels it is 0 and the size check is skipped. For the extensible
  // stereo 24-bit case the limit is (0xFFFFFFFF - 60) / 6 = 715827872 frames.
  const std::uint64_t align = std::uint64_t{channels} * bytes;
  // Checked before multiplying, so that no product can wrap.
  if (align > 0 && frames > (RIFF_LIMIT - (header - 8)) / align)
    return verra::err(
        "the audio is too long for a WAV file (its size would pass 4 GiB); "
        "write a FLAC file instead");
  const std::uint64_t data = frames * align;
  std::string h;
  h.reserve(header);
  h += "RIFF";
  // The RIFF size counts everything after its own first 8 bytes: the rest of the header plus the
  // data.
  put32(h, static_cast<std::uint32_t>(header - 8 + data));
  h += "WAVE";
  h += "fmt ";
  // The fmt body is 16 bytes, plus 24 more for the extensible form (its 2-byte extension size,
  // then 22 bytes); tag 0xFFFE marks extensible, 1 plain PCM.
  put32(h, extensible ? 40 : 16);
  put16(h, extensible ? 0xFFFE : 1);
  put16(h, channels);
  put32(h, rate);
  put32(h, static_cast<std::uint32_t>(std::uint64_t{rate} * align));
  put16(h, static_cast<std::uint32_t>(align));
  put16(h, 8 * bytes);
  if (extensible) {
    // Extension size 22, then the valid bits equal to the container's.
    put16(h, 22);
    put16(h, 8 * bytes);
    // The lowest bit per channel: front left and right for a stereo file, 0xF for four.
    put32(h, channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1);
    // Sub-format tag 3 is IEEE float, 1 integer PCM.
    put_subformat(h, form == Format::F32 ? 3 : 1);
  }
  h += "data";
  put32(h, static_cast<std::uint32_t>(data));
  return h;
}

verra::Status write_wav(verra::AtomicOutput& out, std::span<const float> left,
                        std::span<const float> right, std::uint32_t rate, Format form) {
  const std::size_t n = std::min(left.size(), right.size());
  verra::Result<std::string> header = wav_header(2, rate, form, n);
  if (!header) return verra::err(header.error());
  if (const std::error_code ec = out.write(*header)) return verra::err(ec.message());

  const unsigned bytes = bytes_per_sample(form);
  // Used only for integer forms: S16 gives 16, S24 gives 24.
  const int bits = form == Format::S16 ? 16 : 24;
  // Little-endian bytes straight into one block's buffer, written a block at a time.
  std::string buf(FRAMES_PER_WRITE * 2 * bytes, '\0');
  // Floats are copied bit for bit; integers go through pcm_int, and only the low `bytes` bytes of
  // either are written, lowest first.
  const auto put_sample = [&](float x, char* to) {
    std::uint32_t v;
    if (form == Format::F32) {
      std::memcpy(&v, &x, 4);
    } else {
      v = static_cast<std::uint32_t>(pcm_int(x, bits));
    }
    for (unsigned k = 0; k < bytes; ++k) to[k] = static_cast<char>((v >> (8 * k)) & 0xff);
  };
  // A last block may be partial: for 10000 frames the blocks are 0 to 8191 and 8192 to 9999, and
  // only the filled bytes are written.
  for (std::size_t at = 0; at < n; at += FRAMES_PER_WRITE) {
    const std::size_t end = std::min(n, at + FRAMES_PER_WRITE);
    char* to = buf.data();
    for (std::size_t i = at; i < end; ++i) {
      put_sample(left[i], to);
      put_sample(right[i], to + bytes);
      to += 2 * bytes;
    }
    if (const std::error_code ec = out.write(buf.data(), static_cast<std::size_t>(to - buf.data())))
      return verra::err(ec.message());
  }
  return {};
}

verra::Status write_wav(const std::filesystem::path& path, std::span<const float> left,
                        std::span<const float> right, std::uint32_t rate, Format form) {
  return write_committed(path, [&](verra::AtomicOutput& out) {
    return write_wav(out, left, right, rate, form);
  });
}

verra::Status write_audio(verra::AtomicOutput& out, std::span<const float> left,
                          std::span<const float> right, std::uint32_t rate, Format format) {
  // FLAC keeps no float samples, so F32 and S24 both become 24-bit.
  if (is_flac_name(out.target()))
    return write_flac(out, left, right, rate, format == Format::S16 ? 16 : 24);
  return write_wav(out, left, right, rate, format);
}

verra::Status write_audio(const std::filesystem::path& path, std::span<const float> left,
                          std::span<const float> right, std::uint32_t rate, Format format) {
  return write_committed(path, [&](verra::AtomicOutput& out) {
    return write_audio(out, left, right, rate, format);
  });
}

verra::Status write_audio(const std::filesystem::path& path,
                          const fretverra_core::render::Rendered& piece, Format format) {
  return write_audio(path, piece.left, piece.right, piece.rate, format);
}

}  // namespace fretverra
