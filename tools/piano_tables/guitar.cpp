// The guitar voicings measured from a SoundFont's guitars.
#include "tools/piano_tables/guitar.h"

#include <cmath>
#include <tuple>
#include <vector>

#include "tools/piano_tables/voicing_cells.h"

namespace piano_tables {

namespace {

// The file's guitars record one sample a root, played at every velocity: each is measured at
// velocity 100, and the nylon text's other layers are copied from it.
constexpr int RECORDED[] = {100};
// Each voicing's preset sits at bank 0 under the program given here. All three share the
// one-element RECORDED span, so measure_guitar measures each guitar only at velocity 100.
const GuitarPreset GUITARS[] = {
    {"electric", 27, RECORDED}, {"steel", 25, RECORDED}, {"nylon", 24, RECORDED}};

}  // namespace

// Builds the label that measure_guitar and main's residual and ping writers store as
// "source"."preset". For example, a preset named X at bank 0, program 24 gives "X" (bank 0,
// program 24), with the quotes.
std::string preset_name(const sf2::Preset& p) {
  return "\"" + p.name + "\" (bank " + std::to_string(p.bank) + ", program " +
         std::to_string(p.program) + ")";
}

// This is an exact, case-sensitive match against the three entries of GUITARS.
const GuitarPreset* guitar_preset(std::string_view name) {
  for (const GuitarPreset& g : GUITARS)
    if (g.name == name) return &g;
  return nullptr;
}

verra::Result<nlohmann::json> measure_guitar(const sf2::File& file, const GuitarPreset& guitar,
                                             std::string_view source, const Progress& progress) {
  // The preset is looked up by program alone; the error message names the bank as 0. The preset's
  // label is added after measure_preset, so the label sits beside whatever "source" that call
  // wrote.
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

// The shape of each voicing text: its keys, its layers, and its partial counts (from `cap` at
// the lowest key to `least` at the highest, even in log frequency; `first` is the key that has
// `cap`).
struct Shape {
  std::vector<int> keys;
  std::vector<int> layers;
  int cap, least, first;
};

// Any name other than "electric" or "steel" gets the nylon shape. Callers are expected to pass one
// of the three voicing names.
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
  // For nylon, key 40's count is quoted in count_at, so the cap is placed at the next key, 42.
  // Taking keys[0] would spread the counts from 40 instead.
  s.first = name == "nylon" ? s.keys[1] : s.keys[0];
  return s;
}

// Partial counts fall geometrically from cap at `first` to least at the last key. For example,
// electric at key 63 gives t = 23/46 = 0.5, and round(180·√(10/180)) = round(42.4) = 42. A key
// below `first` would give t < 0 and a count above cap, which is why nylon's key 40 is quoted
// instead.
std::size_t count_at(const Shape& s, int key, std::string_view name) {
  if (name == "nylon" && key == 40) return 57;  // quoted
  const double t = double(key - s.first) / double(s.keys.back() - s.first);
  const double c = std::round(s.cap * std::pow(double(s.least) / s.cap, t));
  return std::size_t(std::max<double>(s.least, c));
}

}  // namespace

std::string guitar_voicing_text(std::string_view name, const nlohmann::json& measured) {
  const Shape shape = shape_of(name);
  // The recording has one layer.
  Roots roots;
  // Maps each root key to a pointer into `measured`, which must outlive `roots`. A duplicated key
  // keeps its last entry.
  for (const nlohmann::json& r : measured["roots"]) roots[r["key"].get<int>()] = &r;
  const std::vector<Law> laws = laws_of(measured["roots"]);
  // How many of the roots' partials heard have a two-stage fit that stands, and how many only a
  // late slope.
  std::size_t heard = 0, two_stage = 0, single = 0;
  // These tallies only feed origin "decays". A partial counts as "single" only when its late slope
  // is a decay, so a heard partial with neither fit adds to `heard` alone.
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
    const KeyCells k = cells_at(roots, key, count, true);
    // k.from holds one root for a copied key and two for an interpolated one. Which one applies is
    // read from k.how.
    const std::string how = k.how == "measured" ? "measured at root " + std::to_string(key)
                            : k.how == "copied"
                                ? "copied from root " + std::to_string(k.from[0])
                                : "interpolated between roots " + std::to_string(k.from[0]) +
                                      " and " + std::to_string(k.from[1]);
    const Cells cells = stored(k.cells);
    // Partial frequencies along the law at the key.
    double f1 = f1_at(laws, key), b = std::exp(law_at(laws, key).second);
    std::vector<double> pinned;
    if (key == 40 && name == "electric") pinned = {82.31, 164.89, 247.83, 330.87};
    if (key == 40 && name == "nylon") pinned = {82.4, 164.52, 247.56, 330.32};
    // At key 40, the quoted first four frequencies replace the interpolated law. The law is
    // refitted through them, and law_freqs is also given them, so partials beyond 4 follow that
    // fitted law.
    if (!pinned.empty()) std::tie(f1, b) = law_through(pinned);
    ojson freq = law_freqs(f1, b, count, pinned);
    const ojson amps = amp_row(cells), decays = decay_row(cells);
    // The recording has one layer: every layer of the text is a copy of it.
    ojson amp = ojson::array(), decay = ojson::array();
    // The electric and steel shapes have one layer and nylon has five. Each layer gets the same
    // measured row.
    for (std::size_t l = 0; l < shape.layers.size(); ++l) {
      amp.push_back(amps);
      decay.push_back(decays);
    }
    // These overrides write layer 0 only, the sole layer of the electric shape. They set the
    // levels of partials 1 to 4 and the decay of partial 1, as origin "quoted" states.
    if (key == 40 && name == "electric") {
      const double q[] = {-10.56, -7.43, -5.87, -6.5};
      for (int n = 0; n < 4; ++n) amp[0][n] = q[n];
      decay[0][0] = ojson{{"sigma_after", 0.01}, {"prompt_ratio", 300.617}, {"after_db", -15.13}};
    }
    if (key == 40 && name == "nylon") {
      const double q[] = {-21.45, -16.82, -20.39, -19.55, -20.64};
      // Nylon's five layers (velocities 40 to 120) each get their own quoted level for partial 1.
      // Every other cell stays a copy of the one recording.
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
  // Only measure_guitar's document carries "preset", so a measurement made without it still gives
  // a text, just without that field.
  if (measured["source"].contains("preset"))
    source["preset"] = measured["source"]["preset"].get<std::string>();
  // Lists the roots whose laws were used, so the interpolated frequencies can be traced back to
  // them.
  source["roots"] = law_rows(laws);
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
  // `notes` is an ordered_json object, so keys keep the shape's order. stored_text turns the
  // document into the bytes that --check-texts compares.
  return stored_text(doc);
}

}  // namespace piano_tables
