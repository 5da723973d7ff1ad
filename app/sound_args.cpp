/*
 * Resolves the sound options: whether they are untouched, which preset layers they name, and how a
 * space, key=value settings and curves change a parameter set. chosen matches the folded preset
 * name against the folded built-in names. adjust applies the space selection first, then the sets,
 * then the curves, so each curve sees the values the sets left.
 */
#include "app/sound_args.h"

#include "app/presets.h"
#include "app/product.h"
#include "base/decimal.h"
#include "base/text.h"
#include "engine/selections.h"

namespace fretverra {

bool SoundArgs::plain() const {
  return preset == "default" && !preset_file && !space && sets.empty() && curves.empty();
}

verra::Result<std::optional<PresetLayers>> SoundArgs::chosen() const {
  const std::string folded = fretverra::plain(current_name(preset));
  const BuiltIn* found = nullptr;
  for (const BuiltIn& b : built_ins()) {
    if (fretverra::plain(b.name) == folded) {
      found = &b;
      break;
    }
  }
  // With no preset file and no built-in of that name, the result is an empty optional, not an
  // error.
  if (!preset_file && !found) return std::optional<PresetLayers>();
  // With a preset file, a name matching a built-in reads the file's "default" layer; otherwise it
  // reads the typed name. Without a file, the found built-in's own text and name are used.
  verra::Result<PresetLayers> layers =
      preset_file ? load_preset_layers(*preset_file, found ? std::string_view("default")
                                                           : std::string_view(preset))
                  : preset_layers(found->text, found->name, "default");
  if (!layers) return verra::err(layers.error());
  return std::optional<PresetLayers>(std::move(*layers));
}

verra::Status SoundArgs::adjust(fretverra_core::params::Params& params) const {
  namespace sel = fretverra_core::selections;
  if (space) {
    const sel::Selector& list = sel::space();
    const sel::Selection* choice = list.find(*space);
    // An unknown space name fails before any setting is applied, so params are left unchanged.
    if (!choice) {
      return verra::err("no " + sel::plain(list.name) + " called '" + *space +
                        "' (see `fretverra-cli selections`)");
    }
    list.apply(*choice, params);
  }
  for (const auto& item : sets) {
    auto kv = read_set_item(item);
    if (!kv) return verra::err(kv.error());
    // The first failing item stops the loop, but the items before it have already changed params.
    if (auto s = params.set(kv->first, kv->second); !s) return s;
  }
  for (const auto& item : curves) {
    if (auto s = params.apply_curve(item); !s) return s;
  }
  return {};
}

std::string preset_value(const std::string& typed) {
  namespace sel = fretverra_core::selections;
  // A name equal to the product's default preset after folding is stored as "default".
  if (sel::plain(current_name(typed)) == sel::plain(product::current().default_preset))
    return "default";
  return typed;
}

verra::Result<std::pair<std::string, double>> read_set_item(const std::string& item) {
  auto eq = item.find('=');
  if (eq == std::string::npos) return verra::err("expected key=value, got '" + item + "'");
  // Only the first '=' splits the item, and both halves are ASCII-trimmed, so " gain = 0.5 " gives
  // ("gain", 0.5).
  auto v = verra::parse_decimal(verra::trim_ascii(std::string_view(item).substr(eq + 1)));
  if (!v) return verra::err("invalid number in '" + item + "'");
  return std::make_pair(std::string(verra::trim_ascii(std::string_view(item).substr(0, eq))), *v);
}

}  // namespace fretverra
