/*
 * Builds the table of strings that can ring in sympathy from a note model, and maps a note's
 * partials onto it. string_table lists each key's partials up to 8 kHz with their free and damper
 * decay rates, sorted by frequency. drives and merge condense a note's partials into groups within
 * 3 cents. ring, excite and wash then find the strings in reach by a forward walk or by bisection,
 * and give rings, swells and wash partials. Every range search relies on the entries staying
 * sorted.
 */
#include "piano/sympathetic/string_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <tuple>

#include "base/sort_in_place.h"
#include "piano/model/model.h"

namespace ivorykit::sympathetic {

namespace {

// ln 1000: a decay rate of LN_1000/T brings an amplitude down 60 dB, a factor of 1000, in T
// seconds.
constexpr double LN_1000 = 6.9078;
constexpr double DAMPER_FLOOR = 7.675333;  // 60 dB in 0.9 s
constexpr double MAX_FREQ = 8000.0;
constexpr std::size_t MAX_PARTIALS = 24;

// Distance in cents whichever argument is higher: 440 Hz against 441 Hz gives 1200·log2(441/440) ≈
// 3.93, just outside the 3-cent grouping used below.
double cents(double a, double b) { return std::abs(1200.0 * std::log2(a / b)); }

// Linear through knots; the segment used is the first whose upper knot is at least x.
template <std::size_t N>
double through(const std::array<std::pair<double, double>, N>& knots, double x, bool geometric) {
  // s stops at N − 1, so an x below the first knot or past the last extrapolates along the end
  // segment. Geometric mode interpolates the logarithms and so needs positive y:
  // register_sustain(12) lies halfway from 27 to 40 and gives √(27·40) ≈ 32.9.
  std::size_t s = 1;
  while (s + 1 < N && knots[s].first < x) ++s;
  const auto [x0, y0] = knots[s - 1];
  const auto [x1, y1] = knots[s];
  const double t = (x - x0) / (x1 - x0);
  if (geometric) return std::exp((1.0 - t) * std::log(y0) + t * std::log(y1));
  return y0 + t * (y1 - y0);
}

// Sorts by rising frequency, stably, with the list's own room beyond its end as the merge
// buffer (so nothing is allocated once the list has held twice as many): runs of 16 by
// insertion, then merged in rounds between the two halves.
void sort_by_frequency(std::vector<DrivePartial>& work) {
  const std::size_t n = work.size();
  auto lower = [](const DrivePartial& a, const DrivePartial& b) {
    return a.frequency < b.frequency;
  };
  constexpr std::size_t RUN = 16;
  for (std::size_t lo = 0; lo < n; lo += RUN) {
    const std::size_t hi = std::min(n, lo + RUN);
    verra::sort_in_place(work.begin() + static_cast<std::ptrdiff_t>(lo),
                         work.begin() + static_cast<std::ptrdiff_t>(hi), lower);
  }
  // Sixteen entries or fewer are already one sorted run.
  if (n <= RUN) return;
  // The upper half is the merge target. Each round merges neighbouring runs of width `width` from
  // one half into the other, and std::merge takes from the left run on ties, which keeps the sort
  // stable.
  work.resize(2 * n);
  DrivePartial* from = work.data();
  DrivePartial* to = work.data() + n;
  for (std::size_t width = RUN; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, lower);
    }
    std::swap(from, to);
  }
  // An odd number of rounds leaves the result in the upper half. For example, n = 20 takes one
  // round (runs 0..16 and 16..20) and is copied back, while n = 40 takes two rounds and ends in
  // place.
  if (from != work.data()) std::copy(from, from + n, work.data());
  work.resize(n);
}

}  // namespace

// Geometric through the knots: the sustain peaks at key index 24 and falls to 4 s at the top.
double register_sustain(double k) {
  static constexpr std::array<std::pair<double, double>, 5> KNOTS{
      {{0, 27}, {24, 40}, {48, 20}, {66, 11}, {87, 4}}};
  return through(KNOTS, k, true);
}

