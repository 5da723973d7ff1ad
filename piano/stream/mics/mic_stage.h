// The engine's microphones: up to four (inside, player, side, ambient) that hear the strings, the
// body, the strike and the string resonance each in their own measure, through their own
// filters, width and (the ambient one) early reflections, mixed into one stereo bus with an
// overall width and a presence lift around 2.5 kHz.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "piano/params/params.h"

namespace ivorykit::stream::mics {

// A biquad in 32-bit floats: coefficients a1, a2, b0, b1, b2 and state z1, z2.
struct Biquad {
  float a1 = 0.0f, a2 = 0.0f, z1 = 0.0f, z2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
  bool resting() const { return z1 == 0.0f && z2 == 0.0f; }
};

struct StereoSection {
  Biquad left, right;
};

struct Tap {
  std::uint64_t delay = 0;  // samples
  float left = 0.0f, right = 0.0f;
};

struct Mic {
  std::vector<StereoSection> sections;
  std::optional<std::vector<Tap>> taps;
  std::vector<float> ring;  // power-of-two length
  std::uint64_t pos = 0;
  std::uint64_t quiet = 0;
  float gain = 1.0f, body = 1.0f, strike = 1.0f, resonance = 1.0f, width = 1.0f;
};

// One lane of a section pass: a biquad over the frames of one buffer.
struct Lane {
  Biquad* biquad;
  float* samples;
};

// What the stage reads of the block: frames 0..n of each.
struct StageInputs {
  std::span<const float> direct_left, direct_right, body_left, body_right, resonance_left,
      resonance_right, strike_feed;
};

struct Mics {
  std::vector<Mic> mics;
  std::vector<float> scratch_left, scratch_right, mono;
  std::vector<std::array<std::vector<float>, 2>> buffers;  // per microphone: left, right input
  std::uint32_t presence_on = 0;
  StereoSection presence;
  float master = 0.0f;
  float width = 1.0f;
  std::vector<Lane> lanes;  // the section pass's lane list, sized at construction

  // Frames 0..n (at most 1024) of the microphone bus into out_left and out_right.
  void run(const StageInputs& in, std::size_t n, std::span<float> out_left,
           std::span<float> out_right);
  // Whether a reflection ring still holds sound (above 1e-9).
  bool ringing() const;
};

// The set of the resolved parameters; none for the defaults (the block driver's plain sum).
std::optional<Mics> make_mics(const params::Params& values, double rate, std::uint64_t seed);

// Runs each lane's biquad in place over n frames: up to eight at once with AVX2, else one by
// one; the same values either way.
void run_lanes(std::span<const Lane> lanes, std::size_t n);
void run_lanes_portable(std::span<const Lane> lanes, std::size_t n);
void run_lanes_avx2(std::span<const Lane> lanes, std::size_t n);

}  // namespace ivorykit::stream::mics
