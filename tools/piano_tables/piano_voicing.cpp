// The grand piano's voicing and tone-match texts from its measured roots.
#include "tools/piano_tables/piano_voicing.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

#include "piano/model/model_build.h"
#include "piano/model/note_model.h"
#include "piano/params/params.h"

#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/voicing_cells.h"

namespace piano_tables {

using ojson = nlohmann::ordered_json;

namespace {

// The four velocity layers in the order every note's rows follow: index 0 is layer 35 (a copy of
// 61), then 61, 91 between, and 124.
constexpr int LAYERS[] = {35, 61, 91, 124};
// The 27 keys of the base voicing text and of the tone-match rows; in the base text keys 60 and
// 105 are filled apart from the rest.
constexpr int BASE_KEYS[] = {21, 24, 27, 33, 36, 39, 42, 45, 51, 54, 57, 60,  63, 66,
                             69, 72, 75, 78, 81, 84, 87, 90, 93, 96, 99, 102, 105};
// Layer 91's share of the way from 61 to 124: 30 / 63 ≈ 0.476.
constexpr double T91 = LAYER_91_SHARE;

// Formats ints as "[a, b, c]"; an empty vector gives "[]".
std::string list_text(const std::vector<int>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// a // b of two positive numbers as Python's floor division gives it.
double floor_div(double a, double b) {
  // fmod keeps the sign of a, so for positive inputs a - mod is a whole multiple of b. The
  // division can land just under the integer (41.9999… for 42), so the floor is raised again when
  // the fraction left is over one half. For example, 11000 over 261.63 gives 42.
  const double mod = std::fmod(a, b);
  const double div = (a - mod) / b;
  double q = std::floor(div);
  if (div - q > 0.5) q += 1.0;
  return q;
}

// Inharmonicity by rule, for keys more than three beyond the outermost law: lowest around the
// bass break, rising toward the treble (log10 B linear in key between these points).
double b_rule(int key) {
  // The anchors are (key, log10 B). Key 72 lies halfway between 60 and 84, giving 10^-3.15 ≈
  // 7.1e-4. Keys under 21 extrapolate along the first segment, and keys over 108 take the last
  // point's value.
  constexpr std::pair<int, double> pts[] = {{21, -3.55}, {33, -3.95}, {45, -4.05},
                                            {60, -3.55}, {84, -2.75}, {108, -1.95}};
  for (std::size_t i = 1; i < std::size(pts); ++i)
    if (key <= pts[i].first) {
      const auto [k0, b0] = pts[i - 1];
      const auto [k1, b1] = pts[i];
      const double t = double(key - k0) / double(k1 - k0);
      return std::pow(10.0, b0 + t * (b1 - b0));
    }
  return std::pow(10.0, pts[std::size(pts) - 1].second);
}

// B at a key: along the laws up to three keys beyond the outermost, the rule further out (and
// everywhere without a law).
double b_at(const std::vector<Law>& laws, int key) {
  // The laws are taken lowest key first. law_at's second value goes through exp to give B.
  if (!laws.empty() && laws.front().key - 3 <= key && key <= laws.back().key + 3)
    return std::exp(law_at(laws, key).second);
  return b_rule(key);
}

// A key's partial count: as many as lie under `ceiling` Hz, from `least` to `cap`.
std::size_t count_for(const std::vector<Law>& laws, int key, int cap, double ceiling, int least) {
  // The count of whole multiples of f1 under the ceiling, clamped to [least, cap]. With f1 =
  // 261.63 and 11000 Hz this gives 42, inside [3, 122]. Only f1 counts here, so with B > 0 the top
  // partials can sit above the ceiling.
  const double under = floor_div(ceiling, f1_at(laws, key));
  return std::size_t(std::max<double>(least, std::min<double>(cap, under)));
}

// Layer 91 between the stored 61 and 124: levels linear, rates geometric; missing when either
// is.
Cells between(const Cells& a, const Cells& b, double t) {
  // b is indexed by a's sizes, so both must hold as many amp and decay cells.
  Cells c;
  for (std::size_t n = 0; n < a.amp.size(); ++n) c.amp.push_back(mix(a.amp[n], b.amp[n], t, false));
  for (std::size_t n = 0; n < a.decay.size(); ++n) {
    const auto &u = a.decay[n], &v = b.decay[n];
    c.decay.push_back(u && v ? std::optional(mix(*u, *v, t)) : std::nullopt);
  }
  // The mixed cells go through stored like the two layers they came from.
  return stored(c);
}

// A note entry from the measured roots: layers 61 and 124 from the roots of each, 35 copied from
// 61, 91 between; `made` is told how.
ojson measured_note(const Roots& r61, const Roots& r124, int key, ojson freq, ojson& made) {
  // One cell per frequency given, at both recorded layers.
  const std::size_t count = freq.size();
  const KeyCells k61 = cells_at(r61, key, count, false), k124 = cells_at(r124, key, count, false);
  // Layer 91 is mixed from the stored (not the raw) cells of 61 and 124.
  const Cells c61 = stored(k61.cells), c124 = stored(k124.cells);
  const Cells c91 = between(c61, c124, T91);
  ojson note;
  note["freq"] = std::move(freq);
  // The row order follows LAYERS, so the layer 61 row is written twice: once for 35 and once for
  // 61.
  note["amp_db"] = ojson::array({amp_row(c61), amp_row(c61), amp_row(c91), amp_row(c124)});
  note["decay"] = ojson::array({decay_row(c61), decay_row(c61), decay_row(c91), decay_row(c124)});
  // One line per key in origin's "keys", naming how each layer's cells were got and from which
  // roots.
  made.push_back("key " + std::to_string(key) + ": layer 61 " + k61.how + " from roots " +
                 list_text(k61.from) + ", layer 124 " + k124.how + " from roots " +
                 list_text(k124.from));
  return note;
}

ojson decay_of(double sigma_after, double prompt_ratio, double after_db) {
  return decay_json(Decay{sigma_after, prompt_ratio, after_db});
}

// Key 105 of the base text as quoted, whole.
ojson quoted_105() {
  // Three partials. Both layer 61 and layer 91 have all-null decays, and only layer 124 has a full
  // decay row.
  ojson note;
  note["freq"] = {3593.99, 7342.07, 10686.95};
  note["amp_db"] =
      ojson::array({ojson::array({0.0, nullptr, nullptr}), ojson::array({0.0, -50.47, nullptr}),
                    ojson::array({-0.0, -34.47, nullptr}), ojson::array({0.0, -35.6, -42.97})});
  note["decay"] = ojson::array(
      {ojson::array({decay_of(0.1874, 15.516, -46.19), nullptr, nullptr}),
       ojson::array({nullptr, nullptr, nullptr}), ojson::array({nullptr, nullptr, nullptr}),
       ojson::array({decay_of(1.7148, 2.194, -23.69), decay_of(2.2918, 3.646, -24.88),
                     decay_of(8.8384, 1.0, 0.0)})});
  return note;
}

}  // namespace

std::string piano_voicing_text(std::string_view which, const nlohmann::json& measured) {
  // Laws come from the roots of both layers. The per-layer root sets feed the cells.
  const std::vector<Law> laws = laws_of(measured["roots"], 6);
  const Roots r61 = roots_at(measured, 61), r124 = roots_at(measured, 124);
  // Partial frequencies at a key: f1 and B as interpolated or ruled for it, count partials long.
  auto along = [&](int key, std::size_t count) {
    return law_freqs(f1_at(laws, key), b_at(laws, key), count);
  };
  ojson notes = ojson::object();
  ojson made = ojson::array();
  // Each assignment appends a key to the ordered object, and a later assignment to an existing key
  // keeps its place.
  if (which == "base") {
    for (int key : BASE_KEYS)
      if (key != 60 && key != 105)
        notes[std::to_string(key)] =
            measured_note(r61, r124, key, along(key, count_for(laws, key, 122, 11000.0, 3)), made);
      else notes[std::to_string(key)] = nullptr;  // keeps the key order; written below
    // Key 60: its first partials as quoted, the rest on the law fitted through them; its layer
    // 35 levels and first decay as quoted.
    const std::vector<double> pinned = {261.11, 522.31, 784.42, 1046.72};
    // A string law fitted through the four quoted frequencies only, then used for key 60's count
    // of partials with the quoted four kept first.
    const auto [f1, b] = law_through(pinned);
    ojson n60 = measured_note(r61, r124, 60,
                              law_freqs(f1, b, count_for(laws, 60, 122, 11000.0, 3), pinned), made);
    // Only index 0 (layer 35) is overwritten, so the measured layer 61 row it was copied from
    // stays as it was.
    const double q[] = {-4.54, -1.08, -19.75, -23.91};
    for (int n = 0; n < 4; ++n) n60["amp_db"][0][n] = q[n];
    // Partial 1's decay at layer 35 as quoted.
    n60["decay"][0][0] = decay_of(0.1226, 26.695, -26.76);
    notes["60"] = std::move(n60);
    notes["105"] = quoted_105();
  } else if (which == "top") {
    // Keys 81, 84 … 105 (nine keys), at most 10 partials under 12 kHz, at least 3.
    for (int key = 81; key <= 105; key += 3)
      notes[std::to_string(key)] =
          measured_note(r61, r124, key, along(key, count_for(laws, key, 10, 12000.0, 3)), made);
  } else {
    // Any other `which`: every key from 21 to 80, up to 343 partials under 11 kHz, and never fewer
    // than 13.
    for (int key = 21; key <= 80; ++key)
      notes[std::to_string(key)] =
          measured_note(r61, r124, key, along(key, count_for(laws, key, 343, 11000.0, 13)), made);
  }

  // The origin entries describe, in words, how each kind of value in the text was made.
  ojson origin;
  origin["default"] =
      std::string("the partial count a key (the partials under ") + (which == "top" ? "12" : "11") +
      " kHz, within the text's range); B by rule (log10 B linear in key, lowest near the bass "
      "break) more than three keys beyond the outermost string law";
  origin["interpolated"] = ojson::array(
      {"layer 91 between layers 61 and 124",
       "keys between roots: each partial's cells from the two neighbouring roots by partial "
       "number (levels linear in key, rates geometric)",
       "partial frequencies along the measured string laws"});
  if (which == "base")
    origin["quoted"] = ojson::array(
        {"key 105 whole (its layers 61 and 91 decays null: the root measured there gives none)",
         "key 60 partials 1-4 freq, layer 35 levels 1-4, layer 35 decay 1"});
  if (which == "base")
    origin["derived"] = "key 60 partials 5 on: along the string law fitted through the quoted four";
  origin["measured"] =
      "levels and decays of layers 61 and 124 at the roots (from 20 ms): amp_db against the "
      "strongest partial, decays fitted to the two-stage law (null where the fit does not pin the "
      "aftersound down, and beyond the partials the samples hold)";
  origin["copied"] = ojson::array(
      {"layer 35 from layer 61", "keys beyond the outermost roots: the nearest root's cells"});
  origin["keys"] = std::move(made);
  ojson source;
  source["note"] =
      "measured from the grand piano's samples by tools/piano_tables (grand_measured.json); "
      "written by piano_tables --texts";
  source["licence"] = measured_licence("string laws, levels and decays");
  source["origin"] = std::move(origin);
  // The fitted laws themselves are written under the source.
  source["roots"] = law_rows(laws);

  ojson doc;
  doc["source"] = std::move(source);
  doc["velocities"] = LAYERS;
  doc["notes"] = std::move(notes);
  // stored_text puts each note on one line, so the top object and the notes object are the only
  // ones spread out.
  return stored_text(doc);
}

Balance root_balance(const nlohmann::json& partials, double heard) {
  const std::size_t R = std::size(TONE_RATIOS);
  std::vector<std::pair<double, double>> pts;  // frequency ratio, level against the sum
  double power = 0;
  for (const nlohmann::json& p : partials)
    if (p["amp_db"].get<double>() >= heard) power += std::pow(10.0, p["amp_db"].get<double>() / 10);
  // An empty list, or a first partial not heard, gives one empty value per ratio.
  if (partials.empty() || partials[0]["amp_db"].get<double>() < heard) return Balance(R);
  const double total = 10 * std::log10(power), f1 = partials[0]["freq"].get<double>();
  for (const nlohmann::json& p : partials)
    if (p["amp_db"].get<double>() >= heard)
      pts.emplace_back(p["freq"].get<double>() / f1, p["amp_db"].get<double>() - total);
  Balance out;
  for (double x : TONE_RATIOS) {
    // Ratios outside the heard span (with 1e-9 slack) stay empty rather than being extrapolated.
    if (x < pts.front().first - 1e-9 || x > pts.back().first + 1e-9) {
      out.emplace_back();
      continue;
    }
    std::optional<double> y;
    // Points are walked as segments in list order, interpolating linearly in log ratio. For
    // example, ratio 1.5 between 1 and 2 gets weight ln 1.5 / ln 2 ≈ 0.585. The last point pairs
    // with itself, with weight 0.
    for (std::size_t i = 0; i < pts.size() && !y; ++i) {
      const auto [x0, y0] = pts[i];
      const auto [x1, y1] = pts[std::min(i + 1, pts.size() - 1)];
      if (x0 <= x && x <= x1) {
        const double w = x1 == x0 ? 0.0 : std::log(x / x0) / std::log(x1 / x0);
        y = y0 + w * (y1 - y0);
      }
    }
    // When no segment holds x, the value of the end x lies nearer is used.
    out.push_back(y ? *y : x <= pts.front().first ? pts.front().second : pts.back().second);
  }
  return out;
}

// Amplitudes are linear and turned into dB against the largest, with a floor of -600 dB. An empty
// series, or one with no positive largest value, gives all empty values. Every point counts as
// heard.
Balance series_balance(const std::vector<std::pair<double, double>>& series) {
  double top = 0;
  for (const auto& p : series) top = std::max(top, p.second);
  if (!(top > 0)) return Balance(std::size(TONE_RATIOS));
  nlohmann::json partials = nlohmann::json::array();
  for (const auto& [f, a] : series)
    partials.push_back({{"freq", f}, {"amp_db", 20 * std::log10(std::max(a / top, 1e-30))}});
  return root_balance(partials, -std::numeric_limits<double>::infinity());
}

// The measured level minus the rule's, clamped to ±15 dB and rounded to 2 decimals: -20 against -3
// gives -15. A ratio missing on either side gives 0. The row has measured's length.
std::vector<double> correction_row(const Balance& measured, const Balance& rule) {
  std::vector<double> row;
  for (std::size_t i = 0; i < measured.size(); ++i)
    row.push_back(measured[i] && i < rule.size() && rule[i]
                      ? fixed(std::clamp(*measured[i] - *rule[i], -15.0, 15.0), 2)
                      : 0.0);
  return row;
}

// The model is built once, on the first call, and shared by every key and layer after that.
Balance rule_balance(int key, int velocity) {
  using namespace ivorykit;
  // The engine's model at its defaults (the set resolved as the engine does before building);
  // the soundboard's modes shape no rule partial.
  static const std::shared_ptr<const model::Model> m =
      model::build_model(params::Params().resolved(), 48000.0, 0, std::nullopt, {});
  // The finest quality level, which is what the origin text says the rule balances use.
  const auto quality = model::QualitySettings::of(render::QualityLevel::Final);
  return series_balance(
      model::rule_series(*m, std::uint8_t(key), std::uint8_t(velocity), false, quality));
}

namespace {

// A key's balance at one recorded layer: a root's own, between roots linear in key ratio by
// ratio (nothing where either neighbour has nothing), the nearest root's beyond them.
Balance balance_at(const Roots& roots, int key) {
  // Each root's balance uses root_balance's default threshold for what counts as heard.
  return row_along_roots(
      roots, key, [](const nlohmann::json& r) { return root_balance(r["partials"]); }, false);
}

// A key's balances at layers 35, 61, 91 and 124: 35 copied from 61, 91 between 61 and 124.
std::vector<Balance> key_balances(const Roots& r61, const Roots& r124, int key) {
  const Balance b61 = balance_at(r61, key), b124 = balance_at(r124, key);
  // Same order as LAYERS: 35 is copied from 61, and 91 is mixed between.
  return {b61, b61, mix(b61, b124, T91, false), b124};
}

// Whole ratios are stored as ints so the text reads 2 rather than 2.0.
ojson ratios_json() {
  ojson r = ojson::array();
  for (double x : TONE_RATIOS)
    if (x == std::floor(x)) r.push_back(int(x));
    else r.push_back(x);
  return r;
}

constexpr std::string_view BALANCES_NOTE =
    "balances from the grand piano's measured roots (grand_measured.json); the rest as marked "
    "under origin";

}  // namespace

// For each key and ratio, the mean of the present values over the keys within `reach` (the window
// is clipped at both ends) minus the key's own value, rounded to 2 decimals; 0 where the key has
// none. The key itself is in its window, so `near` is at least 1 whenever `own` is present.
// Neighbours are indexed by key k's row length, so every row must be of one length.
std::vector<std::vector<double>> evened(const std::vector<Balance>& balances, int reach) {
  std::vector<std::vector<double>> rows;
  const int count = int(balances.size());
  for (int k = 0; k < count; ++k) {
    std::vector<double> row;
    for (std::size_t i = 0; i < balances[std::size_t(k)].size(); ++i) {
      const std::optional<double> own = balances[std::size_t(k)][i];
      double sum = 0;
      int near = 0;
      for (int j = std::max(0, k - reach); j <= std::min(count - 1, k + reach); ++j)
        if (const auto& b = balances[std::size_t(j)][i]) sum += *b, ++near;
      row.push_back(own ? fixed(sum / near - *own, 2) : 0.0);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string tone_match_text(const nlohmann::json& measured) {
  const Roots r61 = roots_at(measured, 61), r124 = roots_at(measured, 124);
  // Each row brings the note model's rule partials onto the measured balance: the measured
  // balance minus the rule series' own at that key and layer; the quoted row as quoted.
  ojson db = ojson::array(), level = ojson::array();
  ojson balances = ojson::object(), rules = ojson::object();
  // Rounds to 2 decimals, so the stored balances and the db made from them agree to the written
  // digits.
  auto kept_row = [](const Balance& b) {
    Balance r;
    for (const auto& x : b) r.push_back(x ? std::optional(fixed(*x, 2)) : std::nullopt);
    return r;
  };
  auto row_json = [](const Balance& b) {
    ojson row = ojson::array();
    for (const auto& x : b) row.push_back(x ? ojson(*x) : ojson(nullptr));
    return row;
  };
  for (int key : BASE_KEYS) {
    ojson rows = ojson::array(), kept = ojson::array(), rule_rows = ojson::array();
    const std::vector<Balance> own = key_balances(r61, r124, key);
    for (std::size_t l = 0; l < std::size(LAYERS); ++l) {
      // The measured and rule rows are rounded first, then subtracted, clamped and rounded again.
      const Balance m = kept_row(own[l]), r = kept_row(rule_balance(key, LAYERS[l]));
      rows.push_back(correction_row(m, r));
      kept.push_back(row_json(m));
      rule_rows.push_back(row_json(r));
    }
    // Key 60's layer 35 row as quoted, replacing the computed one.
    if (key == 60)
      rows[0] = {-1.21, -0.31, -3.87, -4.23, -6.66, -4.04, -4.19,
                 -2.93, -2.05, -1.44, -1.01, -0.7,  -0.49, -0.35};
    db.push_back(std::move(rows));
    // The same quoted level row at every key.
    level.push_back({1.6, 2.35, 0.76, 0.49});
    balances[std::to_string(key)] = std::move(kept);
    rules[std::to_string(key)] = std::move(rule_rows);
  }
  ojson origin;
  origin["default"] =
      "db 0 where a key has no measured balance (or its rule series none) at a ratio";
  origin["derived"] =
      "db: the measured balance minus the rule balance at each key, layer and ratio, clamped to "
      "-15..15 dB; the rule balance is the note model's rule partial series (default parameters, "
      "48 kHz, the finest quality, at the layer as the curved velocity, before the measured "
      "voicings and tone tables) taken as the balances are";
  origin["quoted"] = ojson::array({"key 60 layer 35 db", "key 60 level"});
  origin["copied"] = "level: the one quoted row (key 60's), at every key";
  origin["measured"] =
      "balances: each partial's level against the power sum of the partials heard, at the "
      "ratios, at layers 61 and 124 of the roots (35 copied from 61, 91 between, keys between "
      "roots interpolated)";
  ojson source;
  source["note"] = BALANCES_NOTE;
  source["licence"] = measured_licence("balances");
  source["origin"] = std::move(origin);
  source["balances"] = std::move(balances);
  source["rule_balances"] = std::move(rules);

  ojson doc;
  doc["source"] = std::move(source);
  doc["keys"] = BASE_KEYS;
  doc["velocities"] = LAYERS;
  doc["ratios"] = ratios_json();
  doc["db"] = std::move(db);
  doc["level"] = std::move(level);
  return stored_text(doc);
}

std::string tone_even_text(const nlohmann::json& measured) {
  const Roots r61 = roots_at(measured, 61), r124 = roots_at(measured, 124);
  std::vector<std::vector<Balance>> by_layer(std::size(LAYERS));  // [layer][key]
  // Keys 21 to 108, 88 in all, stored as by_layer[l][key - 21].
  for (int key = 21; key <= 108; ++key) {
    const std::vector<Balance> b = key_balances(r61, r124, key);
    for (std::size_t l = 0; l < b.size(); ++l) by_layer[l].push_back(b[l]);
  }
  std::vector<std::vector<std::vector<double>>> rows;  // [layer][key][ratio]
  rows.reserve(by_layer.size());
  // Evening runs along the keys within one layer, six keys each side.
  for (const auto& layer : by_layer) rows.push_back(evened(layer, 6));
  ojson db = ojson::array(), level = ojson::array(), keys = ojson::array();
  for (int key = 21; key <= 108; ++key) {
    ojson k = ojson::array();
    // Turned from [layer][key] back into the text's [key][layer][ratio] order.
    for (const auto& layer : rows) k.push_back(layer[std::size_t(key - 21)]);
    db.push_back(std::move(k));
    level.push_back(std::vector<double>(std::size(LAYERS), 0.0));
    keys.push_back(key);
  }
  // Index 39 is key 60, and 0 is layer 35, so only that one quoted row replaces an evened one.
  db[60 - 21][0] = {0.57, -1.03, -2.38, -1.67, -1.17, -0.82, -0.57,
                    -0.4, -0.28, -0.2,  -0.14, -0.1,  -0.07, -0.05};
  ojson origin;
  origin["default"] = "every value not listed under quoted or derived";
  origin["measured"] = "from the balances at the roots (as in tone_match.json's source)";
  origin["derived"] =
      "every row but the quoted one: the register's smoothed line (the mean over the keys within "
      "six) minus the key's balance, 0 beyond the partials heard";
  origin["quoted"] = ojson::array({"key 60 layer 35 db"});
  ojson source;
  source["note"] = BALANCES_NOTE;
  source["licence"] = measured_licence("balances");
  source["origin"] = std::move(origin);

  ojson doc;
  doc["source"] = std::move(source);
  doc["keys"] = std::move(keys);
  doc["velocities"] = LAYERS;
  doc["ratios"] = ratios_json();
  doc["db"] = std::move(db);
  doc["level"] = std::move(level);
  return stored_text(doc);
}

}  // namespace piano_tables