// Linear, rising from 0.3 to 1 by key index 72 and flat after that: key 58.5 gives 0.75.
double hf_register_curve(double k) {
  static constexpr std::array<std::pair<double, double>, 4> KNOTS{
      {{0, 0.3}, {45, 0.5}, {72, 1.0}, {87, 1.0}}};
  return through(KNOTS, k, false);
}

void drives(std::span<const DrivePartial> partials, std::vector<DrivePartial>& work,
            std::vector<Drive>& out) {
  out.clear();
  work.clear();
  // A NaN amplitude or decay fails these tests and is dropped.
  for (const DrivePartial& p : partials)
    if (p.amplitude > 0.0 && p.decay <= 25.0) work.push_back(p);
  for (const DrivePartial& p : work)
    if (std::isnan(p.frequency)) std::abort();  // a broken invariant
  sort_by_frequency(work);
  for (const DrivePartial& p : work) {
    // out.back() keeps the frequency of its group's first partial, so a partial joins only within
    // 3 cents of that first one: of partials at 0, 2 and 4 cents, the third starts a new drive.
    if (!out.empty() && cents(p.frequency, out.back().frequency) < 3.0) {
      auto& c = out.back().c;
      // Decays count as equal within a millionth of the new partial's decay. A matching component
      // keeps its decay and takes the louder partial's amplitude and phase.
      const double m = p.decay * 1e-6;
      if (std::abs(c[0].decay - p.decay) <= m) {
        if (p.amplitude > c[0].amp) c[0] = {p.amplitude, c[0].decay, p.phase};
      } else if (std::abs(c[1].decay - p.decay) <= m) {
        if (p.amplitude > c[1].amp) c[1] = {p.amplitude, c[1].decay, p.phase};
      } else if (p.amplitude > c[1].amp) {
        // A third, different decay displaces component 1 only when it is louder.
        c[1] = {p.amplitude, p.decay, p.phase};
      }
      // Restores component 0 as the stronger after either slot has changed.
      if (c[1].amp > c[0].amp) std::swap(c[0], c[1]);
      continue;
    }
    Drive d;
    d.frequency = p.frequency;
    d.c[0] = {p.amplitude, p.decay, p.phase};
    out.push_back(d);
  }
}

// Compacts in place: kept never passes i, so each write lands on a pair already read. As in
// drives, a group is anchored on its first pair's frequency.
void merge(std::vector<NotePair>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const NotePair& a, const NotePair& b) { return a.frequency < b.frequency; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (kept > 0 && cents(pairs[i].frequency, pairs[kept - 1].frequency) < 3.0) {
      if (pairs[i].amplitude > pairs[kept - 1].amplitude)
        pairs[kept - 1].amplitude = pairs[i].amplitude;
      continue;
    }
    pairs[kept++] = pairs[i];
  }
  pairs.resize(kept);
}

// upper_bound on lo, then lower_bound on hi from there, give the first row above lo and the first
// row at or above hi. If hi ≤ lo, the range is empty at b.
std::pair<std::size_t, std::size_t> StringTable::open_range(double lo, double hi) const {
  const auto b = std::upper_bound(entries.begin(), entries.end(), lo,
                                  [](double v, const StringEntry& e) { return v < e.frequency; });
  const auto e = std::lower_bound(b, entries.end(), hi,
                                  [](const StringEntry& e, double v) { return e.frequency < v; });
  return {std::size_t(b - entries.begin()), std::size_t(e - entries.begin())};
}

// lower_bound on lo and upper_bound on hi give the rows from lo through hi inclusive.
std::pair<std::size_t, std::size_t> StringTable::closed_range(double lo, double hi) const {
  const auto b = std::lower_bound(entries.begin(), entries.end(), lo,
                                  [](const StringEntry& e, double v) { return e.frequency < v; });
  const auto e = std::upper_bound(b, entries.end(), hi,
                                  [](double v, const StringEntry& e) { return v < e.frequency; });
  return {std::size_t(b - entries.begin()), std::size_t(e - entries.begin())};
}

