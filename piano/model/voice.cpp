// Drawing the tone curves and summing them for a partial.
#include "piano/model/voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ivorykit::voice {

namespace {
constexpr double TAU = 2.0 * std::numbers::pi;
constexpr std::uint64_t VOICE_SALT = 0x9e370fb8b1149115ULL;

// Draws five curves in a fixed order from one generator seeded with `seed ^ VOICE_SALT`, so the
// same seed always gives the same set. Each curve takes fifteen draws, so reordering RANGES
// changes every later curve. The spectrum curves for decay and aftersound (rows 1 and 2) use
// slower cycle ranges than the level curve (row 0).
CurveSet set_of(std::uint64_t seed, double weight) {
  verra::SplitMix64 g(seed ^ VOICE_SALT);
  CurveSet s{};
  static constexpr std::array<std::array<double, 2>, 5> RANGES{
      {{0.15, 1.1}, {0.1, 0.6}, {0.1, 0.6}, {0.3, 1.5}, {0.3, 1.5}}};
  for (std::size_t i = 0; i < 5; ++i) s.curves[i] = Curve::make(g, RANGES[i][0], RANGES[i][1]);
  s.weight = weight;
  return s;
}
}  // namespace

// Each term takes three draws in order: cycles in [lo, hi), angle in [0, 2π) and a raw weight in
// [0.5, 1.5). Dividing by z = √(sq/2) makes the squared weights sum to 2. For example, five raw
// weights of 1 give sq = 5 and z ≈ 1.581, so each weight becomes ≈ 0.632. Raw weights are at least
// 0.5, so z is never zero.
Curve Curve::make(verra::SplitMix64& g, double lo, double hi) {
  Curve c{};
  double sq = 0.0;
  for (Term& t : c.terms) {
    const double u = g.uniform(), u1 = g.uniform(), u2 = g.uniform();
    t = {lo + (hi - lo) * u, TAU * u1, u2 + 0.5};
    sq += t.weight * t.weight;
  }
  const double z = std::sqrt(0.5 * sq);
  for (Term& t : c.terms) t.weight /= z;
  return c;
}

// For key curves, p runs from 0 to 1 across the keyboard, so `cycles` counts cosine periods over
// the keys. For spectrum curves, p is octaves above 27.5 Hz.
double Curve::at(double p) const {
  double s = 0.0;
  for (const Term& t : terms) s += t.weight * std::cos(TAU * t.cycles * p + t.angle);
  return s;
}

// Two sets are made only for a distinct, nonzero b and x > 0. Their weights are √(1−x²) and x, so
// the squared weights sum to 1; x = 0.6 gives 0.8 and 0.6. A zero seed a forces scale to 0.
Voice Voice::character(std::uint64_t a, std::uint64_t b, double x, double scale) {
  Voice v;
  v.scale = a != 0 ? std::clamp(scale, 0.0, 16.0) : 0.0;
  const double xc = std::clamp(x, 0.0, 1.0);
  if (b != 0 && b != a && xc > 0.0) {
    v.sets.push_back(set_of(a, std::sqrt(1.0 - xc * xc)));
    v.sets.push_back(set_of(b, xc));
  } else {
    v.sets.push_back(set_of(a, 1.0));
  }
  return v;
}

// Works out the key part on every call. Callers summing many partials of one key can call key_part
// once and use the four-argument form.
Sums Voice::sums(std::size_t i, double f, std::size_t k) const {
  return sums(i, f, k, key_part(k));
}

// kappa is 0 at key 0 and 1 at key 87. Only the first two sets are stored; any unfilled entry
// stays zero.
Voice::KeyPart Voice::key_part(std::size_t k) const {
  const double kappa = double(k) / 87.0;
  KeyPart p;
  for (std::size_t j = 0; j < sets.size() && j < p.at.size(); ++j)
    p.at[j] = {sets[j].curves[3].at(kappa), sets[j].curves[4].at(kappa)};
  return p;
}

// x is floored at 0, so frequencies below 27.5 Hz count as 27.5 (110 Hz gives 2). li grows with
// the partial index (i = 3 gives 2). sigma flips the hollowness curve's sign between even and odd
// partials.
Sums Voice::sums(std::size_t i, double f, std::size_t k, const KeyPart& key) const {
  const double x = std::log2(std::max(f / 27.5, 1.0));
  const double kappa = double(k) / 87.0;
  const double sigma = i % 2 == 0 ? 0.5 : -0.5;
  const double li = std::log2(double(i) + 1.0);
  Sums s{0.0, 0.0, 0.0};
  for (std::size_t j = 0; j < sets.size(); ++j) {
    const CurveSet& set = sets[j];
    const double c1 = set.curves[0].at(x), c2 = set.curves[1].at(x), c3 = set.curves[2].at(x);
    const bool kept = j < key.at.size();
    // Sets past KeyPart's two slots evaluate the same expression that key_part uses, so both
    // overloads give identical bits.
    const double c4 = kept ? key.at[j][0] : set.curves[3].at(kappa);
    const double c5 = kept ? key.at[j][1] : set.curves[4].at(kappa);
    s.level += set.weight * (4.0 * c1 + li * c4 + 2.5 * sigma * c5);
    s.decay += set.weight * 0.5 * c2;
    s.after += set.weight * 3.5 * c3;
  }
  return s;
}

}  // namespace ivorykit::voice
