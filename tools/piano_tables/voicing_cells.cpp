// Voicing cells and string laws from measured roots.
#include "tools/piano_tables/voicing_cells.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tools/piano_tables/measure.h"

namespace piano_tables {

using ojson = nlohmann::ordered_json;

// A later entry for the same key and layer replaces an earlier one. The map holds pointers into
// `measured`, which must outlive the returned Roots.
Roots roots_at(const nlohmann::json& measured, int layer) {
  Roots roots;
  if (!measured.contains("roots")) return roots;
  for (const nlohmann::json& r : measured["roots"])
    if (r["layer"].get<int>() == layer) roots[r["key"].get<int>()] = &r;
  return roots;
}

// lower_bound finds the first root at or above key. Past the last root, the last root is returned
// twice; at or below the first root, or on an exact match, that root twice; otherwise the two
// neighbours, with t the key's fraction of the gap: roots 60 and 64 with key 61 give t = 0.25. An
// empty map is not allowed, since prev(end) would be taken.
RootPlace place_among(const Roots& roots, int key) {
  auto hi = roots.lower_bound(key);
  if (hi == roots.end()) return {std::prev(hi), std::prev(hi)};
  if (hi == roots.begin() || hi->first == key) return {hi, hi};
  auto lo = std::prev(hi);
  return {lo, hi, double(key - lo->first) / double(hi->first - lo->first)};
}

// t = 0 gives x and t = 1 gives y.
std::optional<double> mix(const std::optional<double>& x, const std::optional<double>& y, double t,
                          bool either) {
  if (x && y) return *x + t * (*y - *x);
  return either ? (x ? x : y) : std::nullopt;
}

// Walks a's length and reads b at the same positions, so b must be at least as long as a.
Row mix(const Row& a, const Row& b, double t, bool either) {
  Row out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(mix(a[i], b[i], t, either));
  return out;
}

// Rates mix geometrically: at t = 0.5, sigma 2 and 8 give 4, where a linear mix would give 5.
Decay mix(const Decay& u, const Decay& v, double t) {
  auto g = [t](double p, double q) { return std::pow(p, 1 - t) * std::pow(q, t); };
  return Decay{g(u.sigma_after, v.sigma_after), g(u.prompt_ratio, v.prompt_ratio),
               u.after_db + t * (v.after_db - u.after_db)};
}

// Key 69 is 440 Hz and key 81, an octave up, is 880 Hz.
double tempered(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Decimals are 3 minus the decimal exponent: 123.456 has exponent 2, so one decimal, 123.5;
// 0.012345 has exponent −2, so five decimals, 0.01235. Zero is returned first because log10(0) is
// −inf.
double sig4(double x) {
  if (x == 0) return 0.0;
  return fixed(x, 3 - int(std::floor(std::log10(std::fabs(x)))));
}

// Every slot up to count gets one entry in both rows, so amp and decay each hold exactly count
// elements; cells_at indexes both by n on that basis.
Cells root_cells(const nlohmann::json& root, std::size_t count, bool late_slope) {
  Cells c;
  const nlohmann::json& parts = root["partials"];
  for (std::size_t n = 0; n < count; ++n) {
    if (n >= parts.size() || parts[n]["amp_db"].get<double>() < -60.0) {
      c.amp.emplace_back();
      c.decay.emplace_back();
      continue;
    }
    const nlohmann::json& p = parts[n];
    c.amp.emplace_back(p["amp_db"].get<double>());
    if (!p["decay"].is_null()) {
      c.decay.emplace_back(Decay{p["decay"]["sigma_after"].get<double>(),
                                 p["decay"]["prompt_ratio"].get<double>(),
                                 p["decay"]["after_db"].get<double>()});
    } else if (late_slope && !p["late_db_s"].is_null() && p["late_db_s"].get<double>() < 0) {
      // Turns a dB-per-second slope into a natural-log rate, at 20/ln 10 ≈ 8.686 dB per neper:
      // −8.686 dB/s becomes sigma_after 1. Only a negative slope, a decay, reaches here.
      c.decay.emplace_back(
          Decay{-p["late_db_s"].get<double>() / (20.0 / std::log(10.0)), 1.0, 0.0});
    } else {
      c.decay.emplace_back();
    }
  }
  return c;
}

KeyCells cells_at(const Roots& roots, int key, std::size_t count, bool late_slope) {
  KeyCells k;
  const RootPlace p = place_among(roots, key);
  // lo == hi covers both a key on its own root and a key beyond the outermost root; comparing the
  // key tells the two apart.
  if (p.lo == p.hi) {
    k.cells = root_cells(*p.lo->second, count, late_slope);
    k.how = p.lo->first == key ? "measured" : "copied";
    k.from = {p.lo->first};
    return k;
  }
  const Cells a = root_cells(*p.lo->second, count, late_slope);
  const Cells b = root_cells(*p.hi->second, count, late_slope);
  for (std::size_t n = 0; n < count; ++n) {
    k.cells.amp.push_back(mix(a.amp[n], b.amp[n], p.t, true));
    const auto &u = a.decay[n], &v = b.decay[n];
    // When only one neighbour has a decay it is taken unmixed; levels are treated the same way
    // through either = true.
    k.cells.decay.push_back(u && v ? std::optional(mix(*u, *v, p.t)) : u ? u : v);
  }
  k.how = "interpolated";
  k.from = {p.lo->first, p.hi->first};
  return k;
}

// prompt_ratio is clamped to at least 1 and after_db to at most 0 before rounding; empty cells
// stay empty.
Cells stored(const Cells& c) {
  Cells s;
  for (const auto& a : c.amp) s.amp.push_back(a ? std::optional(fixed(*a, 2)) : std::nullopt);
  for (const auto& d : c.decay)
    s.decay.push_back(
        d ? std::optional(Decay{sig4(d->sigma_after), fixed(std::max(1.0, d->prompt_ratio), 2),
                                fixed(std::min(0.0, d->after_db), 2)})
          : std::nullopt);
  return s;
}

ojson decay_json(const std::optional<Decay>& d) {
  if (!d) return nullptr;
  ojson o;
  o["sigma_after"] = d->sigma_after;
  o["prompt_ratio"] = d->prompt_ratio;
  o["after_db"] = d->after_db;
  return o;
}

ojson amp_row(const Cells& c) {
  ojson row = ojson::array();
  for (const auto& a : c.amp) row.push_back(a ? ojson(*a) : ojson(nullptr));
  return row;
}

ojson decay_row(const Cells& c) {
  ojson row = ojson::array();
  for (const auto& d : c.decay) row.push_back(decay_json(d));
  return row;
}

// A root is skipped when its median error exceeds 2 cents, when B is not positive (NaN fails !(b >
// 0) too) or when it has too few partials. A key's surviving roots are averaged in stretch and ln
// B, which gives the geometric mean of B, and its error is the worst of them; the first root sets
// the error outright.
std::vector<Law> laws_of(const nlohmann::json& roots, std::size_t least_partials) {
  struct Sums {
    double cents = 0, ln_b = 0, error = 0;
    int count = 0;
  };
  std::map<int, Sums> by_key;
  for (const nlohmann::json& r : roots) {
    const int key = r["key"].get<int>();
    const double b = r["B"].get<double>(), err = r["cents_median"].get<double>();
    if (err > 2.0 || !(b > 0) || r["partials"].size() < least_partials) continue;
    Sums& s = by_key[key];
    // The measured f1 against the tempered pitch in cents: twice the tempered pitch gives 1200.
    s.cents += 1200.0 * std::log2(r["f1"].get<double>() / tempered(key));
    s.ln_b += std::log(b);
    s.error = s.count ? std::max(s.error, err) : err;
    ++s.count;
  }
  std::vector<Law> laws;
  laws.reserve(by_key.size());
  // std::map iterates in ascending key, which is the order law_at's scan depends on.
  for (const auto& [key, s] : by_key)
    laws.push_back({key, s.cents / s.count, s.ln_b / s.count, s.error});
  return laws;
}

// Without laws, ln B is −inf so that exp of it gives B = 0. Between laws at keys 40 and 50, key 45
// takes the average of both.
std::pair<double, double> law_at(const std::vector<Law>& laws, int key) {
  if (laws.empty()) return {0.0, -INFINITY};
  if (key <= laws.front().key) return {laws.front().cents, laws.front().ln_b};
  for (std::size_t i = 1; i < laws.size(); ++i)
    if (key <= laws[i].key) {
      const Law &a = laws[i - 1], &b = laws[i];
      const double t = double(key - a.key) / double(b.key - a.key);
      return {a.cents + t * (b.cents - a.cents), a.ln_b + t * (b.ln_b - a.ln_b)};
    }
  return {laws.back().cents, laws.back().ln_b};
}

double f1_at(const std::vector<Law>& laws, int key) {
  return tempered(key) * std::pow(2.0, law_at(laws, key).first / 1200.0);
}

// The first pinned.size() partials are taken as given; the rest follow the stiff-string formula:
// f1 = 100, B = 0.0001 and n = 10 give 1000·√1.01 ≈ 1004.99 Hz.
ojson law_freqs(double f1, double b, std::size_t count, const std::vector<double>& pinned) {
  ojson freq = ojson::array();
  for (std::size_t i = 1; i <= count; ++i) {
    const double n = double(i);
    freq.push_back(i <= pinned.size() ? pinned[i - 1]
                                      : fixed(n * f1 * std::sqrt(1 + b * n * n), 2));
  }
  return freq;
}

// Since (fn/n)² = f1² + f1²·B·n², the line through x = n², y = (fn/n)² has intercept f1² and slope
// f1²·B, so f1 = √intercept and B = slope / intercept. With fewer than two partials the
// denominator m·Σx² − (Σx)² is zero.
std::pair<double, double> law_through(const std::vector<double>& f) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double m = double(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double n = double(i + 1), x = n * n, y = (f[i] / n) * (f[i] / n);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
  const double icpt = (sy - slope * sx) / m;
  return {std::sqrt(icpt), slope / icpt};
}

// B is written as exp of the averaged ln B, to four significant digits.
ojson law_rows(const std::vector<Law>& laws) {
  ojson rows = ojson::array();
  for (const Law& l : laws)
    rows.push_back({{"key", l.key},
                    {"stretch_cents", fixed(l.cents, 3)},
                    {"B", sig4(std::exp(l.ln_b))},
                    {"fit_error_cents", fixed(l.error, 3)}});
  return rows;
}

}  // namespace piano_tables