void StringTable::ring(std::span<const Drive> ds, std::size_t own_key, const KeyWeights& weight,
                       double wash_tone, std::vector<Ring>& out) const {
  out.clear();
  // Drives come by rising frequency: each range starts where the last one did, and the walk
  // over the table is linear. A drive below the last one searches afresh.
  std::size_t b = 0, e = 0;
  double last = -std::numeric_limits<double>::infinity();
  for (const Drive& d : ds) {
    const double f = d.frequency;
    // The reach is ±1.5 Hz, open at both ends, matching open_range.
    const double lo = f - 1.5, hi = f + 1.5;
    // b passes the rows at or below lo, and e never starts below b, so for a rising frequency both
    // only move forward.
    if (f >= last) {
      while (b < entries.size() && !(lo < entries[b].frequency)) ++b;
      e = std::max(e, b);
      while (e < entries.size() && entries[e].frequency < hi) ++e;
      last = f;
    } else if (std::isnan(f)) {
      b = e = 0;  // no range; the next drive walks from the start
      last = -std::numeric_limits<double>::infinity();
      continue;
    } else {
      // A falling frequency cannot reuse b and e, so both come from bisection.
      std::tie(b, e) = open_range(lo, hi);
      last = f;
    }
    if (b >= e) continue;
    double sum = 0.0, sum2 = 0.0;
    for (std::size_t i = b; i < e; ++i) {
      if (entries[i].key == own_key) continue;
      // Each string's weight falls linearly from 1 at the drive's frequency to 0 at 1.5 Hz away.
      // The own key's strings are left out of both sums.
      const double t = 1.0 - std::abs(entries[i].frequency - f) / 1.5;
      sum += t;
      sum2 += t * t;
    }
    // If the only strings in reach belong to the own key, or on NaN, sum2 is not positive and no
    // ring is made.
    if (!(sum2 > 0.0)) continue;
    const double x = f / wash_tone;
    // Dividing by √sum2 makes the squared weights t·s add to min(sum, 1)²/(1 + x⁴). Well below
    // wash_tone, one string 0.75 Hz away (t = 0.5) gets v = 0.5·weight, and two strings at the
    // exact frequency get 0.707 each. At f = wash_tone everything drops by √2.
    const double s = std::min(sum, 1.0) / std::sqrt(1.0 + x * x * x * x) / std::sqrt(sum2);
    for (std::size_t i = b; i < e; ++i) {
      const StringEntry& st = entries[i];
      if (st.key == own_key) continue;
      const double t = 1.0 - std::abs(st.frequency - f) / 1.5;
      // Keys past the weight table get weight 0; the test below drops them, along with any NaN.
      const double v = t * s * (st.key < TABLE_KEYS ? weight[st.key] : 0.0);
      if (!(v > 0.0)) continue;
      Ring r;
      r.amp0 = v * d.c[0].amp;
      r.decay0 = d.c[0].decay;
      r.phase0 = d.c[0].phase - std::numbers::pi / 2.0;
      r.amp1 = v * d.c[1].amp;
      r.decay1 = d.c[1].decay;
      r.phase1 = d.c[1].phase - std::numbers::pi / 2.0;
      r.frequency = st.frequency;
      // From FIRST_UNDAMPED up the damper rate is 0, whatever the table holds.
      r.damper = st.key >= FIRST_UNDAMPED ? 0.0 : st.sigma_damper;
      r.key = st.key;
      r.entry = i;
      r.seq = out.size();
      out.push_back(r);
    }
  }
  if (out.size() > MOST_RINGS) {
    // Loudest first, ties in making order: a stable sort that allocates nothing.
    std::sort(out.begin(), out.end(), [](const Ring& a, const Ring& b) {
      const double la = a.amp0 + a.amp1, lb = b.amp0 + b.amp1;
      if (la != lb) return la > lb;
      return a.seq < b.seq;
    });
    out.resize(MOST_RINGS);
  }
}

