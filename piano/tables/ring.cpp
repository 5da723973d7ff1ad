// Reading and querying the ring and ring tone tables.
#include "piano/tables/ring.h"

#include "piano/tables/json_read.h"
#include "piano/tables/tables.h"
#include "ring_json.h"
#include "ring_tone_json.h"

namespace ivorykit::ring {

namespace {

// Both tables must hold one row per key from 21 to 108.
constexpr std::size_t KEYS = 88;

// The velocity rule of both queries: `value(layer)` is a layer's value or none.
template <typename Value>
std::optional<double> across_layers(const std::vector<double>& v, double velocity, Value value) {
  // No empty-list guard: parse refuses an empty velocity list, which place would need.
  const tables::Place p = tables::place(v, velocity);
  if (p.lo == p.hi) return value(p.lo);
  std::optional<double> a = value(p.lo), b = value(p.hi);
  // Velocities {40, 80} at velocity 50 give t = 0.25; when one layer has no value the other's is
  // used as is.
  if (a && b) return tables::lerp(*a, *b, p.t);
  return a ? a : b;
}

}  // namespace

verra::Result<RingTable> RingTable::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return verra::err(doc.error());
  auto f = json::Fields::read(json::Value::root(*doc), {"velocities", "late", "after"});
  if (!f) return verra::err(f.error());
  RingTable r;
  auto vel = json::numbers(f->at("velocities"));
  if (!vel) return verra::err(vel.error());
  r.velocities = std::move(vel).value();
  auto late = json::array(f->at("late"));
  if (!late) return verra::err(late.error());
  for (json::Value row : *late) {
    auto layers = json::array(row);
    if (!layers) return verra::err(layers.error());
    // Each late row is a list of layers, each layer a list of partial slopes in which null stands
    // for an unmeasured partial.
    auto& o = r.late.emplace_back();
    for (json::Value l : *layers) {
      auto cells = json::array(l);
      if (!cells) return verra::err(cells.error());
      auto& c = o.emplace_back();
      for (json::Value x : *cells) {
        auto v = json::number_or_null(x);
        if (!v) return verra::err(v.error());
        c.push_back(*v);
      }
    }
  }
  auto after = json::array(f->at("after"));
  if (!after) return verra::err(after.error());
  for (json::Value row : *after) {
    auto v = json::numbers(row);
    if (!v) return verra::err(v.error());
    r.after.push_back(std::move(v).value());
  }
  // The after rows are not counted; after_at bounds-checks its row instead.
  if (r.velocities.empty() || r.late.size() != KEYS)
    return verra::err("ring table: velocity layers and 88 rows of late slopes expected");
  return r;
}

std::optional<double> RingTable::after_at(std::uint8_t key, double velocity) const {
  // Keys below 21 or past the last after row give none; key 108 reads row 87.
  if (key < 21 || std::size_t(key - 21) >= after.size()) return std::nullopt;
  const std::vector<double>& row = after[key - 21];
  // A layer missing from a short row reads as none, so the other layer decides alone.
  return across_layers(velocities, velocity, [&](std::size_t l) -> std::optional<double> {
    if (l >= row.size()) return std::nullopt;
    return row[l];
  });
}

std::optional<double> RingTable::late_at(std::uint8_t key, double velocity,
                                         std::size_t partial) const {
  if (key < 21 || std::size_t(key - 21) >= late.size()) return std::nullopt;
  const auto& row = late[key - 21];
  return across_layers(velocities, velocity, [&](std::size_t l) -> std::optional<double> {
    // A partial beyond the layer's list reads as none for that layer.
    if (l >= row.size() || partial >= row[l].size()) return std::nullopt;
    return row[l][partial];
  });
}

verra::Result<RingTone> RingTone::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return verra::err(doc.error());
  auto f = json::Fields::read(json::Value::root(*doc), {"partials"});
  if (!f) return verra::err(f.error());
  RingTone t;
  auto rows = json::array(f->at("partials"));
  if (!rows) return verra::err(rows.error());
  for (json::Value row : *rows) {
    auto v = json::numbers(row);
    if (!v) return verra::err(v.error());
    t.partials.push_back(std::move(v).value());
  }
  // Row lengths are free; offset returns 0 past a row's end.
  if (t.partials.size() != KEYS) return verra::err("ring tone table: 88 rows expected");
  return t;
}

double RingTone::offset(std::uint8_t key, std::size_t partial) const {
  // parse guarantees 88 rows, so the range check alone keeps key − 21 inside partials.
  if (key < 21 || key > 108) return 0.0;
  const std::vector<double>& row = partials[key - 21];
  return partial < row.size() ? row[partial] : 0.0;
}

std::string_view RingTable::stored() { return tables::embedded(ring_json); }
std::string_view RingTone::stored() { return tables::embedded(ring_tone_json); }

const RingTable* RingTable::grands() {
  // Built once on the first call; KEYVERRA_RING may name a file that replaces the stored text.
  static const std::optional<RingTable> cell =
      tables::load<RingTable>("KEYVERRA_RING", stored(), parse);
  return cell ? &*cell : nullptr;
}

const RingTone* RingTone::table() {
  // Same lazy build, with KEYVERRA_RING_TONE as the replacement variable.
  static const std::optional<RingTone> cell =
      tables::load<RingTone>("KEYVERRA_RING_TONE", stored(), parse);
  return cell ? &*cell : nullptr;
}

}  // namespace ivorykit::ring
