// What the voicing texts (the grand's and the guitars') make of measured roots: each key's cells
// (level and decay by partial number) from the roots of one layer, the string laws along the
// keyboard, and the stored form of both.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/tables/voicing.h"

namespace piano_tables {

using ivorykit::voicing::Decay;

// One key's cells at one layer, by partial number: nothing where nothing is measured.
struct Cells {
  std::vector<std::optional<double>> amp;
  std::vector<std::optional<Decay>> decay;
};

// The roots of one layer of a measurement by key.
using Roots = std::map<int, const nlohmann::json*>;

// The entries of `measured`'s "roots" at `layer` (none when it has no "roots").
Roots roots_at(const nlohmann::json& measured, int layer);

// Where a key lies among one layer's roots (not empty): at its own root or beyond the outermost
// (`lo` == `hi`, the root to use), else between its neighbours `lo` and `hi`, `t` its place.
struct RootPlace {
  Roots::const_iterator lo, hi;
  double t = 0.0;
};
RootPlace place_among(const Roots& roots, int key);

// x and y mixed linearly (t the weight of y). Where one is missing: with `either` the one there
// is, else nothing.
std::optional<double> mix(const std::optional<double>& x, const std::optional<double>& y, double t,
                          bool either);

// Two decays mixed (t the weight of v): rates geometric, after_db linear.
Decay mix(const Decay& u, const Decay& v, double t);

// Two rows mixed value by value, as `mix` does.
using Row = std::vector<std::optional<double>>;
Row mix(const Row& a, const Row& b, double t, bool either);

// A row at `key` from one layer's roots (`row_of` a root's row): a root's own, the nearest
// root's beyond the outermost, else its two neighbours' rows mixed linearly in key.
template <class RowOf>
Row row_along_roots(const Roots& roots, int key, RowOf row_of, bool either) {
  const RootPlace p = place_among(roots, key);
  if (p.lo == p.hi) return row_of(*p.lo->second);
  return mix(row_of(*p.lo->second), row_of(*p.hi->second), p.t, either);
}

// The equal-tempered pitch of a key, A4 at 440 Hz.
double tempered(int key);

// x to four significant digits.
double sig4(double x);

// A root's cells (count of them): its level against the strongest and its decay; nothing beyond
// its partials or below −60 dB. The decay is the two-stage fit where that stands; else, with
// `late_slope`, one stage at the late slope (prompt_ratio 1, after_db 0: the form of a single
// decay); else nothing.
Cells root_cells(const nlohmann::json& root, std::size_t count, bool late_slope);

// A key's cells from the roots of one layer: a root's own at a root; between two roots each
// partial from both neighbours (levels linear in key, rates geometric, after_db linear; the one
// that has it when only one does); beyond the outermost roots the nearest root's. `how` says
// which ("measured", "interpolated" or "copied"), `from` the roots used.
struct KeyCells {
  Cells cells;
  std::string how;
  std::vector<int> from;
};
KeyCells cells_at(const Roots& roots, int key, std::size_t count, bool late_slope);

// Cells as the texts store them: levels to 0.01 dB; sigma_after to four digits, prompt_ratio at
// least 1 and after_db at most 0, both to 0.01.
Cells stored(const Cells& c);

// A decay object as stored (null for none), and a row of stored cells as JSON.
nlohmann::ordered_json decay_json(const std::optional<Decay>& d);
nlohmann::ordered_json amp_row(const Cells& c);
nlohmann::ordered_json decay_row(const Cells& c);

// A root's string law as stretch (cents against the tempered pitch) and ln B; the error is the
// partials' median distance from it in cents.
struct Law {
  int key;
  double cents, ln_b, error;
};

// The laws of the roots whose partials lie within 2 cents (median) of their law, with B > 0 and
// at least `least_partials` partials; a key's roots (one a layer) averaged, its error the worst.
std::vector<Law> laws_of(const nlohmann::json& roots, std::size_t least_partials = 0);

// Stretch and ln B at a key: linear between the laws, the end law's beyond them; without any
// law, no stretch and B = 0.
std::pair<double, double> law_at(const std::vector<Law>& laws, int key);

// f1 at a key along the laws.
double f1_at(const std::vector<Law>& laws, int key);

// Partials 1..count of n·f1·√(1 + B·n²) to 0.01 Hz, the first of them `pinned`.
nlohmann::ordered_json law_freqs(double f1, double b, std::size_t count,
                                 const std::vector<double>& pinned = {});

// f1 and B through partials (n = 1, 2, ...) by least squares on (fn/n)².
std::pair<double, double> law_through(const std::vector<double>& f);

// The laws as the texts' "source" lists them.
nlohmann::ordered_json law_rows(const std::vector<Law>& laws);

}  // namespace piano_tables