// Unlike ring, each pair runs its own bisection, over the closed range from p/R to p·R.
void StringTable::excite(std::span<const NotePair> merged, std::size_t own_key, double d,
                         double f, std::vector<Swell>& damped, std::vector<Swell>& free) const {
  constexpr double R = 1.0023131618421728;  // 4 cents
  for (const NotePair& p : merged) {
    if (!(p.amplitude > 0.0)) continue;
    const auto [b, e] = closed_range(p.frequency / R, p.frequency * R);
    for (std::size_t i = b; i < e; ++i) {
      const StringEntry& st = entries[i];
      if (st.key == own_key) continue;
      const double c = cents(st.frequency, p.frequency);
      const bool undamped = st.key >= FIRST_UNDAMPED;
      const double base = 0.12 * (undamped ? f : d);
      // At the bounds the distance is 4 cents exactly, whatever log2 rounds it to.
      const bool edge = st.frequency == p.frequency * R || st.frequency == p.frequency / R;
      // Falls from base at unison to 0 at 4 cents: a damped string 1 cent away gets 0.75·base, so
      // its amplitude is 0.09·d times the pair's.
      const double w = edge ? 0.0 : (1.0 - c / 4.0) * base;
      if (!(w > 0.0)) continue;
      double whole = 0.0;
      // The phase is the fractional part of 0.6180339·frequency, so a given frequency always gets
      // the same phase without drawing from a stream.
      const double phi = 2.0 * std::numbers::pi * std::modf(0.6180339 * st.frequency, &whole);
      std::vector<Swell>& list = undamped ? free : damped;
      // seq is the list's size before the push, so it counts making order within each list and
      // continues across calls, since lists are appended.
      list.push_back({{st.frequency, w * p.amplitude, st.sigma_free,
                       undamped ? 0.0 : st.sigma_damper, phi},
                      list.size()});
    }
  }
}

void StringTable::wash(std::span<const NotePair> pairs, std::size_t own_key, double wd,
                       double wf, verra::SplitMix64& stream, std::vector<ResonancePartial>& damped,
                       std::vector<ResonancePartial>& free) const {
  constexpr double Q = 1.189207115002721;  // a quarter octave
  for (const StringEntry& st : entries) {
    // The entries are sorted, so the first one above 3000 Hz ends the walk.
    if (st.frequency > 3000.0) break;
    if (st.key == own_key) continue;
    const bool undamped = st.key >= FIRST_UNDAMPED;
    const double base = undamped ? wf : wd;
    // A zero or NaN base skips the string before any search or draw.
    if (!(base > 0.0)) continue;
    const double lo = st.frequency / Q, hi = st.frequency * Q;
    // Needs pairs sorted by frequency; the search starts at the first pair at or above a quarter
    // octave below the string.
    const auto first = std::lower_bound(
        pairs.begin(), pairs.end(), lo,
        [](const NotePair& p, double v) { return p.frequency < v; });
    double m = 0.0;
    for (auto it = first; it != pairs.end() && it->frequency <= hi; ++it) {
      // Weight 1 at unison falling to 0 a quarter octave away, times the pair's amplitude, and the
      // largest over the pairs wins. A pair an eighth octave off gives 0.5·amplitude.
      const double v =
          (1.0 - 4.0 * std::abs(std::log2(it->frequency / st.frequency))) * it->amplitude;
      if (v > m) m = v;
    }
    if (!(m > 0.0)) continue;
    // A phase is drawn only for an appended partial, so how far the stream advances depends on how
    // many strings pass.
    const double phi = 2.0 * std::numbers::pi * stream.uniform();
    (undamped ? free : damped)
        .push_back({st.frequency, base * m, st.sigma_free, undamped ? 0.0 : st.sigma_damper, phi});
  }
}

