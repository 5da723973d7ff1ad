/*
 * Builds the impulse response of an instrument body for each stereo side and turns a left/right
 * pair into the spectra a regulated body response is built from. body_side picks the source: a
 * measured guitar table when the voicing has one, else a generated body plus an optional
 * soundboard. Each source is a set of modal partials rendered and scaled to unit energy.
 * body_response then takes that pair into the frequency domain and blends a share of flat response
 * into the lows.
 */
#include "piano/dsp/body.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

#include "base/convert.h"
#include "base/db.h"
#include "base/random.h"
#include "dsp/fft.h"
#include "piano/model/guitar_body.h"

namespace ivorykit::dsp {

namespace {

constexpr double PI = std::numbers::pi;
// ln 1000: a decay rate of LN_1000 / t60 drops an amplitude by 60 dB in t60 seconds.
constexpr double LN_1000 = 6.9078;

// A zero-mean level offset of about d dB from four draws.
double level_offset(verra::SplitMix64& g, double d) { return d * g.near_normal(); }

std::vector<float> to_f32(const std::vector<double>& x) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = float(x[i]);
  return out;
}

std::vector<double> measured_body(const BodyInputs& in, std::span<const model::GuitarBodyMode> t) {
  std::vector<Partial> modes;
  for (std::size_t j = 0; j < t.size(); ++j) {
    const double a = j == 0 ? in.air_mode : 0.0;
    // The air mode's offset in dB goes only to the table's first mode, and each mode's damping
    // comes from its own q times the filter_q knob.
    modes.push_back({t[j].hz, verra::db_to_gain(t[j].db + a),
                     PI * t[j].hz / (t[j].q * in.filter_q), 0.0, -PI / 2.0});
  }
  // One second of response, rate samples long.
  std::vector<double> x = modal_ir_cached(modes, verra::sat_cast<std::size_t>(in.rate), in.rate);
  unit_energy(x);
  return x;
}

std::vector<double> generated_body(const BodyInputs& in, int side) {
  const std::uint64_t salt = 0xb0d1;
  // Without spread, each side draws its own body from a seed that differs by side.
  if (!(in.stereo_spread > 0.0))
    return body_ir(in.rate, in.count, in.size, in.body_ring, in.tone_match,
                   in.seed ^ (salt + std::uint64_t(side)));
  if (side == 0)
    return body_ir(in.rate, in.count, in.size, in.body_ring, in.tone_match, in.seed ^ salt);
  // With spread, the right side starts from modes drawn with the same seed as the left. Each mode
  // then gets a phase shift of up to ±s·π and a level offset of about 3·s dB.
  std::vector<Partial> modes =
      body_modes(in.count, in.size, in.body_ring, in.tone_match, in.seed ^ salt);
  verra::SplitMix64 g(in.seed ^ 0x9e3779b92e94ccc5ULL);
  for (Partial& m : modes) {
    const double s = smooth_spread(in.stereo_spread, m.freq);
    const double v1 = g.uniform();
    const double x = level_offset(g, 3.0 * s);
    m.phase += (2.0 * v1 - 1.0) * s * PI;
    m.amp *= verra::db_to_gain(x);
  }
  std::vector<double> x = modal_ir(modes, body_length(in.body_ring, in.rate), in.rate);
  unit_energy(x);
  return x;
}

std::vector<double> soundboard_body(const BodyInputs& in, int side) {
  const bool spread = in.stereo_spread > 0.0;
  // With spread, both sides share the seed and so the same detune and phases; the right side is
  // scattered afterwards.
  const std::uint64_t j = spread ? 0 : std::uint64_t(side);
  verra::SplitMix64 g((0x5b0a + j) ^ in.seed ^ 0x9e3779b97f4a7c15ULL);
  std::vector<Partial> modes;
  modes.reserve(in.board.size());
  for (const BoardMode& b : in.board) {
    const double w1 = g.uniform(), w2 = g.uniform();
    // Each mode is detuned by up to ±0.2% (0.004 · ±0.5) and given a random phase.
    modes.push_back({b.freq * (1.0 + 0.004 * (w1 - 0.5)), b.amp, LN_1000 / b.t60, 0.0,
                     2.0 * PI * w2});
  }
  if (side == 1 && spread) {
    verra::SplitMix64 h(in.seed ^ 0x9e3779b92e947c17ULL);
    for (Partial& m : modes) {
      const double s = smooth_spread(in.stereo_spread, m.freq);
      const double x1 = h.uniform();
      const double x = level_offset(h, 3.0 * s);
      m.amp *= verra::db_to_gain(x);
      m.phase += (2.0 * x1 - 1.0) * s * PI;
    }
  }
  std::vector<double> x =
      modal_ir_cached(modes, verra::sat_cast<std::size_t>(1.2 * in.rate), in.rate);
  // The soundboard rings for 1.2 s, longer than the measured body.
  unit_energy(x);
  return x;
}

}  // namespace

