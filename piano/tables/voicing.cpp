// Reading, deriving and querying the voicing tables.
#include "piano/tables/voicing.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "piano/tables/json_read.h"
#include "piano/tables/tables.h"
#include "voicing_base_json.h"
#include "voicing_electric_json.h"
#include "voicing_every_json.h"
#include "voicing_nylon_json.h"
#include "voicing_steel_json.h"
#include "voicing_top_json.h"

namespace ivorykit::voicing {

namespace {

using tables::lerp;
using tables::position;

struct Table {
  std::vector<double> velocities;
  std::map<std::string, NoteData> notes;  // by key text
};

// Reads the three numbers of a decay object; the first field that does not read as a number ends
// the read with its error.
verra::Result<Decay> read_decay(json::Value v) {
  auto f = json::Fields::read(v, {"sigma_after", "prompt_ratio", "after_db"});
  if (!f) return verra::err(f.error());
  Decay d{};
  // Each field name is paired with the member it fills, so one check covers all three fields.
  for (auto [key, out] :
       {std::pair{"sigma_after", &d.sigma_after}, std::pair{"prompt_ratio", &d.prompt_ratio},
        std::pair{"after_db", &d.after_db}}) {
    auto n = json::number(f->at(key));
    if (!n) return verra::err(n.error());
    *out = *n;
  }
  return d;
}

// An array of rows, each an array whose entries `entry` reads.
template <typename T, typename Entry>
verra::Result<std::vector<std::vector<T>>> read_rows(json::Value v, Entry entry) {
  auto rows = json::array(v);
  if (!rows) return verra::err(rows.error());
  std::vector<std::vector<T>> out;
  out.reserve(rows->size());
  for (json::Value row : *rows) {
    auto items = json::array(row);
    if (!items) return verra::err(items.error());
    // The row is appended before its items are read, so an empty array still yields an empty row
    // and row indices stay aligned with velocity layers.
    std::vector<T>& o = out.emplace_back();
    o.reserve(items->size());
    for (json::Value item : *items) {
      // The first entry that fails to read fails the whole array; nothing partial is returned.
      verra::Result<T> r = entry(item);
      if (!r) return verra::err(r.error());
      o.push_back(std::move(r).value());
    }
  }
  return out;
}

// Reads one key's partial frequencies, levels and decays; null levels and null decays stay as
// unmeasured slots. The points are not built here; parse_with calls gather afterwards.
verra::Result<NoteData> read_note(json::Value v) {
  auto f = json::Fields::read(v, {"freq", "amp_db", "decay"});
  if (!f) return verra::err(f.error());
  NoteData n;
  auto freq = json::numbers(f->at("freq"));
  if (!freq) return verra::err(freq.error());
  n.freq = std::move(freq).value();
  auto amp = read_rows<std::optional<double>>(f->at("amp_db"), json::number_or_null);
  if (!amp) return verra::err(amp.error());
  n.amp_db = std::move(amp).value();
  auto decay = read_rows<std::optional<Decay>>(
      f->at("decay"), [](json::Value e) -> verra::Result<std::optional<Decay>> {
        // A null decay becomes an empty optional, not an error, so an unmeasured partial keeps its
        // place in the row.
        if (e.is_null()) return std::optional<Decay>();
        auto d = read_decay(e);
        if (!d) return verra::err(d.error());
        return std::optional<Decay>(*d);
      });
  if (!decay) return verra::err(decay.error());
  n.decay = std::move(decay).value();
  return n;
}

// Parses one whole JSON text. It needs "velocities" and "notes", and any note that fails to read
// fails the table.
verra::Result<Table> read_table(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return verra::err(doc.error());
  auto f = json::Fields::read(json::Value::root(*doc), {"velocities", "notes"});
  if (!f) return verra::err(f.error());
  Table t;
  auto vel = json::numbers(f->at("velocities"));
  if (!vel) return verra::err(vel.error());
  t.velocities = std::move(vel).value();
  auto notes = json::map(f->at("notes"));
  if (!notes) return verra::err(notes.error());
  for (auto& [key, value] : *notes) {
    auto n = read_note(value);
    if (!n) return verra::err(n.error());
    // std::map::emplace keeps the first note when two keys have the same text.
    t.notes.emplace(std::string(key), std::move(n).value());
  }
  return t;
}

// Only a positive rate and a positive ratio count as measured, because gather and evened take
// their logarithms. A NaN fails both comparisons and is left out too.
bool counts(const Decay& d) { return d.sigma_after > 0.0 && d.prompt_ratio > 0.0; }

// A decay during a query: rate and ratio as logarithms, so that their geometric interpolation
// x_lo^(1 − t)·x_hi^t is a linear one; `exact` points at a stored decay while no interpolation
// has moved it.
struct LogDecay {
  double ls, lr, db;
  const Decay* exact;
};

LogDecay of(const DecayPoint& p) {
  return LogDecay{p.ln_sigma, p.ln_ratio, p.decay.after_db, &p.decay};
}

LogDecay blend(const LogDecay& lo, const LogDecay& hi, double t) {
  // At exactly 0 or 1 the endpoint is returned whole, `exact` included. finish then returns the
  // stored Decay itself, not exp of its logarithm, which may differ in the last bit.
  if (t == 0.0) return lo;
  if (t == 1.0) return hi;
  return LogDecay{lerp(lo.ls, hi.ls, t), lerp(lo.lr, hi.lr, t), lerp(lo.db, hi.db, t), nullptr};
}

Decay finish(const LogDecay& d) {
  if (d.exact) return *d.exact;
  return Decay{std::exp(d.ls), std::exp(d.lr), d.db};
}

// The decay of one layer at a log frequency. It gives nothing when the layer has no points. It
// does not extrapolate: outside the points it takes the nearest end point. Between points it
// blends linearly in log frequency.
std::optional<LogDecay> layer_decay(const NoteData& entry, std::size_t layer, double ln_freq) {
  if (layer >= entry.points.size() || entry.points[layer].empty()) return std::nullopt;
  const std::vector<DecayPoint>& pts = entry.points[layer];
  std::size_t p = position(entry.point_ln_freq[layer], ln_freq);
  if (p == 0) return of(pts.front());
  if (p == pts.size()) return of(pts.back());
  double lo = pts[p - 1].ln_freq;
  // The 1e-9 floor keeps two points at the same frequency from dividing by zero. Example: points
  // at 6.0 and 6.2 with a query at 6.05 give w = 0.25.
  double w = std::clamp((ln_freq - lo) / std::max(pts[p].ln_freq - lo, 1e-9), 0.0, 1.0);
  return blend(of(pts[p - 1]), of(pts[p]), w);
}

std::optional<LogDecay> velocity_decay(const NoteData& entry, tables::Place v, double ln_freq) {
  // When only one layer is placed there is nothing to blend. When one of two layers lacks a decay,
  // the other is used unchanged; unlike amp, it gets no fall.
  if (v.lo == v.hi) return layer_decay(entry, v.lo, ln_freq);
  std::optional<LogDecay> lo = layer_decay(entry, v.lo, ln_freq),
                          hi = layer_decay(entry, v.hi, ln_freq);
  if (lo && hi) return blend(*lo, *hi, v.t);
  return lo ? lo : hi;
}

// A process-wide table made from another once that exists.
template <typename F>
std::optional<Voicing> derive(const Voicing* source, F f) {
  // An absent source makes the variant absent too, so a failed base text empties every table
  // derived from it.
  if (!source) return std::nullopt;
  return f(*source);
}

// The pointer refers into a function-local static, so it stays valid for the rest of the program.
const Voicing* ptr(const std::optional<Voicing>& v) { return v ? &*v : nullptr; }

}  // namespace

void NoteData::gather() {
  // assign discards points from any earlier call. It makes one, possibly empty, point row per
  // decay layer.
  points.assign(decay.size(), {});
  point_ln_freq.assign(decay.size(), {});
  for (std::size_t l = 0; l < decay.size(); ++l) {
    std::size_t n = std::min(freq.size(), decay[l].size());
    for (std::size_t j = 0; j < n; ++j) {
      const std::optional<Decay>& d = decay[l][j];
      // The test !(freq > 0) also skips a NaN frequency, which would poison std::log.
      if (!d || !counts(*d) || !(freq[j] > 0.0)) continue;
      points[l].push_back(
          DecayPoint{std::log(freq[j]), std::log(d->sigma_after), std::log(d->prompt_ratio), *d});
      point_ln_freq[l].push_back(points[l].back().ln_freq);
    }
  }
}

// Only key texts that key_number accepts become notes; the others are dropped without an error.
verra::Result<Voicing> Voicing::parse_with(std::string_view base,
                                           std::optional<std::string_view> top) {
  auto b = read_table(base);
  if (!b) return verra::err(b.error());
  if (top) {
    auto t = read_table(*top);
    if (!t) return verra::err(t.error());
    // The layers must match value for value, because a top note's rows are indexed by the same
    // layers.
    if (t->velocities != b->velocities)
      return verra::err("the two voicing tables have different velocity layers");
    // A top note replaces the base note with the same key text as a whole; partials are not
    // merged.
    for (auto& [key, note] : t->notes) b->notes.insert_or_assign(key, std::move(note));
  }
  Voicing v;
  v.velocities = std::move(b->velocities);
  // The map holds the key texts in byte order, which a stable sort keeps among equal numbers.
  for (auto& [key, note] : b->notes) {
    auto k = json::key_number(key);
    if (!k) continue;
    note.gather();
    v.notes.emplace_back(*k, std::move(note));
  }
  std::stable_sort(v.notes.begin(), v.notes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // This check runs after unreadable keys are dropped. It guarantees partial always has a notes
  // entry to index.
  if (v.notes.empty() || v.velocities.empty()) return verra::err("empty voicing table");
  return v;
}

Voicing Voicing::cleaned(const Voicing& src) {
  // Works on a copy, so the source table is left unchanged.
  Voicing v = src;
  for (auto& [key, note] : v.notes) {
    for (std::size_t l = 0; l < note.amp_db.size(); ++l)
      for (std::size_t j = 0; j < note.amp_db[l].size(); ++j) {
        std::optional<double>& a = note.amp_db[l][j];
        // A NaN level fails `< -300` and is kept. Each removed level takes the decay at the same
        // layer and partial with it, so gather no longer counts it.
        if (!a || !(*a < -300.0)) continue;
        a.reset();
        if (l < note.decay.size() && j < note.decay[l].size()) note.decay[l][j].reset();
      }
    note.gather();
  }
  return v;
}

Voicing Voicing::evened(const Voicing& src) {
  Voicing v = src;
  // Reads from `src`, not from the copy being changed, so each entry is smoothed from the
  // unsmoothed values of its neighbours, whatever the loop order.
  auto measured = [&](std::size_t p, std::size_t i, std::size_t j) -> const Decay* {
    const NoteData& n = src.notes[p].second;
    if (i >= n.decay.size() || j >= n.decay[i].size() || !n.decay[i][j]) return nullptr;
    return counts(*n.decay[i][j]) ? &*n.decay[i][j] : nullptr;
  };
  for (std::size_t p = 0; p < src.notes.size(); ++p) {
    // Neighbours are the adjacent entries in `notes`, whatever their key numbers. A key at or
    // below 80 can therefore still feed a key above 80.
    if (src.notes[p].first <= 80) continue;
    NoteData& out = v.notes[p].second;
    for (std::size_t i = 0; i < out.decay.size(); ++i)
      for (std::size_t j = 0; j < out.decay[i].size(); ++j) {
        const Decay* self = measured(p, i, j);
        if (!self) continue;
        // The entry itself weighs 1/2 and each measured neighbour 1/4, normalised by the total.
        // With one neighbour the weights become 2/3 and 1/3; with none the entry is unchanged. The
        // second sum uses the prompt stage's own rate, sigma_after × prompt_ratio.
        double w = 0.5, a = 0.5 * std::log(self->sigma_after),
               pr = 0.5 * std::log(self->sigma_after * self->prompt_ratio),
               d = 0.5 * self->after_db;
        for (std::size_t q : {p - 1, p + 1}) {
          if (q >= src.notes.size()) continue;  // p − 1 wraps for p = 0
          const Decay* n = measured(q, i, j);
          if (!n) continue;
          w += 0.25;
          a += 0.25 * std::log(n->sigma_after);
          pr += 0.25 * std::log(n->sigma_after * n->prompt_ratio);
          d += 0.25 * n->after_db;
        }
        double A = a / w, P = pr / w, D = d / w;
        // Example: rates 2, 4, 4 give exp(0.5·ln2 + 0.5·ln4) ≈ 2.83. The ratio is recovered as
        // prompt rate over rate and kept at 1 or above, and after_db is kept at 0 or below.
        Decay e{std::exp(A), std::max(std::exp(P - A), 1.0), std::min(D, 0.0)};
        // Extreme outside values whose logarithms cancel to NaN keep the entry as it was.
        if (!std::isnan(e.sigma_after) && !std::isnan(e.prompt_ratio)) out.decay[i][j] = e;
      }
    out.gather();
  }
  return v;
}

// Level of partial n, counted from 1, at a velocity placed among the layers. n = 0, or a partial
// beyond the row, gives nothing.
std::optional<double> Voicing::amp(const std::vector<std::vector<std::optional<double>>>& rows,
                                   std::span<const double> velocities, double velocity,
                                   std::size_t n) {
  auto at = [&](std::size_t layer) -> std::optional<double> {
    if (layer >= rows.size() || n == 0 || n - 1 >= rows[layer].size()) return std::nullopt;
    return rows[layer][n - 1];
  };
  const tables::Place v = tables::place(velocities, velocity);
  if (v.lo == v.hi) return at(v.lo);
  const double t = v.t;
  std::optional<double> a = at(v.lo), b = at(v.hi);
  if (a && b) return lerp(*a, *b, t);
  // When one of two layers lacks the level, the present one falls 30 dB across the full step
  // toward the missing layer. Example: −20 dB at the lower layer with t = 0.5 gives −35 dB.
  if (a) return *a - 30.0 * t;
  if (b) return *b - 30.0 * (1.0 - t);
  return std::nullopt;
}

std::optional<Decay> Voicing::decay_layer(const NoteData& entry, std::size_t layer, double freq) {
  std::optional<LogDecay> d = layer_decay(entry, layer, std::log(freq));
  if (!d) return std::nullopt;
  return finish(*d);
}

std::optional<Decay> Voicing::decay_at(const NoteData& entry, std::span<const double> velocities,
                                       double velocity, double freq) {
  std::optional<LogDecay> d =
      velocity_decay(entry, tables::place(velocities, velocity), std::log(freq));
  if (!d) return std::nullopt;
  return finish(*d);
}

// Places the key among the measured keys and blends the two neighbouring keys with weight g.
// Levels blend in dB, and a key lacking a level yields to the other key, with no fall. Decays are
// blended over velocity per key, then over keys in the log domain.
std::optional<Measured> Voicing::partial(std::uint8_t key, double velocity, std::size_t n,
                                         double freq) const {
  const tables::Place k = tables::place_of(
      notes.size(), [&](std::size_t i) { return double(notes[i].first); }, key);
  const double g = k.t;
  const NoteData& lo = notes[k.lo].second;
  const NoteData& hi = notes[k.hi].second;
  std::optional<double> al = amp(lo.amp_db, velocities, velocity, n),
                        ah = amp(hi.amp_db, velocities, velocity, n);
  if (!al && !ah) return std::nullopt;
  double level = al && ah ? lerp(*al, *ah, g) : al ? *al : *ah;
  const double ln_freq = std::log(freq);
  // The velocity placement is made once and shared by both keys' decay lookups.
  const tables::Place v = tables::place(velocities, velocity);
  std::optional<LogDecay> dl = velocity_decay(lo, v, ln_freq), dh = velocity_decay(hi, v, ln_freq);
  if (!dl && !dh) return std::nullopt;
  Decay d = finish(dl && dh ? blend(*dl, *dh, g) : dl ? *dl : *dh);
  return Measured{level, d.sigma_after, d.prompt_ratio, d.after_db};
}

std::string_view Voicing::stored_base() { return tables::embedded(voicing_base_json); }
std::string_view Voicing::stored_top() { return tables::embedded(voicing_top_json); }
std::string_view Voicing::stored_every_key() { return tables::embedded(voicing_every_json); }
std::string_view Voicing::stored_guitar(std::string_view name) {
  if (name == "electric") return tables::embedded(voicing_electric_json);
  if (name == "steel") return tables::embedded(voicing_steel_json);
  if (name == "nylon") return tables::embedded(voicing_nylon_json);
  // An unknown name gives an empty view.
  return {};
}

const Voicing* Voicing::c5() {
  // A function-local static is initialised once, even when first calls race across threads, so the
  // text is read and parsed at most once.
  static const std::optional<Voicing> cell = tables::load<Voicing>(
      "KEYVERRA_VOICING", stored_base(), [](std::string_view t) { return parse_with(t); });
  return ptr(cell);
}

const Voicing* Voicing::c5_top() {
  static const std::optional<Voicing> cell = [] {
    tables::Source base = tables::table_text("KEYVERRA_VOICING", stored_base());
    tables::Source top = tables::table_text("KEYVERRA_VOICING_TOP", stored_top());
    // Base and top are parsed together, so a failure cannot be traced to one text. The same error
    // is therefore reported for each text that came from a file.
    verra::Result<Voicing> r = parse_with(base.text, std::string_view(top.text));
    if (r.ok()) return std::optional<Voicing>(std::move(r).value());
    if (!base.file.empty()) tables::report_unusable("KEYVERRA_VOICING", base.file, r.error());
    if (!top.file.empty()) tables::report_unusable("KEYVERRA_VOICING_TOP", top.file, r.error());
    return std::optional<Voicing>();
  }();
  return ptr(cell);
}

const Voicing* Voicing::every_key() {
  static const std::optional<Voicing> cell =
      tables::load<Voicing>("KEYVERRA_VOICING_EVERY", stored_every_key(),
                            [](std::string_view t) { return parse_with(t); });
  return ptr(cell);
}

const Voicing* Voicing::c5_clean() {
  // The first call of a variant builds its source table first, through that table's own cell.
  static const std::optional<Voicing> cell = derive(c5(), cleaned);
  return ptr(cell);
}
const Voicing* Voicing::c5_top_clean() {
  static const std::optional<Voicing> cell = derive(c5_top(), cleaned);
  return ptr(cell);
}
const Voicing* Voicing::c5_evened() {
  static const std::optional<Voicing> cell = derive(c5(), evened);
  return ptr(cell);
}
const Voicing* Voicing::c5_top_evened() {
  static const std::optional<Voicing> cell = derive(c5_top(), evened);
  return ptr(cell);
}
const Voicing* Voicing::c5_clean_evened() {
  // Cleaning runs before smoothing, so decays removed with their levels do not feed the
  // neighbours' averages.
  static const std::optional<Voicing> cell = derive(c5_clean(), evened);
  return ptr(cell);
}
const Voicing* Voicing::c5_top_clean_evened() {
  static const std::optional<Voicing> cell = derive(c5_top_clean(), evened);
  return ptr(cell);
}

const Voicing* Voicing::guitar(std::string_view name) {
  // Guitar tables come only from the stored texts and are always cleaned. A text that fails to
  // parse gives nullptr without a report.
  auto make = [](std::string_view which) {
    verra::Result<Voicing> r = parse_with(stored_guitar(which));
    return r.ok() ? std::optional<Voicing>(cleaned(*r)) : std::nullopt;
  };
  if (name == "electric") {
    // Each name has its own static cell, so only the guitars actually asked for are ever parsed.
    static const std::optional<Voicing> E = make("electric");
    return ptr(E);
  }
  if (name == "steel") {
    static const std::optional<Voicing> S = make("steel");
    return ptr(S);
  }
  if (name == "nylon") {
    static const std::optional<Voicing> N = make("nylon");
    return ptr(N);
  }
  return nullptr;
}

}  // namespace ivorykit::voicing
