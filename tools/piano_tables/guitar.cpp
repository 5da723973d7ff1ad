// The guitar voicings measured from a SoundFont's guitars.
#include "tools/piano_tables/guitar.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "piano/voicing.h"

namespace piano_tables {

using ivorykit::voicing::Decay;

namespace {

// The file's guitars record one sample a root, played at every velocity: each is measured at
// velocity 100, and the nylon text's other layers are copied from it.
constexpr int RECORDED[] = {100};
const GuitarPreset GUITARS[] = {
    {"electric", 27, RECORDED}, {"steel", 25, RECORDED}, {"nylon", 24, RECORDED}};

}  // namespace

std::string preset_name(const sf2::Preset& p) {
  return "\"" + p.name + "\" (bank " + std::to_string(p.bank) + ", program " +
         std::to_string(p.program) + ")";
}

const GuitarPreset* guitar_preset(std::string_view name) {
  for (const GuitarPreset& g : GUITARS)
    if (g.name == name) return &g;
  return nullptr;
}

verra::Result<nlohmann::json> measure_guitar(const sf2::File& file, const GuitarPreset& guitar,
                                             std::string_view source, const Progress& progress) {
  if (const sf2::Preset* p = find_preset(file, guitar.program)) {
    nlohmann::json measured =
        measure_preset(file, *p, guitar.layers, source, GUITAR_LICENCE, progress);
    measured["source"]["preset"] = preset_name(*p);
    return measured;
  }
  return verra::err("no preset at bank 0, program " + std::to_string(guitar.program));
}

namespace {

using ojson = nlohmann::ordered_json;

struct Cells {
  std::vector<std::optional<double>> amp;
  std::vector<std::optional<Decay>> decay;
};

double tempered(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

// x to four significant digits.
double sig4(double x) {
  if (x == 0) return 0.0;
  return fixed(x, 3 - int(std::floor(std::log10(std::fabs(x)))));
}

// A root's cells by partial number (count of them): its level against the strongest and its
// decay; nothing beyond its partials or below −60 dB. The decay is the two-stage fit where that
// stands, else one stage at the late slope (prompt_ratio 1, after_db 0: the quoted form of a
// single decay), else nothing.
Cells root_cells(const nlohmann::json& root, std::size_t count) {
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
    } else if (!p["late_db_s"].is_null() && p["late_db_s"].get<double>() < 0) {
      c.decay.emplace_back(
          Decay{-p["late_db_s"].get<double>() / (20.0 / std::log(10.0)), 1.0, 0.0});
    } else {
      c.decay.emplace_back();
    }
  }
  return c;
}

// Each root's law as stretch (cents against the tempered pitch) and ln B, from the roots whose
// partials lie within 2 cents (median) of it.
struct Law {
  int key;
  double cents, ln_b, error;
};

std::vector<Law> laws_of(const std::map<int, const nlohmann::json*>& roots) {
  std::vector<Law> laws;
  for (auto [key, r] : roots) {
    const double b = (*r)["B"].get<double>(), err = (*r)["cents_median"].get<double>();
    if (err > 2.0 || !(b > 0)) continue;
    laws.push_back(
        {key, 1200.0 * std::log2((*r)["f1"].get<double>() / tempered(key)), std::log(b), err});
  }
  return laws;
}

// Stretch and ln B at a key: linear between the laws, the end law's beyond them.
std::pair<double, double> law_at(const std::vector<Law>& laws, int key) {
  if (key <= laws.front().key) return {laws.front().cents, laws.front().ln_b};
  for (std::size_t i = 1; i < laws.size(); ++i)
    if (key <= laws[i].key) {
      const Law &a = laws[i - 1], &b = laws[i];
      const double t = double(key - a.key) / double(b.key - a.key);
      return {a.cents + t * (b.cents - a.cents), a.ln_b + t * (b.ln_b - a.ln_b)};
    }
  return {laws.back().cents, laws.back().ln_b};
}

ojson decay_json(const std::optional<Decay>& d) {
  if (!d) return nullptr;
  ojson o;
  o["sigma_after"] = sig4(d->sigma_after);
  o["prompt_ratio"] = fixed(std::max(1.0, d->prompt_ratio), 2);
  o["after_db"] = fixed(std::min(0.0, d->after_db), 2);
  return o;
}

// The shape of each voicing text: its keys, its layers, and its partial counts (from `cap` at
// the lowest key to `least` at the highest, even in log frequency; `first` is the key that has
// `cap`).
struct Shape {
  std::vector<int> keys;
  std::vector<int> layers;
  int cap, least, first;
};

Shape shape_of(std::string_view name) {
  Shape s;
  if (name == "electric") {
    for (int k = 40; k <= 86; ++k) s.keys.push_back(k);
    s.layers = {100};
    s.cap = 180, s.least = 10;
  } else if (name == "steel") {
    for (int k = 40; k <= 84; ++k)
      if (k != 68) s.keys.push_back(k);
    s.layers = {100};
    s.cap = 180, s.least = 8;
  } else {
    s.keys = {40, 42, 44, 45, 47, 49, 50, 52, 54, 55, 57, 59, 61, 63,
              64, 66, 68, 69, 71, 73, 75, 76, 78, 79, 80, 81, 82};
    s.layers = {40, 60, 80, 100, 120};
    s.cap = 115, s.least = 12;
  }
  s.first = name == "nylon" ? s.keys[1] : s.keys[0];
  return s;
}

std::size_t count_at(const Shape& s, int key, std::string_view name) {
  if (name == "nylon" && key == 40) return 57;  // quoted
  const double t = double(key - s.first) / double(s.keys.back() - s.first);
  const double c = std::round(s.cap * std::pow(double(s.least) / s.cap, t));
  return std::size_t(std::max<double>(s.least, c));
}

// f1 and B through partials (n = 1, 2, ...) by least squares on (fn/n)².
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

}  // namespace

