// Reading and querying the ping table.
#include "piano/tables/ping.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "piano/tables/json_read.h"
#include "piano/tables/tables.h"
#include "ping_json.h"

namespace ivorykit::ping {

// The root must be an object with velocities (numbers), bands (pairs of edges) and notes. notes is
// an object keyed by note-number text; each key holds one layer per velocity, with one cell per
// band, and each cell is null or a pair of numbers.
verra::Result<Ping> Ping::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return verra::err(doc.error());
  auto f = json::Fields::read(json::Value::root(*doc), {"velocities", "bands", "notes"});
  if (!f) return verra::err(f.error());
  Ping p;
  auto vel = json::numbers(f->at("velocities"));
  if (!vel) return verra::err(vel.error());
  p.velocities = std::move(vel).value();
  auto bands = json::array(f->at("bands"));
  if (!bands) return verra::err(bands.error());
  for (json::Value b : *bands) {
    auto edges = json::numbers(b);
    if (!edges) return verra::err(edges.error());
    if (edges->size() != 2)
      return verra::err("invalid length " + std::to_string(edges->size()) +
                        ", expected a pair of numbers");
    p.bands.emplace_back((*edges)[0], (*edges)[1]);
  }
  auto notes = json::map(f->at("notes"));
  if (!notes) return verra::err(notes.error());
  // Every note's shape is read first (a wrong type anywhere is the reader's error)...
  std::map<std::string_view, std::vector<std::vector<std::optional<Cell>>>> read;
  for (auto& [key, value] : *notes) {
    auto layers = json::array(value);
    if (!layers) return verra::err(layers.error());
    auto& o = read[key];
    for (json::Value l : *layers) {
      auto cells = json::array(l);
      if (!cells) return verra::err(cells.error());
      auto& row = o.emplace_back();
      for (json::Value c : *cells) {
        if (c.is_null()) {
          // A null cell stays an empty optional and is skipped as a corner when reading.
          row.emplace_back();
          continue;
        }
        auto pair = json::numbers(c);
        if (!pair) return verra::err(pair.error());
        if (pair->size() != 2)
          return verra::err("invalid length " + std::to_string(pair->size()) +
                            ", expected a pair of numbers");
        row.push_back(Cell{(*pair)[0], (*pair)[1]});
      }
    }
  }
  // ...then the notes in the order of their key texts: shape, then key.
  for (auto& [key, layers] : read) {
    bool shaped = layers.size() == p.velocities.size();
    for (const auto& l : layers) shaped = shaped && l.size() == p.bands.size();
    if (!shaped)
      return verra::err("ping table: key " + std::string(key) + " does not have " +
                        std::to_string(p.velocities.size()) + " layers of " +
                        std::to_string(p.bands.size()) + " bands");
    auto k = json::key_number(key);
    if (!k) return verra::err(k.error());
    p.notes.emplace_back(*k, std::move(layers));
  }
  // Key texts such as "60" and "060" give the same number. The stable sort keeps both, in key-text
  // order.
  std::stable_sort(p.notes.begin(), p.notes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The shape and key errors come before this check.
  if (p.notes.empty()) return verra::err("ping table: no notes");
  return p;
}

std::size_t Ping::bands_at(std::uint8_t key, double velocity, std::span<Band> out) const {
  // A table without layers has nothing to read at any velocity.
  if (notes.empty() || velocities.empty()) return 0;
  // Note and velocity are interpolated at once. Each band mixes the four surrounding cells with
  // weights from the fractions w (note) and u (velocity).
  const tables::Place k = tables::place_of(
      notes.size(), [&](std::size_t i) { return double(notes[i].first); }, key);
  const tables::Place v = tables::place(velocities, velocity);
  const std::size_t lo = k.lo, hi = k.hi, i = v.lo, up = v.hi;
  const double w = k.t, u = v.t;
  std::size_t count = 0;
  for (std::size_t b = 0; b < bands.size() && count < out.size(); ++b) {
    struct Corner {
      std::size_t note, layer;
      double weight;
    };
    const Corner corners[4] = {
        {lo, i, (1 - u) * (1 - w)}, {lo, up, u * (1 - w)}, {hi, i, (1 - u) * w}, {hi, up, u * w}};
    double P = 0.0, L = 0.0;
    for (const Corner& c : corners) {
      const auto& cell = notes[c.note].second[c.layer][b];
      // Zero-weight corners and null cells add nothing. P is not renormalised for them, but the
      // time is, since it divides by P.
      if (c.weight == 0.0 || !cell) continue;
      // Levels mix as power, 10^(dB/10). Times mix as a power-weighted geometric mean, floored at
      // 1 ms. For example, weights 0.75 and 0.25 on cells (0 dB, 1 s) and (10 dB, 2 s) give P =
      // 3.25 and time exp(2.5·ln 2 / 3.25) ≈ 1.70 s.
      double pc = c.weight * std::pow(10.0, cell->db / 10.0);
      P += pc;
      L += pc * std::log(std::max(cell->time, 0.001));
    }
    // A level so high that its power overflows says nothing usable: the band is left out.
    if (!(P > 1e-12) || !std::isfinite(P) || !std::isfinite(L)) continue;
    out[count++] = Band{bands[b].first, bands[b].second, P, std::exp(L / P)};
  }
  // At most out.size() bands are written, in band order.
  return count;
}

std::vector<Band> Ping::bands_at(std::uint8_t key, double velocity) const {
  // Sized for every band, then cut to the number actually produced.
  std::vector<Band> out(bands.size());
  out.resize(bands_at(key, velocity, std::span<Band>(out)));
  return out;
}

std::string_view Ping::stored() { return tables::embedded(ping_json); }

const Ping* Ping::c5() {
  // A function-local static is initialised once, on the first call; the result is null when
  // loading produces no table.
  static const std::optional<Ping> cell = tables::load<Ping>("KEYVERRA_PING", stored(), parse);
  return cell ? &*cell : nullptr;
}

}  // namespace ivorykit::ping
