// Reading and querying the attack residual and body thump tables.
#include "piano/tables/residual.h"

#include <algorithm>
#include <map>

#include "piano/tables/json_read.h"
#include "piano/tables/tables.h"
#include "residual_json.h"
#include "residual_nylon_json.h"
#include "residual_steel_json.h"
#include "thump_nylon_json.h"
#include "thump_steel_json.h"

namespace ivorykit::residual {

namespace {

// Both candidates → the first plus the weight times the difference; one → that one.
template <typename T>
std::optional<T> combine(const std::optional<T>& a, const std::optional<T>& b, double w);

// Both present: lerp between them; only one: that one; neither: none.
template <>
std::optional<double> combine(const std::optional<double>& a, const std::optional<double>& b,
                              double w) {
  if (a && b) return tables::lerp(*a, *b, w);
  return a ? a : b;
}

template <>
std::optional<Envelope> combine(const std::optional<Envelope>& a, const std::optional<Envelope>& b,
                                double w) {
  // One missing envelope yields the other whole; only when both exist is each of the four numbers
  // interpolated on its own.
  if (!a || !b) return a ? a : b;
  Envelope e;
  for (std::size_t i = 0; i < 4; ++i) e[i] = tables::lerp((*a)[i], (*b)[i], w);
  return e;
}

// The velocity step of the lookup within one note entry; `at(layer)` gives a layer's value.
template <typename T, typename At>
std::optional<T> across_layers(const std::vector<double>& v, double velocity, At at) {
  // No velocity list means one layer, read as layer 0; this also keeps place from seeing an empty
  // list.
  if (v.empty()) return at(0);
  const tables::Place p = tables::place(v, velocity);
  // Below the first or above the last velocity, or at a single layer, the end layer alone is read.
  if (p.lo == p.hi) return at(p.lo);
  // With velocities {30, 70} and velocity 40, t = 0.25, so the result is a + 0.25·(b − a) when
  // both layers hold a value.
  return combine<T>(at(p.lo), at(p.hi), p.t);
}

// The key step: `entry(i)` gives note i's value.
template <typename T, typename Notes, typename Entry>
std::optional<T> across_keys(const Notes& notes, std::uint8_t key, Entry entry) {
  // place_of needs at least one point, so a table without notes gives none.
  if (notes.empty()) return std::nullopt;
  // Positions come from the note keys, which read_notes sorted: with notes at keys 60 and 64, key
  // 61 gives t = 0.25; a key below the first note reads that note alone.
  const tables::Place p = tables::place_of(
      notes.size(), [&](std::size_t i) { return double(notes[i].first); }, key);
  if (p.lo == p.hi) return entry(p.lo);
  return combine<T>(entry(p.lo), entry(p.hi), p.t);
}

// Notes of a table text: key texts turned into numbers (others dropped), sorted by key.
template <typename T, typename Read>
std::optional<std::vector<std::pair<std::uint8_t, T>>> read_notes(json::Value v, Read read) {
  auto m = json::map(v);
  if (!m) return std::nullopt;
  std::vector<std::pair<std::uint8_t, T>> out;
  std::vector<std::pair<std::string_view, T>> all;
  // Every value is read before any key is looked at, so an unreadable value fails the whole table
  // even under a key text that is later dropped.
  for (auto& [key, value] : *m) {
    std::optional<T> t = read(value);
    if (!t) return std::nullopt;
    all.emplace_back(key, std::move(*t));
  }
  for (auto& [key, t] : all) {
    auto k = json::key_number(key);
    if (k) out.emplace_back(*k, std::move(t));
  }
  // stable_sort keeps entries with equal keys in the order the map gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<Layer> read_layer(json::Value v) {
  auto cells = json::array(v);
  if (!cells) return std::nullopt;
  Layer layer;
  for (json::Value c : *cells) {
    // A null cell still takes its slot, so band b stays at position b of the layer.
    if (c.is_null()) {
      layer.emplace_back();
      continue;
    }
    auto nums = json::numbers(c);
    // Any present cell must be exactly four numbers: L, tp, s1, s2.
    if (!nums || nums->size() != 4) return std::nullopt;
    layer.push_back(Envelope{(*nums)[0], (*nums)[1], (*nums)[2], (*nums)[3]});
  }
  return layer;
}

}  // namespace

// Read straight from text without tables::load, so no environment variable replaces these tables
// and failures carry no message.
std::optional<Residual> Residual::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  auto f = json::Fields::read(json::Value::root(*doc), {"band_edges_hz", "velocities", "notes"});
  if (!f) return std::nullopt;
  Residual r;
  auto edges = json::numbers(f->at("band_edges_hz"));
  auto vel = json::numbers(f->at("velocities"));
  if (!edges || !vel) return std::nullopt;
  r.band_edges_hz = std::move(edges).value();
  r.velocities = std::move(vel).value();
  auto notes = read_notes<std::vector<Layer>>(
      f->at("notes"), [](json::Value v) -> std::optional<std::vector<Layer>> {
        auto layers = json::array(v);
        if (!layers) return std::nullopt;
        std::vector<Layer> out;
        for (json::Value l : *layers) {
          std::optional<Layer> layer = read_layer(l);
          if (!layer) return std::nullopt;
          out.push_back(std::move(*layer));
        }
        return out;
      });
  if (!notes) return std::nullopt;
  r.notes = std::move(*notes);
  // Only the edge count is checked; layer counts and band counts per note are left free, and
  // env_at gives none where a layer or band is missing.
  if (r.band_edges_hz.size() != BANDS + 1) return std::nullopt;
  return r;
}

