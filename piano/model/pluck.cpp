// Choosing a string and fret, and the spectrum of a pluck.
#include "piano/model/pluck.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ivorykit::pluck {

namespace {
// A position on the string kept off its ends and mirrored into the near half.
double mirrored(double p) {
  // Clamping keeps the point off the string's ends, and folding it into the near half changes no
  // |sin(πnp)| term, since p and 1 − p give the same magnitude: 0.7 becomes 0.3.
  p = std::clamp(p, 0.005, 0.995);
  return p > 0.5 ? 1.0 - p : p;
}
}  // namespace

// Strings that can reach the key are tried first without the busy ones, then with them. Among the
// strings tried, the lowest fret wins. With open notes {40, 45, 50}, a top fret of 22 and key 52,
// the frets are 12, 7 and 2, so string 2 at fret 2 is chosen.
std::pair<std::size_t, std::uint8_t> PluckSetup::choose(std::uint8_t key,
                                                        std::span<const bool> busy) const {
  auto pick = [&](bool mind_busy) -> std::optional<std::pair<std::size_t, std::uint8_t>> {
    std::optional<std::pair<std::size_t, std::uint8_t>> best;
    for (std::size_t i = 0; i < open_notes.size(); ++i) {
      if (key < open_notes[i] || key - open_notes[i] > top_fret) continue;
      if (mind_busy && i < busy.size() && busy[i]) continue;
      const auto fret = std::uint8_t(key - open_notes[i]);
      // The strict comparison keeps the earlier string when two frets tie.
      if (!best || fret < best->second) best = {{i, fret}};
    }
    return best;
  };
  if (auto c = pick(true)) return *c;
  if (auto c = pick(false)) return *c;
  // Nothing can reach: a key under the lowest open note gets string 0, open; a key above every
  // reach gets the last string at its top fret.
  if (open_notes.empty() || key < open_notes[0]) return {0, 0};
  return {open_notes.size() - 1, top_fret};
}

double PluckSetup::amplitude(std::size_t n, double fn, std::uint8_t fret) const {
  constexpr double PI = std::numbers::pi;
  const double nn = double(n);
  // g is the open length over the stopped length, so the positions scale with it: at fret 12, g =
  // 2 and a pluck point of 0.2 becomes 0.4.
  const double g = std::pow(2.0, double(fret) / 12.0);
  const double p = mirrored(pluck_point * g);
  // The comb of the pluck position falls as 1/n and is floored at 1e-4, so a partial on a node is
  // never silenced.
  const double c = std::max(std::fabs(std::sin(PI * nn * p)), 1e-4) / nn;
  const double sw = softness * g * PI * nn;
  const double s = std::exp(-(sw * sw) / 2.0);
  if (!pickup || pickup->mix <= 0.0) return c * s;
  const PickupSetup& pk = *pickup;
  const double q = mirrored(pk.point * g);
  const double t1 = 1.0 - pk.tone;
  // The tone moves the resonance from hz/10 (tone 0) up to hz (tone 1), and the Q from 0.5 up to
  // pk.q.
  const double h = pk.hz / std::sqrt(99.0 * t1 * t1 + 1.0);
  const double qe = (pk.q - 0.5) * pk.tone * pk.tone + 0.5;
  const double x = fn / h;
  const double xq = x / qe, y = 1.0 - x * x;
  // The magnitude of a second-order resonance at x = fn/h, times the comb of the pickup's own
  // position.
  const double r = std::fabs(std::sin(PI * nn * q)) / std::sqrt(xq * xq + y * y);
  const double aw = pk.width * g * PI * nn;
  const double a = std::exp(-(aw * aw) / 2.0);
  return c * s * (a * r * pk.mix + (1.0 - pk.mix));
}

}  // namespace ivorykit::pluck
