// Reading audio files back: WAV and FLAC files of any channel count turned into interleaved
// stereo 32-bit floats at the file's own rate, and the cubic rate conversion that brings
// them to another rate. Every header word is treated as untrusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace fretverra_core::audio {

// A decoded file: left, right, left, right, ... (full scale 1.0) at the file's rate.
struct Decoded {
  std::vector<float> samples;  // always an even count; may be empty
  std::uint32_t rate = 0;
  // The file ended before the audio it declares (or a FLAC frame was damaged): `samples`
  // hold what came before. Callers word a warning; nothing is printed here.
  bool cut_short = false;
};

// The same sound as two channels of equal length at a chosen rate.
struct Clip {
  std::vector<float> left, right;
  std::uint32_t rate = 0;
};

// Where decoded audio goes piece by piece: first the file's rate and the frames it states
// (bounded by the file's size; 0 when unknown), then pieces of interleaved stereo samples. A
// FLAC file read twice (decode's retry) may start twice, never after a piece.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void start(std::uint32_t rate, std::uint64_t frames) = 0;
  virtual void take(std::span<const float> stereo) = 0;
};

// What decoding in pieces found besides the samples.
struct Streamed {
  std::uint32_t rate = 0;
  bool cut_short = false;  // as in Decoded
};

// decode without holding the file or its samples whole: the same samples, in order, given to
// `sink` in pieces, with the same errors and retry.
verra::Result<Streamed> decode_pieces(const std::filesystem::path& path, PieceSink& sink);

// Decodes the file by its first four bytes ("fLaC" or "RIFF"), reading it in pieces. Errors are
// "{path}: {reason}".
verra::Result<Decoded> decode(const std::filesystem::path& path);

// decode over bytes in memory: the branch by the first four bytes, the FLAC retry included;
// errors without the path.
verra::Result<Decoded> decode_bytes(const std::string& bytes);

// The FLAC branch over bytes in memory; errors without the path. decode adds the retry with
// the stated minimum block size set to the maximum.
verra::Result<Decoded> flac(std::string_view bytes);

// The WAV branch over bytes in memory; errors without the path.
verra::Result<Decoded> wav(std::string_view bytes);

// Interleaved samples of `channels` channels to interleaved stereo: one channel is doubled,
// channels past the second are dropped, a last incomplete frame gives nothing.
std::vector<float> stereo(std::span<const float> samples, std::uint16_t channels);

// Whether every sample is a finite number: a float file may hold NaN or infinities, which no
// measurement or level matching can use.
bool finite_samples(std::span<const float> samples);

// The refusal of a file whose samples are not all finite numbers: "{path}: {reason}".
std::string not_finite(const std::filesystem::path& path);

// The decoded audio at `rate` Hz (truncated to a whole number, held to 32 bits) by Catmull-Rom
// cubic interpolation, with no filter; equal rates split the samples unchanged.
Clip resample(const Decoded& audio, double rate);

}  // namespace fretverra_core::audio