void cut_swells(std::vector<Swell>& swells, std::size_t keep) {
  if (swells.size() <= keep) return;
  // The seq tie-break makes std::sort's result match a stable sort by |amplitude|.
  std::sort(swells.begin(), swells.end(), [](const Swell& a, const Swell& b) {
    const double la = std::abs(a.partial.amplitude), lb = std::abs(b.partial.amplitude);
    if (la != lb) return la > lb;
    return a.seq < b.seq;
  });
  swells.resize(keep);
}

StringTable string_table(const model::Model& m) {
  StringTable t;
  for (std::size_t k = 0; k < TABLE_KEYS; ++k) {
    const double f0 = m.fundamental(k);
    const double b = m.inharmonicity_of(k);
    const params::Params& values = m.key_set(k);
    const double kd = double(k);
    // A small size shortens the bass sustain: at key 0 with size 0 the factor is 0.55, and from
    // key 60 up size has no effect.
    const double tk =
        register_sustain(kd) *
        (1.0 - 0.45 * (1.0 - values.get("size")) * std::clamp(1.0 - kd / 60.0, 0.0, 1.0));
    // hf_register blends from 1 (at 0) to the register curve (at 1).
    const double h = 1.0 + values.get("hf_register") * (hf_register_curve(kd) - 1.0);
    const double ds = model::damper_strength(values, k);
    // Floored at 0.01 because the decay rates divide by it.
    const double s = std::max(values.get("sustain"), 0.01);
    const double hf_sustain = values.get("hf_sustain");
    const double ceiling = values.get("hf_ceiling");
    for (std::size_t n = 1; n <= MAX_PARTIALS; ++n) {
      const double nn = double(n);
      // Stiff-string partial frequencies, n·f0·√(1 + B·n²).
      const double f = nn * f0 * std::sqrt(1.0 + b * nn * nn);
      // The first partial above 8 kHz ends the key's list.
      if (f > MAX_FREQ) break;
      const double hf = h * 4.5e-7 * f * f / s / hf_sustain;
      const double x = f / ceiling;
      // The base rate falls 60 dB in tk·s seconds. The high-frequency term grows as f², and with a
      // positive ceiling the factor 1/(1 + (f/ceiling)²) makes it level off above the ceiling.
      const double sigma_free =
          ceiling > 0.0 ? LN_1000 / (tk * s) + hf / (1.0 + x * x) : LN_1000 / (tk * s) + hf;
      // Falls 60 dB in 0.9/(ds·(1 + f/6000)) s, but is never below DAMPER_FLOOR: ds = 1 at 600 Hz
      // gives 6.9078·1.1/0.9 ≈ 8.44/s.
      const double sigma_damper =
          ds > 0.0 ? std::max(LN_1000 * ds * (1.0 + f / 6000.0) / 0.9, DAMPER_FLOOR)
                   : DAMPER_FLOOR;
      t.entries.push_back({f, k, sigma_free, sigma_damper});
    }
  }
  for (const StringEntry& e : t.entries)
    if (std::isnan(e.frequency)) std::abort();  // cannot arise from finite values
  // Stable, so strings of equal frequency stay in key order, then in partial order.
  std::stable_sort(t.entries.begin(), t.entries.end(),
                   [](const StringEntry& a, const StringEntry& b) {
                     return a.frequency < b.frequency;
                   });
  return t;
}

std::array<float, TABLE_KEYS> damper_list(const model::Model& m) {
  std::array<float, TABLE_KEYS> out{};
  for (std::size_t k = 0; k < TABLE_KEYS; ++k)
    out[k] = float(std::clamp(model::damper_strength(m.key_set(k), k), 0.0, 1.0));
  return out;
}

}  // namespace ivorykit::sympathetic
