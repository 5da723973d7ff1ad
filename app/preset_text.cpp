/*
 * Reads preset texts into parameter sets and layer lists, and writes a set's piano block and
 * curves back into an object. parse_preset_text checks the size against PRESET_MAX_BYTES and
 * parses strictly. preset_layers_from_json then reads either the "layers" array, taking each
 * element's slot, channels, level, octave and delay plus its own set, or the whole document as one
 * set. preset_from_json applies a set in a fixed order: base, piano block, curves, plain params.
 * Layer settings that are out of range are clamped without a word, while bad parameters and curves
 * are refused with a sentence.
 */
#include "app/preset_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/presets.h"
#include "app/strict_json.h"
#include "base/files.h"
#include "base/utf8.h"

namespace fretverra {

namespace {

using fretverra_core::params::Params;
using fretverra_core::params::PARAMS;
using nlohmann::json;

// How the bound reads in refusals: "larger than 1 MB".
std::string larger_than_bound() {
  // Shifting by 20 turns the byte bound into whole mebibytes: 1 << 20 gives 1, hence "larger than
  // 1 MB".
  return "larger than " + std::to_string(PRESET_MAX_BYTES >> 20) + " MB";
}

// The keys that make a sound; a file's object without any of them holds no preset.
constexpr std::array<const char*, 5> SOUND_KEYS = {"base", "params", "curves", "piano", "layers"};

// Only top-level keys are looked at, and the value's type is not checked, so {"params": 5} counts
// as holding a sound.
bool holds_a_sound(const json& doc) {
  if (!doc.is_object()) return false;
  return std::any_of(SOUND_KEYS.begin(), SOUND_KEYS.end(),
                     [&](const char* key) { return doc.contains(key); });
}

// The keys as a refusal lists them: "base", "params", ... or "layers".
std::string sound_keys_listed() {
  std::string out;
  for (std::size_t i = 0; i < SOUND_KEYS.size(); ++i) {
    // Every key after the first gets ", " before it, except the last, which gets " or "; this
    // gives "base", "params", "curves", "piano" or "layers".
    if (i > 0) out += i + 1 == SOUND_KEYS.size() ? " or " : ", ";
    out += '"' + std::string(SOUND_KEYS[i]) + '"';
  }
  return out;
}

// A JSON number (integer or float) as a 64-bit float; anything else is not a number.
std::optional<double> number(const json& v) {
  // Booleans and numeric strings are not numbers to nlohmann's is_number, so they give nothing.
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// The member of an object, or nothing (also when `v` is no object).
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// "A".."D" as 0..3.
std::optional<std::size_t> slot_letter(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  // Only a single upper-case letter A to D counts; "a", "E" and "AB" give nothing, and the caller
  // then falls back to the layer's position.
  if (s.size() != 1 || s[0] < 'A' || s[0] > 'D') return std::nullopt;
  return std::size_t(s[0] - 'A');
}

// Bit n-1 stands for MIDI channel n, so [1, 10] gives 0x0201. Entries that are not integers or lie
// outside 1..16 are skipped. A missing field, a non-array, or an array with no valid channel means
// every channel (0xFFFF).
std::uint16_t channel_mask(const json* v) {
  if (!v || !v->is_array()) return 0xFFFF;
  std::uint16_t mask = 0;
  for (const json& e : *v) {
    std::int64_t n = 0;
    if (e.is_number_unsigned()) {
      // Unsigned values are capped at 17 before the signed cast, so a huge number cannot wrap into
      // 1..16; 17 is then skipped as out of range.
      n = std::int64_t(std::min<std::uint64_t>(e.get<std::uint64_t>(), 17));
    } else if (e.is_number_integer()) {
      n = e.get<std::int64_t>();
    }
    if (n >= 1 && n <= 16) mask = std::uint16_t(mask | (1u << (n - 1)));
  }
  return mask == 0 ? 0xFFFF : mask;
}

std::int8_t octave_of(const json* v) {
  if (!v || !v->is_number_integer()) return 0;
  // An unsigned value above 3 becomes 3 before narrowing, and a signed one is clamped to -3..3;
  // floats and other types give octave 0.
  if (v->is_number_unsigned())
    return std::int8_t(std::min<std::uint64_t>(v->get<std::uint64_t>(), 3));
  return std::int8_t(std::clamp<std::int64_t>(v->get<std::int64_t>(), -3, 3));
}

float clamped(const json* v, double lo, double hi) {
  // A missing or non-numeric value becomes 0 before clamping, so a missing level reads as 0 dB and
  // a missing delay as 0 ms.
  std::optional<double> n = v ? number(*v) : std::nullopt;
  return float(std::clamp(n.value_or(0.0), lo, hi));
}

}  // namespace

verra::Result<Params> preset_from_json(const json& value, std::string_view base) {
  const json* base_name = member(value, "base");
  // The object's own "base" is used only when it is a string; otherwise the caller's base is used.
  verra::Result<Params> start =
      base_preset(base_name && base_name->is_string()
                      ? std::string_view(base_name->get_ref<const std::string&>())
                      : base);
  if (!start) return start;
  Params p = std::move(start).value();

  const json* piano = member(value, "piano");
  // A piano object replaces any block the base set held, and its absence clears that block.
  if (piano && piano->is_object()) {
    p.piano = std::make_shared<const json>(*piano);
  } else {
    p.piano.reset();
  }

  if (p.piano) {
    if (const json* pp = member(*p.piano, "params"); pp && pp->is_object()) {
      for (const auto& row : PARAMS) {
        // A row named "pe_" plus X is read from key X of the block's "params". pe_voicing is
        // skipped here and taken from the "voicing" string below. Values that are not numbers are
        // skipped here rather than refused.
        if (!row.name.starts_with("pe_") || row.name == "pe_voicing") continue;
        auto it = pp->find(std::string(row.name.substr(3)));
        if (it == pp->end()) continue;
        if (std::optional<double> n = number(*it)) {
          verra::Status st = p.set(row.name, *n);
          if (!st) return verra::err(st.error());
        }
      }
    }
    if (const json* voicing = member(*p.piano, "voicing"); voicing && voicing->is_string()) {
      const std::string& v = voicing->get_ref<const std::string&>();
      // "electric" gives 1, "steel" 2 and "nylon" 3; any other string gives 0.
      double code = v == "steel" ? 2 : v == "nylon" ? 3 : v == "electric" ? 1 : 0;
      verra::Status st = p.set("pe_voicing", code);
      if (!st) return verra::err(st.error());
    }
  }

  if (const json* curves = member(value, "curves"); curves && curves->is_object()) {
    for (const auto& [knob, bars] : curves->items()) {
      std::vector<double> numbers;
      if (bars.is_array())
        for (const json& e : bars)
          if (std::optional<double> n = number(e)) numbers.push_back(*n);
      // Non-numeric entries are dropped before counting, so an array of the right length with a
      // string in it still fails the count.
      if (!bars.is_array() || numbers.size() != fretverra_core::params::CURVE_BARS)
        return verra::err("preset file: the curve of '" + knob + "' must be " +
                          std::to_string(fretverra_core::params::CURVE_BARS) + " numbers");
      fretverra_core::params::Bars b;
      std::copy(numbers.begin(), numbers.end(), b.begin());
      verra::Status st = p.set_curve(knob, b);
      if (!st) return verra::err(st.error());
    }
  }

  // Plain params come last, so they override what the base and piano block set; here, unlike in
  // the piano block, a non-number is an error.
  if (const json* params = member(value, "params"); params && params->is_object()) {
    for (const auto& [name, v] : params->items()) {
      std::optional<double> n = number(v);
      if (!n) return verra::err("preset file: '" + name + "' must be a number");
      verra::Status st = p.set(name, *n);
      if (!st) return verra::err(st.error());
    }
  }
  return p;
}

verra::Result<json> parse_preset_text(std::string_view text, std::string_view label) {
  // The size check comes before parsing, so an oversized text is never handed to the parser.
  if (text.size() > PRESET_MAX_BYTES)
    return verra::err(std::string(label) + ": " + larger_than_bound());
  verra::Result<json> parsed = parse_strict(text);
  if (!parsed) return verra::err("invalid " + std::string(label) + ": " + parsed.error());
  return parsed;
}

verra::Result<PresetLayers> preset_layers(std::string_view text, std::string_view label,
                                          std::string_view base) {
  verra::Result<json> doc = parse_preset_text(text, label);
  if (!doc) return verra::err(doc.error());
  return preset_layers_from_json(*doc, label, base);
}

verra::Result<PresetLayers> preset_layers_from_json(const json& doc, std::string_view label,
                                                    std::string_view base) {
  PresetLayers out;
  const json* layers = member(doc, "layers");
  if (layers && layers->is_array()) {
    // An empty array is refused. A "layers" value that is not an array falls through, and the
    // whole document is then read as one plain set.
    if (layers->empty()) return verra::err(std::string(label) + ": no layers in it");
    if (layers->size() > PRESET_MAX_LAYERS)
      return verra::err(std::string(label) + ": more than " + std::to_string(PRESET_MAX_LAYERS) +
                        " layers in it");
    out.layered = true;
    std::size_t i = 0;
    for (const json& e : *layers) {
      LayerPreset layer;
      // A missing or invalid slot takes the layer's index capped at 3, so the fifth and later
      // layers all land on D (index 5 gives 3).
      layer.slot = slot_letter(member(e, "slot")).value_or(std::min<std::size_t>(i, 3));
      layer.settings.channels = channel_mask(member(e, "channels"));
      layer.settings.level_db = clamped(member(e, "level"), -40, 12);
      layer.settings.octave = octave_of(member(e, "octave"));
      layer.settings.delay_ms = clamped(member(e, "delay"), 0, 250);
      // Each layer falls back to the caller's base; a "base" at the document's top level is not
      // passed down to layers.
      verra::Result<Params> p = preset_from_json(e, base);
      if (!p) return verra::err(p.error());
      layer.params = std::move(p).value();
      out.layers.push_back(std::move(layer));
      ++i;
    }
    // Exactly one layer gets the room mark: the first whose slot equals "room", or the first layer
    // when "room" is missing, invalid or matches no layer.
    std::optional<std::size_t> room = slot_letter(member(doc, "room"));
    auto marked = std::find_if(out.layers.begin(), out.layers.end(),
                               [&](const LayerPreset& l) { return room && l.slot == *room; });
    (marked == out.layers.end() ? out.layers.front() : *marked).room = true;
    return out;
  }

  verra::Result<Params> p = preset_from_json(doc, base);
  if (!p) return verra::err(p.error());
  LayerPreset layer;
  layer.params = std::move(p).value();
  layer.room = true;
  out.layers.push_back(std::move(layer));
  return out;
}

verra::Result<PresetLayers> load_preset_layers(const std::filesystem::path& path,
                                               std::string_view base) {
  const std::string shown = path.string();
  std::string text;
  // The read itself enforces the bound, and file_too_large is reported with the same wording that
  // parse_preset_text uses.
  if (std::error_code ec = verra::read_file(path, text, PRESET_MAX_BYTES)) {
    return verra::err("cannot read preset file " + shown + ": " +
                      (ec == std::errc::file_too_large ? "it is " + larger_than_bound()
                                                       : ec.message()));
  }
  if (!verra::valid_utf8(text))
    return verra::err("cannot read preset file " + shown + ": it is not UTF-8 text");
  const std::string label = "preset file " + shown;
  verra::Result<json> doc = parse_preset_text(text, label);
  if (!doc) return verra::err(doc.error());
  // Only files get this check; preset_layers on a text reads any object, and one without sound
  // keys yields the base set.
  if (!holds_a_sound(*doc)) {
    return verra::err(label + " is no preset: it is not a JSON object with " + sound_keys_listed());
  }
  return preset_layers_from_json(*doc, label, base);
}

// Each slot keeps its first position but the last layer given for it, and the room marks are
// combined with OR. For example, slots A, B, A with room on the first give [third layer in A with
// room, B].
std::vector<LayerPreset> one_layer_a_slot(std::vector<LayerPreset> layers) {
  std::vector<LayerPreset> out;
  out.reserve(layers.size());
  for (LayerPreset& l : layers) {
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const LayerPreset& o) { return o.slot == l.slot; });
    if (same == out.end()) {
      out.push_back(std::move(l));
      continue;
    }
    const bool room = same->room || l.room;
    *same = std::move(l);
    same->room = room;
  }
  return out;
}

void with_curves(json& object, const Params& params) {
  if (params.piano) object["piano"] = *params.piano;
  if (params.curves.empty()) return;
  json curves = json::object();
  for (const auto& c : params.curves) {
    json bars = json::array();
    // JSON has no NaN or infinity, so non-finite bars are written as null; each curve is keyed by
    // its parameter's name through its index into PARAMS.
    for (double b : c.bars) bars.push_back(std::isfinite(b) ? json(b) : json(nullptr));
    curves[std::string(PARAMS[c.index].name)] = std::move(bars);
  }
  object["curves"] = std::move(curves);
}

}  // namespace fretverra
