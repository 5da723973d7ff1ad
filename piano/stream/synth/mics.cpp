/*
 * Gives each partial a stereo triple from seeded draws. Ungrouped, there is one draw per partial;
 * grouped, partials within 0.8% of a group's lowest frequency share one draw, taken per key and
 * group or, with even_keys, per frequency band. feed_shares reads the body response at each
 * partial, and early_level turns the placed partials into a dB level; both walk the order found
 * while grouping.
 */
#include "piano/stream/synth/mics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <numeric>

#include "base/db.h"
#include "base/random.h"

namespace ivorykit::stream::synth {

namespace {

constexpr double PI = std::numbers::pi;
constexpr std::uint64_t GOLDEN = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t GROUP_SALT = 0x57e2e000ULL;

// Four uniform draws summed and scaled to about zero mean and unit variance.
double gauss(verra::SplitMix64& r) { return r.near_normal(); }

// A smoothstep from 0.35 of the spread at or below 110 Hz to all of it from 290 Hz: at 200 Hz it
// gives 0.675·spread.
double smooth_spread(double f, double spread) {
  const double u = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
  return (0.35 + 0.65 * u * u * (3.0 - 2.0 * u)) * spread;
}

double applied_spread(double f, const SpreadSettings& s) {
  const double sp = smooth_spread(f, s.spread);
  const double floor = s.low * s.spread;
  return std::isnan(floor) ? sp : std::max(sp, floor);
}

// The triple of a level ratio r and an angle θ.
Triple triple_of(double r, double theta) {
  // f² + (r·f)² = 2 for any θ, so every triple carries LEFT_ONLY's power; r = 1 gives f = 1.
  const double f = std::sqrt(2.0 / (1.0 + r * r));
  return {float(f), float(r * f * std::cos(theta)), float(r * f * std::sin(theta))};
}

// The scale is 4 dB per unit of draw and spread: n = 1 at spread 0.5 asks for 2 dB.
double ratio_of(double n, double spread) { return verra::db_to_gain(n * spread * 4.0); }

struct Draw {
  double e, d, n;
};

// Two streams, one shared by every piano of this seed and one of the character, blended by the
// character share.
Draw character_draw(std::uint64_t start, std::pair<std::uint64_t, double> character) {
  const std::uint64_t b0 = start ^ GOLDEN;
  verra::SplitMix64 s(b0);
  verra::SplitMix64 t((character.first * GOLDEN) ^ b0);
  const double x = character.second;
  const double su1 = s.uniform(), su2 = s.uniform(), sg = gauss(s);
  const double tu1 = t.uniform(), tu2 = t.uniform(), tg = gauss(t);
  // Each field moves linearly from the shared draw to the character's: x = 0.25 goes a quarter of
  // the way.
  return {su1 + x * (tu1 - su1), su2 + x * (tu2 - su2), sg + x * (tg - sg)};
}

// The draws of the band edges b + 1 and b + 2 last used: groups come by rising frequency, so a
// band's edges are mostly those of the group before it, or one band up.
struct BandEdges {
  std::uint64_t b = 0;
  bool known = false;
  Draw lower{}, upper{};
};

// The draw of a group at frequency c when the draws follow the frequency band, not the key.
Draw band_draw(double c, const SpreadSettings& s, BandEdges& edges) {
  // Four bands per octave above 20 Hz: at 100 Hz q ≈ 9.29, so band 9 with phi ≈ 0.29 and h ≈ 0.20.
  const double q = 4.0 * std::log2(std::max(c, 20.0) / 20.0);
  const double fb = std::floor(q);
  const double phi = q - fb;
  const double h = phi * phi * (3.0 - 2.0 * phi);
  const auto b = static_cast<std::uint64_t>(fb);
  auto edge = [&](std::uint64_t e) {
    return character_draw((e << 36) ^ s.seed ^ GROUP_SALT, s.character);
  };
  if (!edges.known || edges.b != b) {
    // Moving up one band reuses the old upper edge as the new lower one, so only one edge is drawn
    // anew.
    edges.lower = edges.known && edges.b + 1 == b ? edges.upper : edge(b + 1);
    edges.upper = edge(b + 2);
    edges.b = b;
    edges.known = true;
  }
  const Draw a = edges.lower;
  const Draw bb = edges.upper;
  const double lo = std::min(h, 1.0 - h), hi = std::max(h, 1.0 - h);
  double k = a.d + h * (bb.d - a.d);
  // The blend of two uniform numbers mapped back to a uniform one.
  if (lo >= 1e-9) {
    // The h and 1 - h blend has a trapezoid distribution, and these three pieces are its CDF; with
    // a weight under 1e-9, k is already uniform. At h = 0.5, k = 0.25 maps to 0.125.
    if (k < lo) k = k * k / (2.0 * lo * hi);
    else if (k <= hi) k = (k - lo / 2.0) / hi;
    else k = 1.0 - (1.0 - k) * (1.0 - k) / (2.0 * lo * hi);
  }
  // e follows the nearer edge. Dividing by √(h² + (1-h)²) keeps the blended normal at unit
  // variance, which means √2 times at h = 0.5.
  return {h < 0.5 ? a.e : bb.e, std::clamp(k, 0.0, 1.0),
          (a.n + h * (bb.n - a.n)) / std::sqrt(hi * hi + lo * lo)};
}

// An ordering key giving 64-bit floats their total order.
std::int64_t total_order(double x) {
  // Negatives have their other 63 bits flipped, so larger magnitudes sort lower; -0.0 sorts just
  // below +0.0.
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

double largest_amp(std::span<const model::Partial> partials) {
  double m = 0.0;
  for (const model::Partial& p : partials) m = std::max(m, p.amp);
  return m;
}

}  // namespace

std::vector<Triple> mic_weights(const SpreadSettings& s, std::size_t key,
                                std::span<const model::Partial> partials, bool grouped) {
  return mic_weights_ordered(s, key, partials, grouped).triples;
}

Weights mic_weights_ordered(const SpreadSettings& s, std::size_t key,
                            std::span<const model::Partial> partials, bool grouped) {
  const std::size_t n = partials.size();
  Weights w;
  std::vector<Triple>& out = w.triples;
  out.resize(n);
  // No partials, or a spread not above zero (NaN included), leaves the triples as resize made
  // them.
  if (n == 0 || !(s.spread > 0.0)) return w;
  const double weak = 0.03 * largest_amp(partials);
  const std::uint64_t k64 = key;
  if (!grouped) {
    // One stream serves the partials in turn, so changing one partial shifts the draws of all
    // after it.
    verra::SplitMix64 r(s.seed ^ (k64 << 20) ^ 0x9e3779b928a89c15ULL);
    for (std::size_t i = 0; i < n; ++i) {
      const double f = partials[i].freq;
      // A partial under 3% of the loudest goes to one side when the smoothed spread tops 0.9,
      // which needs a spread above 0.9.
      if (partials[i].amp < weak && smooth_spread(f, s.spread) > 0.9) {
        out[i] = r.uniform() >= 0.5 ? RIGHT_ONLY : LEFT_ONLY;
        continue;
      }
      const double sp = applied_spread(f, s);
      const double v1 = r.uniform();
      const double g = gauss(r);
      // θ spans ±sp·π: at sp = 0.5 that is up to a quarter turn either way.
      out[i] = triple_of(ratio_of(g, sp), (2.0 * v1 - 1.0) * sp * PI);
    }
    return w;
  }
  std::vector<std::size_t>& order = w.order;
  order.resize(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order(partials[a].freq) < total_order(partials[b].freq);
  });
  std::uint64_t group = 0;
  BandEdges edges;
  for (std::size_t first = 0; first < n;) {
    const double c = partials[order[first]].freq;
    // A group spans c to 1.008·c: from 1000 Hz, a partial at 1008 Hz joins and one at 1009 Hz
    // starts the next group.
    std::size_t end = first + 1;
    while (end < n && partials[order[end]].freq <= 1.008 * c) ++end;
    group += 1;
    // Group numbers start at 1; even_keys ties the draw to the group's frequency instead of to the
    // key.
    const Draw d = s.even_keys ? band_draw(c, s, edges)
                               : character_draw((group << 32) ^ (k64 << 20) ^ s.seed ^ GROUP_SALT,
                                                s.character);
    double loudest = 0.0;
    for (std::size_t j = first; j < end; ++j) loudest = std::max(loudest, partials[order[j]].amp);
    Triple t;
    // A group counts as weak only when its loudest partial is weak.
    if (loudest < weak && smooth_spread(c, s.spread) > 0.9) {
      t = d.e < 0.5 ? LEFT_ONLY : RIGHT_ONLY;
    } else {
      const double sp = applied_spread(c, s);
      const double r = ratio_of(d.n, sp);
      double theta = (2.0 * d.d - 1.0) * sp * PI;
      if (s.even_keys) {
        // The angle that keeps the channels' average correlation of a drawn group.
        const double sg = sp * 4.0 * std::log(10.0) / 20.0;
        const double s2 = sg * sg;
        // sg is the 4·sp dB spread in natural-log units; q scales a polynomial in sg² by sin x /
        // x, the mean of cos θ for θ uniform in ±x.
        double q = 1.0 - 0.5 * s2 + 0.625 * s2 * s2 - 1.27 * s2 * s2 * s2;
        const double x = sp * PI;
        if (x > 1e-9) q *= std::sin(x) / x;
        // acos picks the θ for which cos θ·2r/(r² + 1) equals q; where r is so far from 1 that the
        // ratio passes 1, the clamp gives θ = 0.
        theta = std::acos(std::clamp(q * (r * r + 1.0) / (2.0 * r), -1.0, 1.0));
        if (d.d < 0.5) theta = -theta;
      }
      t = triple_of(r, theta);
    }
    for (std::size_t j = first; j < end; ++j) out[order[j]] = t;
    first = end;
  }
  return w;
}

std::vector<float> feed_shares(const regulate::BodyResponse* body,
                               std::span<const model::Partial> partials,
                               std::span<const Triple> triples, std::uint32_t feed_mode,
                               float feed_gain) {
  return feed_shares(body, partials, triples, feed_mode, feed_gain, {}, nullptr);
}

std::vector<float> feed_shares(const regulate::BodyResponse* body,
                               std::span<const model::Partial> partials,
                               std::span<const Triple> triples, std::uint32_t feed_mode,
                               float feed_gain, std::span<const std::size_t> order,
                               std::vector<regulate::BinLook>* looks) {
  if (looks != nullptr) looks->clear();
  // This result is sized to all partials, unlike the shorter count used below.
  if (feed_mode == 0 || body == nullptr) return std::vector<float>(partials.size(), 1.0f);
  const std::size_t c = std::min(partials.size(), triples.size());
  std::vector<float> out(c);
  // Each partial's share alone decides its value, so any order gives the same shares.
  const bool sorted = order.size() == c;
  auto at = [&](std::size_t n) { return sorted ? order[n] : n; };
  if (looks != nullptr) looks->resize(c);
  constexpr std::size_t ahead = regulate::BodyResponse::TOUCH_AHEAD;
  // touch runs TOUCH_AHEAD partials in front of look, first over the opening window and then one
  // per step, so each frequency is touched before its look.
  for (std::size_t n = 0; n < std::min(c, ahead); ++n) body->touch(partials[at(n)].freq);
  for (std::size_t n = 0; n < c; ++n) {
    if (n + ahead < c) body->touch(partials[at(n + ahead)].freq);
    const std::size_t i = at(n);
    const regulate::BinLook seen = body->look(partials[i].freq);
    // looks and out are indexed by partial, not by walk position.
    if (looks != nullptr) (*looks)[i] = seen;
    out[i] = body->feed_share(seen, triples[i].f, triples[i].g, triples[i].h, feed_gain);
  }
  return out;
}

double early_level(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                   std::span<const Triple> triples, std::span<const float> shares,
                   std::span<const Osc> phasors, std::span<const std::size_t> order,
                   std::span<const regulate::BinLook> looks) {
  const std::size_t c = std::min({partials.size(), triples.size(), shares.size()});
  // Phasors are used only when there is one for each of the c partials.
  const bool made = phasors.size() >= c;
  std::vector<regulate::EarlyPartial> rows(c);
  for (std::size_t i = 0; i < c; ++i) {
    const model::Partial& p = partials[i];
    const double re = made ? phasors[i].re : p.amp * std::cos(p.phase);
    const double im = made ? phasors[i].im : p.amp * std::sin(p.phase);
    rows[i] = {re, im, p.freq, p.decay, triples[i].g, triples[i].h, triples[i].f, shares[i]};
  }
  // An order or looks of the wrong length is dropped, not used in part.
  if (order.size() != c) order = {};
  if (looks.size() != c) looks = {};
  // The 1e-30 floor keeps log10 finite, so no energy reads as -300 dB.
  return 10.0 * std::log10(std::max(body.early_energy(rows, order, looks), 1e-30));
}

}  // namespace ivorykit::stream::synth