std::optional<Envelope> Residual::env_at(const std::vector<Layer>& layers,
                                         const std::vector<double>& velocities, double velocity,
                                         std::size_t band) {
  return across_layers<Envelope>(velocities, velocity,
                                 [&](std::size_t l) -> std::optional<Envelope> {
                                   // An out-of-range layer or band reads as none, so combine falls
                                   // back to the other layer's envelope.
                                   if (l >= layers.size() || band >= layers[l].size())
                                     return std::nullopt;
                                   return layers[l][band];
                                 });
}

std::array<std::optional<Envelope>, BANDS> Residual::envelopes(std::uint8_t key,
                                                               double velocity) const {
  std::array<std::optional<Envelope>, BANDS> out;
  for (std::size_t b = 0; b < BANDS; ++b)
    out[b] = across_keys<Envelope>(notes, key, [&](std::size_t i) {
      return env_at(notes[i].second, velocities, velocity, b);
    });
  return out;
}

std::optional<ThumpTable> ThumpTable::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  auto f = json::Fields::read(json::Value::root(*doc), {"velocities", "notes"});
  if (!f) return std::nullopt;
  ThumpTable t;
  auto vel = json::numbers(f->at("velocities"));
  if (!vel) return std::nullopt;
  t.velocities = std::move(vel).value();
  auto notes = read_notes<std::vector<std::optional<double>>>(
      f->at("notes"), [](json::Value v) -> std::optional<std::vector<std::optional<double>>> {
        auto items = json::array(v);
        if (!items) return std::nullopt;
        std::vector<std::optional<double>> out;
        for (json::Value x : *items) {
          // A null item is kept as an empty value, so that layer is skipped by combine rather than
          // failing the table.
          auto n = json::number_or_null(x);
          if (!n) return std::nullopt;
          out.push_back(*n);
        }
        return out;
      });
  if (!notes) return std::nullopt;
  t.notes = std::move(*notes);
  return t;
}

std::optional<double> ThumpTable::level(std::uint8_t key, double velocity) const {
  // Same two steps as envelopes: interpolate across the nearest notes, each first interpolated
  // across its layers.
  return across_keys<double>(notes, key, [&](std::size_t i) {
    const auto& values = notes[i].second;
    return across_layers<double>(velocities, velocity, [&](std::size_t l) -> std::optional<double> {
      return l < values.size() ? values[l] : std::nullopt;
    });
  });
}

std::string_view Residual::stored_piano() { return tables::embedded(residual_json); }
std::string_view Residual::stored_guitar(std::string_view name) {
  if (name == "nylon") return tables::embedded(residual_nylon_json);
  if (name == "steel") return tables::embedded(residual_steel_json);
  // Any other name gives an empty view, which then fails to parse.
  return {};
}
std::string_view stored_thump(std::string_view name) {
  if (name == "nylon") return tables::embedded(thump_nylon_json);
  if (name == "steel") return tables::embedded(thump_steel_json);
  return {};
}

const Residual* Residual::c5() {
  // Built once from the stored text on the first call.
  static const std::optional<Residual> cell = parse(stored_piano());
  return cell ? &*cell : nullptr;
}

// Each name has its own static, built on the first call for that name only.
const Residual* Residual::guitar(std::string_view name) {
  if (name == "nylon") {
    static const std::optional<Residual> N = parse(stored_guitar("nylon"));
    return N ? &*N : nullptr;
  }
  if (name == "steel") {
    static const std::optional<Residual> S = parse(stored_guitar("steel"));
    return S ? &*S : nullptr;
  }
  return nullptr;
}

const ThumpTable* body_thump(std::string_view name) {
  if (name == "nylon") {
    // As in guitar: one static per name, parsed on the first call that asks for it.
    static const std::optional<ThumpTable> N = ThumpTable::parse(stored_thump("nylon"));
    return N ? &*N : nullptr;
  }
  if (name == "steel") {
    static const std::optional<ThumpTable> S = ThumpTable::parse(stored_thump("steel"));
    return S ? &*S : nullptr;
  }
  return nullptr;
}

}  // namespace ivorykit::residual
