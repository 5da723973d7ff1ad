// Reading and querying the tone-match tables.
#include "piano/tables/tonematch.h"

#include <cmath>
#include <optional>

#include "piano/tables/json_read.h"
#include "piano/tables/tables.h"
#include "tone_even_json.h"
#include "tone_match_json.h"

namespace ivorykit::tonematch {

namespace {

using tables::Place;
using tables::place;
using tables::position;

// a weights the key axis (first index), b the velocity axis (second index): a = 0.5, b = 0 gives
// the mean of d00 and d10.
double bilinear(double a, double b, double d00, double d01, double d10, double d11) {
  return (1.0 - a) * ((1.0 - b) * d00 + b * d01) + a * ((1.0 - b) * d10 + b * d11);
}

verra::Error inconsistent() { return verra::err("tone match table: empty or inconsistent"); }

const ToneMatch* ptr(const std::optional<ToneMatch>& t) { return t ? &*t : nullptr; }

}  // namespace

verra::Result<ToneMatch> ToneMatch::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return verra::err(doc.error());
  // The first list names the fields that must be present; "level" may be absent.
  auto f = json::Fields::read(json::Value::root(*doc), {"keys", "velocities", "ratios", "db"},
                              {"level"});
  if (!f) return verra::err(f.error());
  ToneMatch t;
  // The three flat lists are read the same way through a pointer to the member each one fills.
  for (auto [key, out] : {std::pair{"keys", &t.keys}, std::pair{"velocities", &t.velocities},
                          std::pair{"ratios", &t.ratios}}) {
    auto v = json::numbers(f->at(key));
    if (!v) return verra::err(v.error());
    *out = std::move(v).value();
  }
  auto rows = json::array(f->at("db"));
  if (!rows) return verra::err(rows.error());
  for (json::Value k : *rows) {
    auto layers = json::array(k);
    if (!layers) return verra::err(layers.error());
    auto& o = t.db.emplace_back();
    for (json::Value l : *layers) {
      auto v = json::numbers(l);
      if (!v) return verra::err(v.error());
      o.push_back(std::move(v).value());
    }
  }
  if (std::optional<json::Value> level = f->get("level")) {
    auto lrows = json::array(*level);
    if (!lrows) return verra::err(lrows.error());
    for (json::Value k : *lrows) {
      auto v = json::numbers(k);
      if (!v) return verra::err(v.error());
      t.level.push_back(std::move(v).value());
    }
  }
  // db must be K × V × R and level, when present, K × V, so every index the lookups form is in
  // range.
  const std::size_t K = t.keys.size(), V = t.velocities.size(), R = t.ratios.size();
  if (K == 0 || V == 0 || R == 0 || t.db.size() != K) return inconsistent();
  for (const auto& k : t.db) {
    if (k.size() != V) return inconsistent();
    for (const auto& l : k)
      if (l.size() != R) return inconsistent();
  }
  if (!t.level.empty()) {
    if (t.level.size() != K) return inconsistent();
    for (const auto& k : t.level)
      if (k.size() != V) return inconsistent();
  }
  // A ratio at or below 0 has no logarithm for the lookup along the ratios.
  for (double r : t.ratios)
    if (!(r > 0.0)) return inconsistent();
  return t;
}

void ToneMatch::curve_into(std::uint8_t key, double velocity, std::span<double> out) const {
  // Both lists are non-empty by parse, so place always has a point; a key between two table keys
  // is interpolated, a key outside reads the end key.
  Place k = place(keys, key), u = place(velocities, velocity);
  // Writes min(R, out.size()) values; the rest of `out` is left as it was.
  for (std::size_t i = 0; i < ratios.size() && i < out.size(); ++i)
    out[i] = bilinear(k.t, u.t, db[k.lo][u.lo][i], db[k.lo][u.hi][i], db[k.hi][u.lo][i],
                      db[k.hi][u.hi][i]);
}

std::vector<double> ToneMatch::curve(std::uint8_t key, double velocity) const {
  std::vector<double> out(ratios.size());
  curve_into(key, velocity, out);
  return out;
}

double ToneMatch::level_at(std::uint8_t key, double velocity) const {
  // Without a level table the level is 0 dB.
  if (level.empty()) return 0.0;
  Place k = place(keys, key), u = place(velocities, velocity);
  return bilinear(k.t, u.t, level[k.lo][u.lo], level[k.lo][u.hi], level[k.hi][u.lo],
                  level[k.hi][u.hi]);
}

// ratios must be non-empty and curve at least as long; a NaN ratio lands at position 0 and reads
// curve[0].
double ToneMatch::at(std::span<const double> ratios, std::span<const double> curve, double r) {
  std::size_t R = ratios.size(), p = position(ratios, r);
  if (p == 0) return curve[0];
  if (p == R) return curve[R - 1];
  // Interpolation is in the logarithm of the ratio: ratios {1, 4} and r = 2 give f = log 2 / log 4
  // = 0.5.
  double f = std::log(r / ratios[p - 1]) / std::log(ratios[p] / ratios[p - 1]);
  if (!(f >= 0.0)) f = 0.0;  // equal or unsorted ratios of an outside table
  if (f > 1.0) f = 1.0;
  return f * curve[p] + (1.0 - f) * curve[p - 1];
}

std::string_view ToneMatch::stored_c5() { return tables::embedded(tone_match_json); }
std::string_view ToneMatch::stored_even() { return tables::embedded(tone_even_json); }

const ToneMatch* ToneMatch::c5() {
  static const std::optional<ToneMatch> cell =
      tables::load<ToneMatch>("KEYVERRA_TONE_MATCH", stored_c5(), parse);
  return ptr(cell);
}

const ToneMatch* ToneMatch::even() {
  static const std::optional<ToneMatch> cell =
      tables::load<ToneMatch>("KEYVERRA_TONE_EVEN", stored_even(), parse);
  return ptr(cell);
}

}  // namespace ivorykit::tonematch
