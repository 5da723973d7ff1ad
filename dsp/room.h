// The last stage of an engine's signal chain: adds a generated reverb to a stereo block or piece
// in place, and cuts the convolvers' tail once the input has been silent long enough and the
// output has stayed below about -110 dBFS for 0.2 s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "dsp/conv.h"
#include "dsp/reverb_irs.h"
#include "dsp/reverb_spec.h"

namespace fretverra_core::stream::room {

using conv::Convolver;
using verra::dsp::AlignedVec;

// The convolvers: four for true stereo (each input feeds both outputs), two for a parallel pair.
struct TrueStereo {
  Convolver ll, lr, rl, rr;
};
struct Parallel {
  Convolver ll, rr;
};
using Stage = std::variant<TrueStereo, Parallel>;

// Output magnitude below which the room counts as quiet (about -110 dBFS).
inline constexpr float QUIET_LEVEL = 3.16e-6f;

class Room {
 public:
  Room(const reverb::Irs& irs, const dsp::ReverbSpec& spec, double rate);

  // Processes the first n frames of both channels in place: n = 1024 for a block (left holds at
  // least 1024 frames), n = min(left length, 1024) for a piece. Right holds at least n frames.
  void run(std::span<float> left, std::span<float> right, bool piece);
  // Whether any convolver's output may still be non-zero.
  bool busy() const;

  std::uint64_t silence_needed() const { return silence_needed_; }
  std::uint64_t quiet_needed() const { return quiet_needed_; }
  bool resting() const { return resting_; }

 private:
  void convolve(Convolver& c, const float* in, float* out, std::size_t n, bool piece);
  // Two convolvers fed the same input: a block is transformed once for both.
  void convolve_pair(Convolver& a, Convolver& b, const float* in, float* out_a, float* out_b,
                     std::size_t n, bool piece);

  AlignedVec<float> wet_l_, wet_r_, cross_, cross_r_;
  Stage stage_;
  std::uint64_t silent_frames_ = 0;
  std::uint64_t quiet_frames_ = 0;
  std::uint64_t quiet_needed_ = 0;
  std::uint64_t silence_needed_ = 0;
  float dry_ = 1.0f;
  float wet_ = 0.0f;
  bool resting_ = false;
};

// How long the input must be silent before a response's tail may be cut, in frames (a multiple
// of 1024): the end of the latest 1024-frame block from which on the response holds something
// more than 20 dB louder than anything in the `window` frames before that block.
std::uint64_t guard(std::span<const float> response, std::uint64_t window);

}  // namespace fretverra_core::stream::room
