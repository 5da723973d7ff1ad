// The piano's texts of rules and quoted cells, and the ring text's late slopes from the grand's
// measured roots.
#include "tools/piano_tables/rule_texts.h"

#include <algorithm>
#include <optional>

#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/voicing_cells.h"

namespace piano_tables {

namespace {

using ojson = nlohmann::ordered_json;
using Rows = std::vector<std::pair<int, std::vector<double>>>;
using Slopes = Row;

// The "source" head of a text nothing was measured for: every value is a rule's unless `origin`
// (appended after the default) says otherwise.
ojson rule_source(const ojson& origin) {
  // The origin object starts with "default", and ordered_json keeps insertion order, so "default"
  // stays first and the keys of `origin` follow in their own order.
  ojson o;
  o["default"] = "every value not listed under quoted or derived";
  for (const auto& [k, v] : origin.items()) o[k] = v;
  ojson s;
  s["note"] =
      "nothing measured: the quoted cells and what follows from them, as marked under origin";
  s["licence"] = "no recorded data used";
  s["origin"] = std::move(o);
  return s;
}

// Each value goes through decimal at `places` places, two by default. An empty row gives an empty
// array.
ojson rounded(const std::vector<double>& row, int places = 2) {
  ojson out = ojson::array();
  for (double v : row) out.push_back(decimal(v, places));
  return out;
}

// A regulation-shaped text: the layers and one row a key.
std::string regulation_shaped(const std::vector<int>& velocities, ojson db, const ojson& origin) {
  // The keys go in as source, velocities, db, and ordered_json keeps that order in the stored
  // text.
  ojson doc;
  doc["source"] = rule_source(origin);
  doc["velocities"] = velocities;
  doc["db"] = std::move(db);
  return stored_text(doc);
}

// There are seven columns, one for each of the seven velocities passed at the end. Row index i is
// key 21 + i, so rows[k − 21] is key k.
std::string strike() {
  const Rows quoted = {{21, {5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95}},
                       {60, {0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0}},
                       {108, {-1.66, 0.95, -1.81, 1.35, 7.13, 10.54, 15.3}}};
  std::vector<std::vector<double>> rows;
  for (int k = 21; k <= 108; ++k) {
    // Each key's row is interpolated between the quoted rows and then rounded to two places,
    // before the evened rows below overwrite some of them.
    rows.push_back(through(quoted, k));
    for (double& v : rows.back()) v = decimal(v, 2);
  }
  // Keys 22 to 25: their medians with key 21 give key 21's evened row.
  const double ev21[] = {6.39, 7.62, 6.81, 6.38, 7.24, 7.67, 6.81};
  // Rows 1 to 4 are keys 22 to 25, set to ev21 plus 0, +1.0, −0.5 and +0.4. In column 0 that gives
  // 6.39, 7.39, 5.89 and 6.79. With key 21's quoted 5.87, the sorted five are 5.87, 5.89, 6.39,
  // 6.79, 7.39, and the median is 6.39.
  for (std::size_t j = 0; j < 7; ++j) {
    const double v = ev21[j];
    rows[1][j] = v;
    rows[2][j] = decimal(v + 1.0, 2);
    rows[3][j] = decimal(v - 0.5, 2);
    rows[4][j] = decimal(v + 0.4, 2);
  }
  // Keys 56 to 64 around key 60: three equal medians give key 60's evened row.
  const double ev60[] = {-0.27, 0.65 / 3, 1.17, 4.45 / 3, 1.55, 0.92, 1.0};
  // Indices 35 to 38 and 40 to 43 are keys 56 to 59 and 61 to 64. Index 39 (key 60) keeps its
  // quoted row. Each side gets c, c + 0.3, c − 0.3, c. In column 0 the nine values are −0.27 four
  // times, 0.03 twice, −0.57 twice and 0.85, whose median is −0.27.
  for (std::size_t j = 0; j < 7; ++j) {
    const double c = ev60[j], d = 0.3;
    const std::pair<int, double> around[] = {{35, c}, {36, c + d}, {37, c - d}, {38, c},
                                             {40, c}, {41, c + d}, {42, c - d}, {43, c}};
    for (auto [row, v] : around) rows[std::size_t(row)][j] = v;
  }
  // The db array holds 88 rows, keys 21 to 108 in order.
  ojson db = ojson::array();
  for (const auto& row : rows) db.push_back(row);
  ojson origin;
  origin["quoted"] = ojson::array({"keys 21, 60, 108"});
  origin["derived"] =
      ojson::array({"keys 22-25, 56-59 and 61-64, for the evened rows of keys 21 and 60"});
  origin["interpolated"] = "every other key: linear between the quoted rows (nothing measured)";
  return regulation_shaped({35, 50, 62, 74, 86, 98, 112}, std::move(db), origin);
}

// Nine columns match the nine velocities. With key 65, t = 44/87 ≈ 0.506, and column 0 is 0.9 +
// 0.506 × (0.35 − 0.9) ≈ 0.62.
std::string regulation() {
  const Rows quoted = {{21, {0.9, 0.89, 1.36, 1.39, 1.34, 1.27, 1.14, 1.09, 1.11}},
                       {108, {0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54}}};
  ojson db = ojson::array();
  for (int k = 21; k <= 108; ++k) db.push_back(rounded(through(quoted, k)));
  ojson origin;
  origin["quoted"] = ojson::array({"keys 21, 108"});
  origin["interpolated"] = "every other key: linear between the quoted rows (nothing measured)";
  return regulation_shaped({20, 35, 50, 62, 74, 86, 98, 110, 124}, std::move(db), origin);
}

std::string top_level() {
  const Rows quoted = {{79, {0.96, 1.08, 1.24, 1.31}},
                       {81, {3.25, 3.68, 2.93, 3.25}},
                       {108, {-0.97, 1.71, 1.69, 1.86}}};
  ojson db = ojson::array();
  for (int k = 21; k <= 108; ++k)
    db.push_back(k < 79 ? rounded(std::vector<double>(4, 0.0)) : rounded(through(quoted, k)));
  ojson origin;
  origin["quoted"] = ojson::array({"keys 79, 81, 108", "0 below key 79"});
  origin["interpolated"] =
      "keys 80 and 82 to 107: linear between the quoted rows (nothing measured)";
  return regulation_shaped({35, 62, 86, 112}, std::move(db), origin);
}

std::string ring_tone() {
  // There are twelve partial columns. Both quoted rows are padded with zeros to twelve, so q101
  // has only its second partial nonzero.
  std::vector<double> q77 = {0.0, -2.49, -5.06, 0.0, 0.0, -9.42}, q101 = {0.0, -2.48};
  q77.resize(12, 0.0);
  q101.resize(12, 0.0);
  ojson rows = ojson::array();
  for (int k = 21; k <= 108; ++k)
    rows.push_back(77 <= k && k <= 101 ? rounded(through({{77, q77}, {101, q101}}, k))
                                       : rounded(std::vector<double>(12, 0.0)));
  ojson origin;
  origin["quoted"] = ojson::array({"keys 77, 101", "zero outside keys 77 to 101"});
  origin["interpolated"] = "keys 78 to 100: linear between the quoted rows (nothing measured)";
  ojson doc;
  doc["source"] = rule_source(origin);
  doc["partials"] = std::move(rows);
  return stored_text(doc);
}

// The thump tables, given whole.
std::pair<std::string, std::string> thumps() {
  // Both thump texts share this one source head, and rule_source is not used here.
  ojson source;
  source["origin"] = {{"quoted", "every value"}};
  source["note"] = "the design gives this table whole";
  const std::pair<const char*, double> steel[] = {
      {"65", -7.98}, {"66", -7.08}, {"67", -5.08}, {"69", 0.26},  {"70", -2.7},
      {"71", 0.95},  {"72", -4.13}, {"73", -7.12}, {"74", -6.02}, {"75", -7.89},
      {"76", -3.04}, {"77", -3.91}, {"78", -2.19}, {"79", -2.73}, {"80", -4.65},
      {"81", -8.01}, {"82", -3.21}, {"83", -4.63}, {"84", -5.64}};
  ojson s;
  s["source"] = source;
  // The steel table has a single velocity, so each key's entry below is a one-element array. The
  // keys are strings because they become JSON object keys.
  s["velocities"] = {100};
  s["notes"] = ojson::object();
  for (auto [k, v] : steel) s["notes"][k] = ojson::array({v});

  // Each nylon key has five values, one for each of the velocities 40 to 120.
  const std::pair<const char*, std::vector<double>> nylon[] = {
      {"49", {-16.87, -17.78, -17.6, -12.42, -15.88}},
      {"50", {-13.02, -10.98, -16.32, -17.76, -13.86}},
      {"52", {-12.25, -7.17, -6.72, -9.57, -5.38}},
      {"54", {-10.39, -10.75, -8.8, -10.29, -17.1}},
      {"55", {-11.35, -12.46, -13.87, -11.54, -9.4}},
      {"57", {-6.05, -5.57, -0.6, 1.49, -3.57}},
      {"59", {-13.27, -8.74, -12.09, -9.44, -9.06}},
      {"61", {-9.48, -5.15, -6.1, 0.45, -2.77}},
      {"63", {-7.39, -12.34, -8.81, -1.2, -3.09}},
      {"64", {-2.69, -1.38, 4.55, 5.17, 10.08}},
      {"66", {9.36, 0.5, 1.0, 5.46, 7.54}},
      {"68", {8.7, 1.55, 0.79, 3.55, 12.0}},
      {"69", {11.98, 2.18, 6.4, 9.83, 9.28}},
      {"71", {5.07, -7.82, -6.8, 1.06, 6.87}},
      {"73", {-3.41, 2.52, -1.25, 6.21, 1.5}},
      {"75", {-4.16, -9.7, -6.53, -4.83, -1.97}},
      {"76", {2.83, -0.7, 1.38, 1.47, 2.21}},
      {"78", {4.77, 2.45, 7.29, 9.17, 11.78}},
      {"79", {13.75, 8.88, 8.3, 3.87, 11.5}},
      {"80", {9.83, 10.28, 9.4, 10.73, 8.97}},
      {"81", {4.54, 1.12, 0.9, 6.87, 11.82}},
      {"82", {-0.73, 5.78, 4.08, 5.63, 9.75}}};
  ojson n;
  n["source"] = source;
  n["velocities"] = {40, 60, 80, 100, 120};
  n["notes"] = ojson::object();
  // These five keys go in first with five nulls each. Ordered_json keeps them ahead of the keys
  // that carry values.
  for (const char* k : {"40", "42", "44", "45", "47"})
    n["notes"][k] = ojson::array({nullptr, nullptr, nullptr, nullptr, nullptr});
  for (const auto& [k, v] : nylon) n["notes"][k] = v;
  return {stored_text(s), stored_text(n)};
}

// A root's late slopes of its first twelve partials (none beyond its partials, below -60 dB or
// where not measured).
Slopes root_late(const nlohmann::json& root) {
  // The output always has twelve entries. An entry is set only when the partial exists, has amp_db
  // ≥ −60, and holds a non-null late_db_s. Every other position gets an empty entry.
  const nlohmann::json& parts = root["partials"];
  Slopes out;
  for (std::size_t n = 0; n < 12; ++n) {
    const bool heard = n < parts.size() && parts[n]["amp_db"].get<double>() >= -60.0;
    if (heard && parts[n].contains("late_db_s") && !parts[n]["late_db_s"].is_null())
      out.emplace_back(parts[n]["late_db_s"].get<double>());
    else out.emplace_back();
  }
  return out;
}

// Late slopes at a key from one layer's roots: a root's own, between roots linear in key (the
// one there is when only one is), the nearest root's beyond.
Slopes late_at(const Roots& roots, int key) { return row_along_roots(roots, key, root_late, true); }

ojson slopes_json(const Slopes& row) {
  ojson out = ojson::array();
  // Present slopes are rounded to three places, and empty entries become null.
  for (const auto& x : row) out.push_back(x ? ojson(decimal(*x, 3)) : ojson(nullptr));
  return out;
}

}  // namespace

// The rows must be non-empty and sorted by key. Every row must be at least as long as the lower
// row, whose length sets the output's. Keys at or beyond either end return that end's row
// unchanged.
std::vector<double> through(const Rows& rows, int key) {
  if (key <= rows.front().first) return rows.front().second;
  if (key >= rows.back().first) return rows.back().second;
  // lower_bound finds the first row whose key is at least `key`. An exact match returns that row.
  // Otherwise the row before it is the lower neighbour.
  auto hi = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const auto& row, int k) { return row.first < k; });
  if (hi->first == key) return hi->second;
  auto lo = std::prev(hi);
  // Between the top_level rows at 81 and 108, key 90 gives t = 9/27. Column 0 is then 3.25 +
  // (−0.97 − 3.25)/3 ≈ 1.84.
  const double t = double(key - lo->first) / double(hi->first - lo->first);
  std::vector<double> out;
  for (std::size_t i = 0; i < lo->second.size(); ++i)
    out.push_back(lo->second[i] + t * (hi->second[i] - lo->second[i]));
  return out;
}