BodyInputs BodyInputs::of(const params::Params& values, double rate, std::uint64_t seed,
                          std::size_t count, const std::optional<std::string>& voicing,
                          std::span<const BoardMode> board) {
  BodyInputs in;
  in.rate = rate;
  in.seed = seed;
  in.count = count;
  in.size = std::min(values.get("size"), 1.0);
  // std::min returns its first argument when that is NaN, so a NaN size survives the cap and is
  // reset here.
  if (std::isnan(in.size)) in.size = 1.0;
  in.body = values.get("body");
  in.soundboard = values.get("soundboard");
  in.stereo_spread = values.get("stereo_spread");
  in.body_ring = values.get("body_ring");
  in.tone_match = values.get("tone_match");
  in.air_mode = values.get("air_mode");
  in.filter_q = values.get("filter_q");
  in.voicing = voicing;
  in.board = board;
  return in;
}

double smooth_spread(double spread, double f) {
  // A smoothstep from 110 to 290 Hz scales the spread from 0.35 to 1 of itself: at 200 Hz, u = 0.5
  // and the factor is 0.35 + 0.65·0.5 = 0.675.
  const double u = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
  return spread * (0.35 + 0.65 * (u * u * (3.0 - 2.0 * u)));
}

std::vector<float> body_side(const BodyInputs& in, int side) {
  // A measured table replaces the generated body, and the soundboard is then left out.
  if (in.voicing) {
    const auto table = model::guitar_body(*in.voicing);
    if (!table.empty()) {
      std::vector<double> x = measured_body(in, table);
      for (double& v : x) v *= in.body * 0.8;
      return to_f32(x);
    }
  }
  std::vector<double> x = generated_body(in, side);
  for (double& v : x) v *= in.body * 0.8;
  if (in.soundboard > 0.0) {
    const std::vector<double> b = soundboard_body(in, side);
    // The sum is as long as the longer of the two responses.
    if (x.size() < b.size()) x.resize(b.size(), 0.0);
    for (std::size_t i = 0; i < b.size(); ++i) x[i] += in.soundboard * 0.55 * b[i];
  }
  return to_f32(x);
}

LowCut LowCut::at(double rate) {
  const double w = 2.0 * PI * 300.0 / rate;
  const double s = std::sin(w), c = std::cos(w);
  // A Butterworth Q of 1/√2; the coefficients are a 300 Hz high-pass normalised by a0.
  const double alpha = s / std::sqrt(2.0);
  const double n = 1.0 + alpha;
  return {float((1.0 + c) / 2.0 / n), float(-(1.0 + c) / n), float((1.0 + c) / 2.0 / n),
          float(-2.0 * c / n), float((1.0 - alpha) / n)};
}

regulate::BodyResponse body_response(std::span<const float> left, std::span<const float> right,
                                     const LowCut& cut, float keep, double rate) {
  using cf32 = std::complex<float>;
  const std::size_t longest = std::max(left.size(), right.size());
  // A power of two of at least 65536 that holds the longer side; bins lie rate/N apart.
  const std::size_t N = std::max<std::size_t>(65536, std::bit_ceil(longest));
  const std::size_t B = N / 2 + 1;
  // Aligned buffers: the transform's plan (and so its rounding) depends on the alignment, which
  // heap vectors leave to chance.
  verra::dsp::AlignedVec<float> pad(N);
  verra::dsp::AlignedVec<cf32> spec(B);
  auto spectrum = [&](std::span<const float> x) {
    std::fill(pad.begin(), pad.end(), 0.0f);
    std::copy(x.begin(), x.end(), pad.begin());
    verra::dsp::fft_r2c(N, pad.data(), spec.data());
    return std::vector<cf32>(spec.begin(), spec.end());
  };
  std::vector<cf32> xl = spectrum(left), xr = spectrum(right);
  std::vector<cf32> y(B, cf32(0.0f, 0.0f));
  // y is keep·(1 − H), large where the high-pass H cuts. Each side keeps 1 − y of itself and adds
  // y of a flat response. With keep at 0, y stays zero and the spectra pass through unchanged.
  if (keep > 0.0f) {
    for (std::size_t k = 0; k < B; ++k) {
      const double th = 2.0 * PI * double(k) / double(N);
      // z is e^(−iθ) at bin k, so num/den is the filter's response at that bin's frequency.
      const cf32 z(float(std::cos(th)), float(-std::sin(th)));
      const cf32 z2 = z * z;
      const cf32 num = cut.b0 + cut.b1 * z + cut.b2 * z2;
      const cf32 den = 1.0f + cut.a1 * z + cut.a2 * z2;
      y[k] = keep * (1.0f - num / den);
      xl[k] = xl[k] * (1.0f - y[k]) + y[k];
      xr[k] = xr[k] * (1.0f - y[k]) + y[k];
    }
  }
  return regulate::BodyResponse::with_send(std::move(xl), std::move(xr), std::move(y),
                                           rate / double(N));
}

}  // namespace ivorykit::dsp
