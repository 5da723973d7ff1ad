// One-shot noises of the playing hand: clicks (pick or nail, fret, a finger tapping a string) and
// the squeak of a finger sliding along a wound string. Each is computed whole when asked for and
// queued as a `Noise` that the block loop mixes into the string signal from its read position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/fft.h"
#include "engine/stream/strings/pluck.h"

namespace fretverra_core::stream::strings {

struct Noise {
  std::vector<float> samples;
  std::size_t pos = 0;  // read position
};

// The string engine's state that its noises use.
struct NoiseContext {
  double sample_rate = 48000.0;
  uint64_t noise_rng = 0;  // SplitMix64 state shared by the engine's noises
  std::size_t now = 0;     // frame within the block being performed
  double finger_noise = 0.0;
  const pluck::Setup* setup = nullptr;  // the engine's own set-up: strings and pickup
  std::vector<Noise> noises;
  // Storage reserved with the engine (see reserve_noises): sample buffers not sounding, and the
  // working room of a noise being made.
  std::vector<std::vector<float>> spare;
  std::vector<double> raw, heard;
  verra::dsp::AlignedVec<verra::dsp::cf64> spectrum;
};

// Reserves storage for `count` noises of up to `longest` seconds (from any block offset) and
// the working room of the longest squeak, so that making noises does not allocate.
void reserve_noises(NoiseContext& cx, std::size_t count, double longest);
// An empty noise with a buffer from the spare ones; when none is spare the oldest sounding noise
// gives its buffer up (the newest noise is the one a player hears); a context with nothing
// reserved allocates.
Noise take_noise(NoiseContext& cx);
// Finished noises of `noises` leave it, their buffers going back to the spare ones.
void drop_finished(NoiseContext& cx, std::vector<Noise>& noises);

// Queues a click of amplitude `a` decaying 60 dB over `d` seconds; `differentiate` queues the
// differences of successive values instead.
void click(NoiseContext& cx, double a, double d, bool differentiate);

// Queues the squeak of a finger moving along string `string` from fret `from` to fret `to` in
// `c` seconds; without `whole` only the second half of the movement is heard.
void squeak(NoiseContext& cx, std::size_t string, double from, double to, double c, bool whole);

// Samples as the set-up's pickup hears them, with a 5 ms raised-cosine fade-in: the pickup's
// response applied in the frequency domain over 2048 samples of pre-roll (the hand's noises
// pass through it).
std::vector<double> shape_by_pickup(const pluck::Setup& setup, std::span<const double> in,
                                    double sample_rate);
// The same into `out`, with `spectrum` as working room (neither allocates within its capacity).
void shape_by_pickup_into(const pluck::Setup& setup, std::span<const double> in, double sample_rate,
                          verra::dsp::AlignedVec<verra::dsp::cf64>& spectrum,
                          std::vector<double>& out);

// Plans ahead the transforms a squeak of up to `longest` seconds uses at `sample_rate`, so that
// a squeak on the sound thread never waits on the planner.
void prepare_squeaks(double sample_rate, double longest);

}  // namespace fretverra_core::stream::strings
