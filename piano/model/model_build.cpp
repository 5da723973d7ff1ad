/*
 * Builds the parts the note model is made from and hands them to Model::make. build_model resolves
 * the values, splits them into per-key sets where curves exist, draws each unison string's detune
 * and turns the soundboard modes into a relative response. Detunes come from two random streams.
 * The per-key fault records are seeded by the set's `seed` parameter, and the per-string draw is
 * seeded by the engine's seed. A key's faults therefore follow the set, while the spread varies
 * with the engine's seed.
 */
#include "piano/model/model_build.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "piano/model/character.h"

namespace ivorykit::model {

namespace {

// Linear through (key index, value) knots, the first segment whose upper knot reaches k.
template <std::size_t N>
double through(const std::array<std::pair<double, double>, N>& knots, double k) {
  // Outside the knots the end segment is extended, not clamped, and a key below the first knot
  // uses the first segment. Example: REGISTER at key 36 picks the segment from 24 to 48 and gives
  // 1 + 1.2·12/24 = 1.6.
  for (std::size_t i = 1; i < N; ++i) {
    if (knots[i].first >= k || i + 1 == N) {
      const auto [x0, y0] = knots[i - 1];
      const auto [x1, y1] = knots[i];
      return y0 + (y1 - y0) * (k - x0) / (x1 - x0);
    }
  }
  return knots[0].second;
}

// The sum of four draws, less 2, times 1.732. For draws on [0, 1) this is a roughly normal value
// with mean 0 and variance 1.
double normal(const std::array<double, 23>& u, std::size_t from) {
  return (u[from] + u[from + 1] + u[from + 2] + u[from + 3]) * 1.732 - 3.464;
}

}  // namespace

std::size_t strings_of(std::size_t k) { return k < 8 ? 1 : k < 28 ? 2 : 3; }

std::vector<params::Params> key_sets(const params::Params& p) {
  std::vector<params::Params> out;
  if (p.curves.empty()) return out;
  out.reserve(KEYS);
  for (std::size_t k = 0; k < KEYS; ++k) {
    // Each key's copy drops its curves and holds every curved row at its value for MIDI key k +
    // 21.
    params::Params key = p;
    key.curves.clear();
    for (const params::Curve& c : p.curves) key.values[c.index] = p.at_key(c.index, int(k) + 21);
    out.push_back(std::move(key));
  }
  return out;
}

std::vector<UnisonRecord> unison_records(const params::Params& p) {
  verra::SplitMix64 g(seed_of(p.get("seed")) ^ 0x9e37df5972550242ULL);
  std::vector<UnisonRecord> out(KEYS);
  const double age = p.get("age");
  for (std::size_t k = 0; k < KEYS; ++k) {
    std::array<double, 23> u{};  // u[1..22]
    // Each key takes 22 draws in a fixed layout. u[1] decides aged, u[2..5] the shift, u[6..9] the
    // odd shift and u[10] the odd string; u[11..22] give the three wobbles, and u[0] is unused.
    for (std::size_t i = 1; i <= 22; ++i) u[i] = g.uniform();
    UnisonRecord& r = out[k];
    r.shift = 5.0 * normal(u, 2);
    r.odd_string = std::size_t(std::floor(u[10] * double(strings_of(k))));
    r.odd_shift = 9.0 * normal(u, 6);
    // With uniform draws a key is aged with probability 0.08 + 0.32·age, which is 40% at age 1.
    r.aged = u[1] < 0.08 + 0.32 * age;
    r.wobble = {normal(u, 11), normal(u, 15), normal(u, 19)};
  }
  return out;
}

std::vector<std::vector<double>> detunes(const params::Params& p, std::uint64_t seed) {
  static constexpr std::array<std::pair<double, double>, 4> REGISTER{
      {{0.0, 1.0}, {24.0, 1.0}, {48.0, 2.2}, {87.0, 4.0}}};
  const std::vector<UnisonRecord> records = unison_records(p);
  const double unison = p.get("unison"), reg = p.get("unison_register"), age = p.get("age");
  const double even = p.get("even_keys");
  verra::SplitMix64 g(seed ^ 0x9e3779b97f4a7c15ULL);
  std::vector<std::vector<double>> out(KEYS);
  for (std::size_t k = 0; k < KEYS; ++k) {
    const std::size_t n = strings_of(k);
    const UnisonRecord& r = records[k];
    // unison_register scales how far w follows the register curve: factor 1 up to key index 24,
    // 2.2 at 48 and 4 at 87.
    const double w = unison * (1.0 + reg * (through(REGISTER, double(k)) - 1.0));
    for (std::size_t i = 0; i < n; ++i) {
      // c spreads the strings evenly (−0.5, 0, 0.5 for three), so the fixed part covers ±w/2, and
      // a lone string gets none. near_normal is drawn once per string in key order, so a change in
      // one key's string count shifts the draws of every later key.
      const double c = n == 1 ? 0.0 : double(i) / double(n - 1) - 0.5;
      double d = g.near_normal() * w * 0.25 * (1.0 - 0.85 * even) + c * w;
      if (age > 0.0) {
        d += 0.8 * age * r.wobble[i];
        if (r.aged) {
          d += age * r.shift;
          // odd_string is clamped to the key's last string, so a two-string key still gets its odd
          // shift.
          if (i == std::min(r.odd_string, n - 1)) d += age * r.odd_shift;
        }
      }
      out[k].push_back(d);
    }
  }
  return out;
}

std::vector<std::pair<double, double>> board_response(std::span<const dsp::BoardMode> modes) {
  constexpr std::size_t POINTS = 1200;
  constexpr int HALF = 40;
  std::vector<double> log_mag(POINTS), lg(POINTS);
  for (std::size_t i = 0; i < POINTS; ++i) {
    lg[i] = 4.643856189774724 + 9.643856189774723 * double(i) / 1199.0;
    const double f = std::pow(2.0, lg[i]);
    double re = 0.0, im = 0.0;
    for (const dsp::BoardMode& m : modes) {
      const double x = f / m.freq;
      const double q = x / (std::numbers::pi * m.freq * m.t60 / 6.9078);
      const double y = 1.0 - x * x;
      re += m.amp * x * q / (q * q + y * y);
      im += m.amp * x * y / (q * q + y * y);
    }
    // Magnitudes are floored at 1e-12 so the log stays finite where the modes cancel.
    log_mag[i] = std::log(std::max(std::sqrt(re * re + im * im), 1e-12));
  }
  std::vector<std::pair<double, double>> out(POINTS);
  for (std::size_t i = 0; i < POINTS; ++i) {
    // The window reaches up to 40 points either side and shrinks near the ends, to 41 points at
    // the first point.
    const std::size_t lo = i >= HALF ? i - HALF : 0;
    const std::size_t hi = std::min(POINTS - 1, i + HALF);
    double sum = 0.0;
    for (std::size_t j = lo; j <= hi; ++j) sum += log_mag[j];
    out[i] = {lg[i], std::exp(log_mag[i] - sum / double(hi - lo + 1))};
  }
  return out;
}

std::shared_ptr<const Model> build_model(const params::Params& resolved, double rate,
                                         std::uint64_t seed,
                                         std::optional<pluck::PluckSetup> pluck,
                                         std::span<const dsp::BoardMode> board) {
  ModelParts parts;
  // key_sets and detunes read this resolved copy. The engine's seed both seeds the detune draws
  // and becomes key_salt.
  parts.params = resolved.resolved();
  parts.key_params = key_sets(parts.params);
  parts.unison_cents = detunes(parts.params, seed);
  parts.board_gain = board_response(board);
  parts.pluck = std::move(pluck);
  parts.rate = rate;
  parts.key_salt = seed;
  return Model::make(std::move(parts));
}

}  // namespace ivorykit::model
