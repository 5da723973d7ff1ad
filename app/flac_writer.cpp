/*
 * Encodes two float channels to a FLAC stream in memory with libFLAC and writes it to a file
 * atomically. `encode_flac` checks the bit depth and rate, configures an encoder, and points it at
 * a `Sink` whose write, seek and tell callbacks keep a growable string and a movable position. It
 * then feeds the samples in interleaved blocks converted by `pcm_int` and finishes, which lets the
 * encoder seek back and fill in STREAMINFO. Last, `streaminfo_only` rewrites the metadata. Both
 * `write_flac` overloads pass the result on and turn failures into a status.
 */
#include "app/flac_writer.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/pcm.h"
#include "base/files.h"

namespace fretverra {

namespace {

// Frames per FLAC block and per `process_interleaved` call; the interleaved buffer holds two
// samples per frame.
constexpr unsigned BLOCK = 4096;
// The STREAMINFO body's size; with the 4-byte "fLaC" marker and the 4-byte block header the kept
// prefix is 42 bytes.
constexpr std::size_t STREAMINFO_LENGTH = 34;

// The stream as the encoder writes it, with seeking so that it can fill STREAMINFO at the end.
struct Sink {
  std::string bytes;
  // The next write offset; after a seek back it lies inside `bytes`, and writes then overwrite in
  // place.
  std::size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t n, uint32_t, uint32_t, void* data) {
  auto& s = *static_cast<Sink*>(data);
  // Grows only past the end, so an overwrite keeps what follows: with size 100, pos 8 and n 34,
  // bytes 8..41 are replaced and the size stays 100.
  if (s.pos + n > s.bytes.size()) s.bytes.resize(s.pos + n);
  std::memcpy(s.bytes.data() + s.pos, buffer, n);
  s.pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 to, void* data) {
  auto& s = *static_cast<Sink*>(data);
  // A seek to exactly the end is allowed; anything beyond is refused.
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
  // Needs the 42-byte prefix, the "fLaC" marker, and a first block of type 0 (STREAMINFO) in the
  // low seven bits of byte 4.
  if (in.size() < 8 + STREAMINFO_LENGTH || in.compare(0, 4, "fLaC") != 0 ||
      (static_cast<unsigned char>(in[4]) & 0x7f) != 0)
    return failed("the encoder wrote no stream information");
  std::size_t at = 4;
  // Walks the block headers: the high bit of the first byte flags the last block and the next
  // three bytes are a big-endian length. It stops with `at` at the first audio frame.
  for (;;) {
    if (at + 4 > in.size()) return failed("the encoder's metadata ends early");
    const auto head = static_cast<unsigned char>(in[at]);
    // For example, the bytes 00 00 22 give a length of 34.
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
  // Sets the last-block flag with type 0; the length bytes copied from the input stay as they
  // were.
  out[4] = static_cast<char>(0x80);
  // Body bytes 8–9 hold the minimum block size and 10–11 the maximum; copying the maximum makes
  // both 4096 (0x10 0x00).
  out[8] = out[10];
  out[9] = out[11];
  out.append(in, at, std::string::npos);
  return out;
}

}  // namespace

verra::Result<std::string> encode_flac(std::span<const float> left, std::span<const float> right,
                                       std::uint32_t rate, int bits) {
  if (bits != 16 && bits != 24) return failed("the bit depth must be 16 or 24");
  if (rate > FLAC_MAX_RATE)
    return failed("the sample rate " + std::to_string(rate) + " Hz is above 96000 Hz");
  std::unique_ptr<FLAC__StreamEncoder, EncoderFree> enc(FLAC__stream_encoder_new());
  if (!enc) return failed("out of memory");
  // Frames that only the longer channel has are dropped.
  const std::size_t n = std::min(left.size(), right.size());
  FLAC__StreamEncoder* e = enc.get();
  // The chain stops at the first setter that fails, and the encoder state then names the cause.
  bool ok = FLAC__stream_encoder_set_channels(e, 2) &&
            FLAC__stream_encoder_set_bits_per_sample(e, static_cast<unsigned>(bits)) &&
            FLAC__stream_encoder_set_sample_rate(e, rate) &&
            FLAC__stream_encoder_set_blocksize(e, BLOCK) &&
            FLAC__stream_encoder_set_total_samples_estimate(e, n);
  if (!ok) return failed(state_text(e));
  Sink sink;
  // Giving seek and tell callbacks is what lets `finish` go back and rewrite STREAMINFO in `sink`.
  const FLAC__StreamEncoderInitStatus init = FLAC__stream_encoder_init_stream(
      e, on_write, on_seek, on_tell, /*metadata_callback=*/nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // Only an encoder error carries detail in the encoder state; other statuses index libFLAC's
    // string table.
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return failed(state_text(e));
    return failed(FLAC__StreamEncoderInitStatusString[init]);
  }
  std::vector<FLAC__int32> chunk(2 * BLOCK);
  for (std::size_t at = 0; at < n; at += BLOCK) {
    // With n = 10000 the blocks are 4096, 4096 and 1808 frames.
    const std::size_t m = std::min<std::size_t>(BLOCK, n - at);
    for (std::size_t i = 0; i < m; ++i) {
      chunk[2 * i] = pcm_int(left[at + i], bits);
      chunk[2 * i + 1] = pcm_int(right[at + i], bits);
    }
    if (!FLAC__stream_encoder_process_interleaved(e, chunk.data(), static_cast<unsigned>(m))) {
      // The reason is read before `finish`, so the message describes the failed call.
      const std::string why = state_text(e);
      FLAC__stream_encoder_finish(e);
      return failed(why);
    }
  }
  if (!FLAC__stream_encoder_finish(e)) return failed(state_text(e));
  return streaminfo_only(sink.bytes);
}

verra::Status write_flac(const std::filesystem::path& path, std::span<const float> left,
                         std::span<const float> right, std::uint32_t rate, int bits) {
  verra::Result<std::string> bytes = encode_flac(left, right, rate, bits);
  if (!bytes) return verra::err(bytes.error());
  // A nonzero error code from the atomic write becomes its message.
  if (const std::error_code ec = verra::write_file_atomic(path, *bytes)) return verra::err(ec.message());
  return {};
}

verra::Status write_flac(const std::filesystem::path& path,
                         const fretverra_core::render::Rendered& audio, int bits) {
  return write_flac(path, audio.left, audio.right, audio.rate, bits);
}

}  // namespace fretverra
