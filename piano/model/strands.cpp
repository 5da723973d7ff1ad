// Drawing the strand layout, blending it toward a second seed, and the per-key strand values.
#include "piano/model/strands.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "base/result.h"

namespace ivorykit::strands {

namespace {

constexpr std::uint64_t GAMMA = 0x9e3779b97f4a7c15ULL;
constexpr double TAU = 2.0 * std::numbers::pi;

// Scales a point farther than 1 from the centre back onto the unit circle.
Point onto_disc(Point p) {
  // Points inside the disc are returned unchanged.
  const double r = std::sqrt(p.x * p.x + p.y * p.y);
  if (r > 1.0) return {p.x / r, p.y / r};
  return p;
}

}  // namespace

Layout Layout::make(std::uint64_t seed, double attractor) {
  // Every stream is seeded from the inputs mixed with its own constant, and the order of the draws
  // fixes the layout, so adding or reordering a draw changes every layout made from a seed.
  verra::SplitMix64 g((seed * GAMMA) ^ 0x9e3779b928eea914ULL);
  Layout L{};
  const double u = g.uniform();
  // Group counts 1, 2, 3 and 4 come with chances of 40, 30, 20 and 10 percent.
  const std::size_t count = u < 0.4 ? 1 : u < 0.7 ? 2 : u < 0.9 ? 3 : 4;
  struct Centre {
    Point c;
    double spread;
  };
  std::vector<Centre> centres;
  for (std::size_t i = 0; i < count; ++i) {
    // The square root spreads the centres evenly over the area within radius 0.85.
    const double r = 0.85 * std::sqrt(g.uniform());
    const double a = TAU * g.uniform();
    const double s = 0.04 + 0.22 * g.uniform();
    centres.push_back({{r * std::cos(a), r * std::sin(a)}, s});
  }
  std::array<Point, STRANDS> pts{};
  for (std::size_t j = 0; j < STRANDS; ++j) {
    const double a = g.uniform();
    const double b = g.uniform();
    Point p;
    // Four strands in five join a group; the rest are scattered evenly over the disc.
    if (a < 0.8) {
      // Group 0 takes 3/(count + 2) of the grouped strands and each other group 1/(count + 2).
      // With count 2, q falls in [0, 4): below 3 gives group 0, and [3, 4) gives group 1.
      const double q = b * double(count + 2);
      const std::size_t grp =
          q < 3.0 ? 0 : std::min<std::size_t>(std::size_t(std::floor(q - 2.0)), count - 1);
      L.member[j] = std::uint8_t(grp);
      const double gx = g.near_normal();
      const double gy = g.near_normal();
      p = {centres[grp].c.x + centres[grp].spread * gx,
           centres[grp].c.y + centres[grp].spread * gy};
    } else {
      L.member[j] = std::nullopt;
      const double th = g.uniform();
      const double r = std::sqrt(b);
      p = {r * std::cos(TAU * th), r * std::sin(TAU * th)};
    }
    pts[j] = onto_disc(p);
  }
  const double d = g.uniform();
  const double pull = std::clamp(attractor, 0.0, 3.0);
  // The pull towards the first centre grows with the attractor: an attractor of 0 gives q = 0, and
  // an attractor of 1 with d = 0.5 moves each point halfway. A mix of two points in the disc stays
  // in the disc.
  const double q = 1.0 - std::pow(0.8 - 0.6 * d, pull);
  const Point c0 = centres[0].c;
  for (Point& p : pts) p = {p.x + q * (c0.x - p.x), p.y + q * (c0.y - p.y)};
  for (std::size_t i = 0; i < count; ++i) {
    const double a = g.uniform(), b = g.uniform(), c = g.uniform();
    // split_hz lies in 0.2..2, cents in −3..3 and decay_exp in −1..1.
    L.groups.push_back({0.2 + 1.8 * a, 3.0 * (2.0 * b - 1.0), 2.0 * c - 1.0});
  }
  std::array<Point, STRANDS> drift{};
  for (std::size_t o = 0; o < OCTAVES; ++o)
    for (std::size_t j = 0; j < STRANDS; ++j) {
      const double gx = g.near_normal();
      const double gy = g.near_normal();
      // The drift carries 0.7 of the previous octave's offset plus fresh noise and starts from
      // zero. Each octave's point is the base point plus this drift, put back onto the disc.
      drift[j] = {0.7 * drift[j].x + 0.05 * gx, 0.7 * drift[j].y + 0.05 * gy};
      L.octaves[o][j] = onto_disc({pts[j].x + drift[j].x, pts[j].y + drift[j].y});
    }
  return L;
}

Strands Strands::build(std::uint64_t a, std::uint64_t b, double x, std::uint64_t c, double spread,
                       double key_variation, double attractor, double depth, double texture) {
  Strands s;
  // A key seed of zero turns the strands off, whatever the spread.
  s.amount = c != 0 ? std::clamp(spread, 0.0, 16.0) : 0.0;
  Layout L = Layout::make(a, attractor);
  // Blending needs a positive amount and a nonzero blend seed that differs from the layout seed.
  const bool blend = x > 0.0 && b != a && b != 0;
  if (blend) {
    verra::SplitMix64 g(b ^ 0x9e370783e5342bb1ULL);
    for (std::size_t j = 0; j < STRANDS; ++j) {
      const double gx = g.near_normal();
      const double gy = g.near_normal();
      for (auto& oct : L.octaves)
        oct[j] = onto_disc({oct[j].x + 0.07 * x * gx, oct[j].y + 0.07 * x * gy});
    }
    for (Group& grp : L.groups) {
      const double g1 = g.near_normal(), g2 = g.near_normal(), g3 = g.near_normal();
      // The factor lies in 0.1..4 before the result is clamped to 0.1..3 Hz.
      grp.split_hz =
          std::clamp((1.0 + std::clamp(0.2 * x * g1, -0.9, 3.0)) * grp.split_hz, 0.1, 3.0);
      grp.cents = std::clamp(grp.cents + 0.8 * x * g2, -4.0, 4.0);
      grp.decay_exp = std::clamp(grp.decay_exp + 0.25 * x * g3, -1.0, 1.0);
    }
  }
  s.member = L.member;
  s.octaves = L.octaves;
  s.groups = L.groups;

  {
    verra::SplitMix64 g((a * GAMMA) ^ 0x9e3779b9a1dd3604ULL);
    std::vector<std::pair<double, double>> gm;
    for (std::size_t i = 0; i < s.groups.size(); ++i) {
      const double u = g.uniform(), v = g.uniform();
      // Each group has a motion in −1..1 and a time of 0.08·5^v, which lies in 0.08..0.4 s.
      gm.emplace_back(2.0 * u - 1.0, 0.08 * std::pow(5.0, v));
    }
    for (std::size_t j = 0; j < STRANDS; ++j) {
      if (!s.member[j]) {
        const double u = g.uniform(), v = g.uniform();
        s.motion[j] = 2.0 * u - 1.0;
        s.motion_time[j] = 0.08 * std::pow(5.0, v);
      } else {
        // Grouped strands share their group's time and scatter around its motion.
        const auto& [m, t] = gm[*s.member[j]];
        s.motion[j] = std::clamp(m + 0.25 * g.near_normal(), -1.0, 1.0);
        s.motion_time[j] = t;
      }
    }
  }
  std::array<double, STRANDS> grain{};
  {
    verra::SplitMix64 g((a * GAMMA) ^ 0x9e3779b901cd77f0ULL);
    std::vector<double> gg;
    for (std::size_t i = 0; i < s.groups.size(); ++i) {
      const double u = g.uniform();
      // Squaring the draw leans grain towards 0.
      gg.push_back(u * u);
    }
    for (std::size_t j = 0; j < STRANDS; ++j) {
      if (!s.member[j]) {
        const double u = g.uniform();
        grain[j] = u * u;
      } else {
        grain[j] = std::clamp(gg[*s.member[j]] + 0.1 * g.near_normal(), 0.0, 1.0);
      }
    }
  }
  if (blend) {
    verra::SplitMix64 g(b ^ 0x9e3779b9315c3bb2ULL);
    for (std::size_t j = 0; j < STRANDS; ++j) {
      const double g1 = g.near_normal(), g2 = g.near_normal(), g3 = g.near_normal();
      s.motion[j] = std::clamp(s.motion[j] + 0.15 * x * g1, -1.0, 1.0);
      // The blend scales motion times by a log-normal factor, then keeps them in 0.05..0.6 s.
      s.motion_time[j] = std::clamp(s.motion_time[j] * std::exp(0.2 * x * g2), 0.05, 0.6);
      grain[j] = std::clamp(grain[j] + 0.1 * x * g3, 0.0, 1.0);
    }
  }
  {
    verra::SplitMix64 g(c ^ 0x9e3712dc061c3d47ULL);
    // The per-key offsets, turns and motions depend only on the key seed c.
    s.key_offsets.resize(KEYS);
    for (auto& key : s.key_offsets)
      for (Point& p : key) {
        const double gx = g.near_normal();
        const double gy = g.near_normal();
        p = {0.07 * gx, 0.07 * gy};
      }
    s.key_turns.resize(KEYS);
    for (auto& t : s.key_turns) {
      const double u = g.uniform();
      const double n = g.near_normal();
      // The turn is an angle in 0..2π, and the spread factor lies in 0.7..1.3 because the normal
      // draw is clamped.
      t = {TAU * u, 1.0 + 0.12 * std::clamp(n, -2.5, 2.5)};
    }
  }
  {
    verra::SplitMix64 g(c ^ 0x9e3737af355d0240ULL);
    s.key_motion.resize(KEYS);
    for (auto& key : s.key_motion)
      for (double& m : key) m = 0.15 * g.near_normal();
  }
  // With the strands off, depth and texture have no effect: the motion amount and the grain are
  // zero.
  const bool on = s.amount != 0.0;
  s.motion_amount = on ? std::clamp(depth, 0.0, 16.0) : 0.0;
  const double tex = std::clamp(texture, 0.0, 16.0);
  for (std::size_t j = 0; j < STRANDS; ++j) s.grain[j] = on ? grain[j] * tex : 0.0;
  s.key_variation = std::clamp(key_variation, 0.0, 8.0);
  return s;
}

Point Strands::point(std::size_t k, std::size_t j) const {
  VERRA_ASSERT(j < STRANDS);
  // The key interpolates between octave o and o + 1 with t the fraction of the way. Key 30 gives o
  // = 2 and t = 0.5, and key 87 gives o = 7 and t = 0.25. The cap at 7 keeps o + 1 within the nine
  // octaves.
  const std::size_t o = std::min<std::size_t>(k / 12, 7);
  const double t = double(k) / 12.0 - double(o);
  const Point a = octaves[o][j], b = octaves[o + 1][j];
  const Point off = key_offsets[std::min<std::size_t>(k, KEYS - 1)][j];
  return onto_disc({a.x + t * (b.x - a.x) + key_variation * off.x,
                    a.y + t * (b.y - a.y) + key_variation * off.y});
}

std::array<std::pair<double, double>, STRANDS> Strands::motion_of(std::size_t k, double f0) const {
  std::array<std::pair<double, double>, STRANDS> out;
  if (amount == 0.0 || motion_amount == 0.0) {
    // Off strands get zero depth, so their amplitude stays at 1; the time of 0.1 s is then unused.
    out.fill({0.0, 0.1});
    return out;
  }
  const std::size_t kk = std::min<std::size_t>(k, KEYS - 1);
  // Times grow below middle C: f0 = 65.4 Hz gives 4^0.3 ≈ 1.52, and the factor is kept within
  // 0.4..2.5.
  const double g = std::clamp(std::pow(261.6 / f0, 0.3), 0.4, 2.5);
  for (std::size_t j = 0; j < STRANDS; ++j) {
    double m = std::clamp(motion[j] + key_variation * key_motion[kk][j], -1.0, 1.0);
    // Zero and negative motions are softened by 0.9.
    if (!(m > 0.0)) m *= 0.9;
    // Depth stays at or above −0.9, so 1 + d·e^(−t/τ) stays at or above 0.1 at the onset.
    out[j] = {std::clamp(motion_amount * m, -0.9, 2.0), g * motion_time[j]};
  }
  return out;
}

}  // namespace ivorykit::strands