verra::Result<std::string> ring_text(const nlohmann::json& grand_measured) {
  const Roots r61 = roots_at(grand_measured, 61), r124 = roots_at(grand_measured, 124);
  bool slopes = false;
  // The flag is set when any partial of any root has a late_db_s key, even a null one. So a
  // measurement written without the slope field is refused.
  if (grand_measured.contains("roots"))
    for (const nlohmann::json& r : grand_measured["roots"])
      for (const nlohmann::json& p : r["partials"]) slopes = slopes || p.contains("late_db_s");
  // Both layers must also have roots, since layer 50 copies 61 and layer 91 needs 61 and 124.
  if (!slopes || r61.empty() || r124.empty())
    return verra::err(
        "the grand's measurement holds no late slopes at layers 61 and 124: measure the grand "
        "again (piano_tables) before writing ring.json");
  // Layer 50 from the recorded 61; 91 between 61 and 124 (the one there is when only one is).
  ojson late = ojson::array(), after = ojson::array();
  // There are two values per key. Through key 30 it is 10, then linear to key 81, then to 0 at
  // 108. Key 55 gets 10 + (25/51) × (−16.6) ≈ 1.86.
  const Rows after_quoted = {{30, {10.0, 10.0}}, {81, {-6.6, -6.67}}, {108, {0.0, 0.0}}};
  for (int k = 21; k <= 108; ++k) {
    const Slopes l61 = late_at(r61, k), l124 = late_at(r124, k);
    const Slopes l91 = mix(l61, l124, LAYER_91_SHARE, true);
    // Each key's late entry is the pair [layer 50, layer 91], in the order of the velocities
    // written below.
    late.push_back(ojson::array({slopes_json(l61), slopes_json(l91)}));
    after.push_back(rounded(through(after_quoted, k)));
  }
  const ojson k21 = ojson::array({-0.481, -0.681, -0.681, -0.914, -0.914, -0.914, -0.746, -0.746,
                                  -0.768, -1.017, -1.402, -1.451});
  const ojson k81 = ojson::array({-4.771, -3.415, -3.129, -3.129, -9.704, -17.626, -27.096, -29.113,
                                  -33.8, nullptr, nullptr, nullptr});
  // Index 0 is key 21 and index 60 is key 81. The quoted rows replace both layers there after the
  // measured rows were built. Key 81's last three partials are null.
  late[0] = ojson::array({k21, k21});
  late[81 - 21] = ojson::array({k81, k81});

  ojson origin;
  origin["quoted"] =
      ojson::array({"late keys 21, 81", "after keys 81, 108, 10 dB at the lowest keys"});
  origin["measured"] =
      "late: each partial's least-squares slope over the later half of its level course at the "
      "roots (null where that is under a second long, no decay, or not pinned to a quarter)";
  origin["copied"] = ojson::array({"late layer 50 from the recorded layer 61",
                                   "late keys beyond the outermost roots: the nearest root's"});
  origin["interpolated"] = ojson::array(
      {"late layer 91 between the recorded 61 and 124", "late keys between roots: linear in key",
       "after: linear between the quoted values (10 dB up to key 30, keys 81 and 108)"});
  // rule_source's default note and licence are replaced below, while its origin is kept.
  ojson source = rule_source(origin);
  source["note"] =
      "late slopes measured from the grand piano's roots (grand_measured.json); the "
      "rest as marked under origin";
  source["licence"] = measured_licence("late slopes");
  ojson doc;
  doc["source"] = std::move(source);
  doc["velocities"] = {50, 91};
  doc["late"] = std::move(late);
  doc["after"] = std::move(after);
  return stored_text(doc);
}

std::vector<std::pair<std::string, std::string>> rule_texts() {
  // thumps builds both tables in one call. The returned list gives each text under its file name,
  // in this order.
  auto [steel, nylon] = thumps();
  return {{"strike.json", strike()},
          {"regulation.json", regulation()},
          {"top_level.json", top_level()},
          {"ring_tone.json", ring_tone()},
          {"thump_steel.json", std::move(steel)},
          {"thump_nylon.json", std::move(nylon)}};
}

}  // namespace piano_tables
