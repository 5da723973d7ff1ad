#include "app/sound_args.h"

#include "app/presets.h"
#include "app/product.h"
#include "base/text.h"
#include "engine/selections.h"

namespace fretverra {
void SoundArgs::augment_args(std::vector<args::Row>& rows) {
  using args::opt;
  rows.push_back(opt("preset", "preset").shrt('p').value("PRESET").custom(
      [](const std::string& typed) -> verra::Result<std::any> {
        return std::any(preset_value(typed));
      }).dflt("default").helps(
      "Built-in preset (\"Session Acoustic Guitar\" or \"Session Electric Bass\", the "
      "product's, is `default`)"));
  rows.push_back(opt("preset_file", "preset-file").value("PRESET_FILE").path().helps(
      "Preset file (JSON: {\"base\": \"<preset>\", \"params\": {\"name\": value, ...}}); "
      "applied after --preset (or the file's base) and before --set"));
  rows.push_back(opt("space", "space").value("SPACE").text().helps(
      "A choice of the Space list (see `selections`): sets the reverb. It applies after the "
      "preset and before --set"));
  rows.push_back(opt("sets", "set").value("KEY=VALUE").text().many().helps(
      "Override a preset parameter (key=value); repeatable"));
  rows.push_back(opt("curves", "curve").value("KNOB=B1,...,B8").text().many().hyphens().helps(
      "A knob's curve along the keyboard: eight bars, on C1 to C8, each the knob's shift on "
      "the keys there (string_sustain, string_hf, pluck_soft, pluck_point); repeatable"));
  rows.push_back(opt("quality", "quality")
                     .shrt('q')
                     .value("QUALITY")
                     .choice({{"draft", ""},
                              {"regular",
                               "Regular quality: about a third of the time of final (high "
                               "quality)"},
                              {"final", ""}})
                     .dflt("final"));
  rows.push_back(opt("seed", "seed").value("SEED").unsigned_in(0, UINT64_MAX).dflt("1").helps(
      "Seed for randomized variation (tuning scatter, body modes)"));
  rows.push_back(opt("verbose", "verbose").shrt('v').flag());
}

verra::Result<SoundArgs> SoundArgs::from_matches(const args::Matches& m) {
  SoundArgs s;
  auto preset = m.need<std::string>("preset");
  if (!preset) return verra::err(preset.error());
  s.preset = std::move(*preset);
  s.preset_file = m.one<std::filesystem::path>("preset_file");
  s.space = m.one<std::string>("space");
  s.sets = m.all<std::string>("sets");
  s.curves = m.all<std::string>("curves");
  auto quality = m.need<args::Choice>("quality");
  if (!quality) return verra::err(quality.error());
  s.quality = static_cast<Quality>(quality->index);
  auto seed = m.need<std::uint64_t>("seed");
  if (!seed) return verra::err(seed.error());
  s.seed = *seed;
  auto verbose = m.need<bool>("verbose");
  if (!verbose) return verra::err(verbose.error());
  s.verbose = *verbose;
  return s;
}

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
  if (!preset_file && !found) return std::optional<PresetLayers>();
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
    if (!choice) {
      return verra::err("no " + sel::plain(list.name) + " called '" + *space +
                        "' (see `fretverra-cli selections`)");
    }
    list.apply(*choice, params);
  }
  for (const auto& item : sets) {
    auto kv = read_set_item(item);
    if (!kv) return verra::err(kv.error());
    if (auto s = params.set(kv->first, kv->second); !s) return s;
  }
  for (const auto& item : curves) {
    if (auto s = params.apply_curve(item); !s) return s;
  }
  return {};
}

std::string preset_value(const std::string& typed) {
  namespace sel = fretverra_core::selections;
  if (sel::plain(current_name(typed)) == sel::plain(product::current().default_preset))
    return "default";
  return typed;
}

verra::Result<std::pair<std::string, double>> read_set_item(const std::string& item) {
  auto eq = item.find('=');
  if (eq == std::string::npos) return verra::err("expected key=value, got '" + item + "'");
  auto v = args::parse_f64(verra::trim_ascii(std::string_view(item).substr(eq + 1)));
  if (!v) return verra::err("invalid number in '" + item + "'");
  return std::make_pair(std::string(verra::trim_ascii(std::string_view(item).substr(0, eq))), *v);
}

}  // namespace fretverra