std::string stored_text(const nlohmann::ordered_json& doc) {
  std::string out = "{\n";
  bool first = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    out += first ? "" : ",\n";
    first = false;
    out += " " + ojson(it.key()).dump() + ": ";
    if (it->is_object()) {
      out += "{\n";
      bool inner = true;
      for (auto jt = it->begin(); jt != it->end(); ++jt) {
        out += inner ? "" : ",\n";
        inner = false;
        out += "  " + ojson(jt.key()).dump() + ": " +
               jt->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      out += "\n }";
    } else {
      out += it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return out + "\n}\n";
}

std::string guitar_voicing_text(std::string_view name, const nlohmann::json& measured) {
  const Shape shape = shape_of(name);
  std::map<int, const nlohmann::json*> roots;
  for (const nlohmann::json& r : measured["roots"]) roots[r["key"].get<int>()] = &r;
  const std::vector<Law> laws = laws_of(roots);
  // How many of the roots' partials heard have a two-stage fit that stands, and how many only a
  // late slope.
  std::size_t heard = 0, two_stage = 0, single = 0;
  for (auto [key, r] : roots)
    for (const nlohmann::json& p : (*r)["partials"]) {
      if (p["amp_db"].get<double>() < -60.0) continue;
      ++heard;
      if (!p["decay"].is_null()) ++two_stage;
      else if (!p["late_db_s"].is_null() && p["late_db_s"].get<double>() < 0) ++single;
    }
  ojson notes = ojson::object();
  ojson made = ojson::array();
  for (int key : shape.keys) {
    const std::size_t count = count_at(shape, key, name);
    // The cells: a root's own at a root; between roots each partial from both neighbours
    // (levels linear in key, rates geometric, after_db linear; the one that has it when only
    // one does); beyond the outermost roots the nearest root's.
    Cells cells;
    std::string how;
    auto hi = roots.lower_bound(key);
    if (hi != roots.end() && hi->first == key) {
      cells = root_cells(*hi->second, count);
      how = "measured at root " + std::to_string(key);
    } else if (hi == roots.begin() || hi == roots.end()) {
      const auto& near = hi == roots.end() ? *roots.rbegin() : *roots.begin();
      cells = root_cells(*near.second, count);
      how = "copied from root " + std::to_string(near.first);
    } else {
      auto lo = std::prev(hi);
      const double t = double(key - lo->first) / double(hi->first - lo->first);
      const Cells a = root_cells(*lo->second, count), b = root_cells(*hi->second, count);
      for (std::size_t n = 0; n < count; ++n) {
        const auto &x = a.amp[n], &y = b.amp[n];
        cells.amp.push_back(!x ? y : !y ? x : std::optional(*x + t * (*y - *x)));
        const auto &u = a.decay[n], &v = b.decay[n];
        if (!u || !v) {
          cells.decay.push_back(u ? u : v);
          continue;
        }
        auto g = [t](double p, double q) { return std::pow(p, 1 - t) * std::pow(q, t); };
        cells.decay.push_back(Decay{g(u->sigma_after, v->sigma_after),
                                    g(u->prompt_ratio, v->prompt_ratio),
                                    u->after_db + t * (v->after_db - u->after_db)});
      }
      how = "interpolated between roots " + std::to_string(lo->first) + " and " +
            std::to_string(hi->first);
    }
    // Partial frequencies along the law at the key.
    auto [cents, ln_b] = law_at(laws, key);
    double f1 = tempered(key) * std::exp2(cents / 1200.0), b = std::exp(ln_b);
    std::vector<double> pinned;
    if (key == 40 && name == "electric") pinned = {82.31, 164.89, 247.83, 330.87};
    if (key == 40 && name == "nylon") pinned = {82.4, 164.52, 247.56, 330.32};
    if (!pinned.empty()) std::tie(f1, b) = law_through(pinned);
    ojson freq = ojson::array();
    for (std::size_t n = 1; n <= count; ++n)
      freq.push_back(n <= pinned.size()
                         ? pinned[n - 1]
                         : fixed(double(n) * f1 * std::sqrt(1 + b * double(n * n)), 2));
    ojson amp_row = ojson::array(), decay_row = ojson::array();
    for (std::size_t n = 0; n < count; ++n) {
      amp_row.push_back(cells.amp[n] ? ojson(fixed(*cells.amp[n], 2)) : ojson(nullptr));
      decay_row.push_back(decay_json(cells.decay[n]));
    }
    // The recording has one layer: every layer of the text is a copy of it.
    ojson amp = ojson::array(), decay = ojson::array();
    for (std::size_t l = 0; l < shape.layers.size(); ++l) {
      amp.push_back(amp_row);
      decay.push_back(decay_row);
    }
    if (key == 40 && name == "electric") {
      const double q[] = {-10.56, -7.43, -5.87, -6.5};
      for (int n = 0; n < 4; ++n) amp[0][n] = q[n];
      decay[0][0] = ojson{{"sigma_after", 0.01}, {"prompt_ratio", 300.617}, {"after_db", -15.13}};
    }
    if (key == 40 && name == "nylon") {
      const double q[] = {-21.45, -16.82, -20.39, -19.55, -20.64};
      for (int l = 0; l < 5; ++l) amp[l][0] = q[l];
    }
    ojson note;
    note["freq"] = std::move(freq);
    note["amp_db"] = std::move(amp);
    note["decay"] = std::move(decay);
    notes[std::to_string(key)] = std::move(note);
    made.push_back("key " + std::to_string(key) + ": " + how);
  }

  ojson source;
  source["note"] = "measured from the " + std::string(name) +
                   " guitar's samples by tools/piano_tables (guitar_" + std::string(name) +
                   "_measured.json); written by piano_tables --texts";
  source["licence"] = measured["source"]["licence"];
  if (measured["source"].contains("preset"))
    source["preset"] = measured["source"]["preset"].get<std::string>();
  ojson rows = ojson::array();
  for (const Law& l : laws)
    rows.push_back({{"key", l.key},
                    {"stretch_cents", fixed(l.cents, 3)},
                    {"B", sig4(std::exp(l.ln_b))},
                    {"fit_error_cents", fixed(l.error, 3)}});
  source["roots"] = std::move(rows);
  ojson origin;
  origin["measured"] =
      "at the recorded roots (from 20 ms): amp_db against the strongest partial (null below -60 "
      "dB and beyond the partials the samples hold); decays fitted to the two-stage law where "
      "that fit stands, else one stage at the partial's late slope "
      "(prompt_ratio 1, after_db 0), else null";
  origin["copied"] = ojson::array(
      {"every velocity layer from the one recorded (the samples play at every velocity)",
       "keys beyond the outermost roots: the nearest root's cells"});
  origin["interpolated"] =
      ojson::array({"keys between roots: each partial's cells from the two neighbouring roots by "
                    "partial number (levels linear in key, rates geometric)",
                    "partial frequencies: n f1 sqrt(1 + B n^2) with f1's stretch and ln B "
                    "interpolated between the roots listed (those within 2 cents of their law)"});
  if (name == "electric")
    origin["quoted"] = ojson::array({"key 40 partials 1-4 freq and level, decay 1",
                                     "key 40 partials beyond 4 on the law through the quoted "
                                     "four"});
  else if (name == "nylon")
    origin["quoted"] = ojson::array({"key 40 partials 1-4 freq, partial 1 levels",
                                     "key 40 partials beyond 4 on the law through the quoted "
                                     "four"});
  origin["default"] = "the partial counts a key (from the text's shape); nothing else";
  origin["decays"] =
      std::to_string(heard) + " partials heard at the roots: " + std::to_string(two_stage) +
      " with a two-stage fit that stands, " + std::to_string(single) + " with a late slope only";
  origin["keys"] = std::move(made);
  source["origin"] = std::move(origin);

  ojson doc;
  doc["source"] = std::move(source);
  doc["velocities"] = shape.layers;
  doc["notes"] = std::move(notes);
  return stored_text(doc);
}

}  // namespace piano_tables
