// Reading, evening and querying the regulation tables.
#include "piano/tables/regulate.h"

#include <algorithm>
#include <optional>

#include "piano/tables/json_read.h"
#include "piano/tables/tables.h"
#include "regulation_json.h"
#include "strike_json.h"
#include "top_level_json.h"

namespace ivorykit::regulate {

namespace {

// The row count parse requires: row k − 21 holds key k, so the 88 rows cover keys 21 to 108.
constexpr std::size_t KEYS = 88;

// Null when the table's text failed to read or parse, so every accessor below can hand out one
// pointer.
const Regulation* ptr(const std::optional<Regulation>& r) { return r ? &*r : nullptr; }

}  // namespace

verra::Result<Regulation> Regulation::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return verra::err(doc.error());
  auto f = json::Fields::read(json::Value::root(*doc), {"velocities", "db"});
  if (!f) return verra::err(f.error());
  Regulation r;
  auto vel = json::numbers(f->at("velocities"));
  if (!vel) return verra::err(vel.error());
  r.velocities = std::move(vel).value();
  auto rows = json::array(f->at("db"));
  if (!rows) return verra::err(rows.error());
  for (json::Value row : *rows) {
    auto v = json::numbers(row);
    if (!v) return verra::err(v.error());
    r.db.push_back(std::move(v).value());
  }
  // The shape is checked only after every row is read, so a ragged row shows up here; an empty
  // velocity list is refused because db_at always indexes row[v.lo].
  bool ok = !r.velocities.empty() && r.db.size() == KEYS;
  for (const auto& row : r.db) ok = ok && row.size() == r.velocities.size();
  if (!ok) return verra::err("regulation table: 88 keys of one value per velocity expected");
  return r;
}

double Regulation::db_at(std::uint8_t key, double velocity) const {
  // Key 10 reads row 0 (key 21) and key 120 reads row 87 (key 108).
  const std::vector<double>& row = db[std::clamp<int>(key, 21, 108) - 21];
  // With velocities {40, 80}, velocity 60 gives lo 0, hi 1, t 0.5, the mean of both layers;
  // velocity 20 gives lo = hi = 0, t 0.
  const tables::Place v = tables::place(velocities, velocity);
  return (1.0 - v.t) * row[v.lo] + v.t * row[v.hi];
}

Regulation Regulation::evened(const Regulation& strike) {
  const std::size_t K = strike.db.size(), V = strike.velocities.size();
  std::vector<std::vector<double>> median(K, std::vector<double>(V));
  std::vector<double> window;
  for (std::size_t i = 0; i < K; ++i)
    for (std::size_t j = 0; j < V; ++j) {
      window.clear();
      // The window runs from row i − 3 to i + 3, clipped at the ends: at row 0 it holds rows 0..3,
      // and window[2] is the upper of the two middle values; inside the keyboard it holds seven
      // values and window[3] is their median.
      for (std::size_t r = i >= 3 ? i - 3 : 0; r <= std::min(i + 3, K - 1); ++r)
        window.push_back(strike.db[r][j]);
      std::sort(window.begin(), window.end());
      median[i][j] = window[window.size() / 2];
    }
  // Starts as a copy of the medians; the mean below reads `median`, not `out`, so overwriting rows
  // in place does not feed back.
  Regulation out{strike.velocities, median};
  for (std::size_t i = 0; i < K; ++i)
    for (std::size_t j = 0; j < V; ++j)
      out.db[i][j] =
          (median[i > 0 ? i - 1 : 0][j] + median[i][j] + median[std::min(i + 1, K - 1)][j]) / 3.0;
  return out;
}

std::string_view Regulation::stored_strike() { return tables::embedded(strike_json); }
std::string_view Regulation::stored_built_in() { return tables::embedded(regulation_json); }
std::string_view Regulation::stored_top_level() { return tables::embedded(top_level_json); }

const Regulation* Regulation::strike() {
  static const std::optional<Regulation> cell =
      tables::load<Regulation>("KEYVERRA_STRIKE", stored_strike(), parse);
  return ptr(cell);
}

const Regulation* Regulation::strike_evened() {
  static const std::optional<Regulation> cell =
      strike() ? std::optional<Regulation>(evened(*strike())) : std::nullopt;
  return ptr(cell);
}

const Regulation* Regulation::built_in() {
  static const std::optional<Regulation> cell =
      tables::load<Regulation>("KEYVERRA_REGULATION", stored_built_in(), parse);
  return ptr(cell);
}

const Regulation* Regulation::top_level() {
  static const std::optional<Regulation> cell =
      tables::load<Regulation>("KEYVERRA_TOP_LEVEL", stored_top_level(), parse);
  return ptr(cell);
}

}  // namespace ivorykit::regulate
