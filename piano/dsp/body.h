// The piano engine's wooden body: the two impulse responses its body convolvers play (generated
// modes, or a measured guitar body, with the designed soundboard mixed in) and the body path's
// response that the feed shares and the level law consult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "piano/dsp/modal.h"
#include "piano/params/params.h"
#include "piano/tables/body_response.h"

namespace ivorykit::dsp {

// What the body sides are made from.
struct BodyInputs {
  double rate = 48000.0;
  std::uint64_t seed = 0;
  std::size_t count = 80;  // generated modes
  double size = 1.0;       // at most 1
  double body = 0.0;
  double soundboard = 0.0;
  double stereo_spread = 0.0;
  double body_ring = 1.0;
  double tone_match = 1.0;
  double air_mode = 0.0;
  double filter_q = 1.0;
  std::optional<std::string> voicing;  // of the plucked set-up, when there is one
  std::span<const BoardMode> board;    // the soundboard's modes

  static BodyInputs of(const params::Params& values, double rate, std::uint64_t seed,
                       std::size_t count, const std::optional<std::string>& voicing,
                       std::span<const BoardMode> board);
};

// The spread of a random difference between the sides at frequency f: 0.35 of stereo_spread up
// to 110 Hz, all of it from 290 Hz on.
double smooth_spread(double spread, double f);

// The response of side 0 (left) or 1 (right).
std::vector<float> body_side(const BodyInputs& in, int side);

// The second-order high-pass at 300 Hz (Q 1/√2) that keeps the low strings off the body.
struct LowCut {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  static LowCut at(double rate);
};

// The body path's response from the two sides, the low cut and the share of the sound below
// it that bypasses the body (1 − body_low).
regulate::BodyResponse body_response(std::span<const float> left, std::span<const float> right,
                                     const LowCut& cut, float keep, double rate);

}  // namespace ivorykit::dsp
