/*
 * Adds the sound options' rows to a command's parser and reads a finished parse back into
 * SoundArgs. augment_sound_args appends the rows in a fixed order, and sound_args_from looks each
 * one up by its row id ("preset", "preset_file", "sets", ...), so the two must keep the same ids
 * and value types. The --preset value passes through preset_value while parsing, so
 * SoundArgs::preset already holds the mapped name. The --quality words are read back by their
 * index, which turns them into the Quality enum directly.
 */
#include "app/sound_rows.h"

#include <string_view>

#include "engine/params.h"

namespace fretverra {
namespace {

// The knobs that take a curve, as the --curve help lists them: "a, b, c".
std::string curve_knob_list() {
  std::string out;
  // Joins CURVE_KNOBS in their stored order; knobs x, y and z give "x, y, z".
  for (std::string_view knob : fretverra_core::params::CURVE_KNOBS) {
    // The separator goes only between names, so one knob gives no comma and none gives an empty
    // string.
    if (!out.empty()) out += ", ";
    out += knob;
  }
  return out;
}

}  // namespace

void augment_sound_args(std::vector<args::Row>& rows) {
  using args::opt;
  rows.push_back(
      opt("preset", "preset")
          .shrt('p')
          .value("PRESET")
          .custom([](const std::string& typed) -> verra::Result<std::any> {
            // The value is stored as a std::string inside the std::any, the type sound_args_from
            // asks for with need<std::string>.
            return std::any(preset_value(typed));
          })
          .dflt("default")
          .helps("Built-in preset (\"Session Acoustic Guitar\" or \"Session Electric Bass\", the "
                 "product's, is `default`)"));
  rows.push_back(
      opt("preset_file", "preset-file")
          .value("PRESET_FILE")
          .path()
          .helps(
              "Preset file (JSON: {\"base\": \"<preset>\", \"params\": {\"name\": value, ...}}); "
              "applied after --preset (or the file's base) and before --set"));
  rows.push_back(opt("space", "space")
                     .value("SPACE")
                     .text()
                     .helps("A choice of the Space list (see `selections`): sets the reverb. It "
                            "applies after the "
                            "preset and before --set"));
  rows.push_back(opt("sets", "set")
                     .value("KEY=VALUE")
                     .text()
                     .many()
                     .helps("Override a preset parameter (key=value); repeatable"));
  rows.push_back(opt("curves", "curve")
                     .value("KNOB=B1,...,B8")
                     .text()
                     .many()
                     .hyphens()
                     .helps("A knob's curve along the keyboard: eight bars, on C1 to C8, each the "
                            "knob's shift on "
                            "the keys there (" +
                            curve_knob_list() + "); repeatable"));
  rows.push_back(opt("quality", "quality")
                     .shrt('q')
                     .value("QUALITY")
                     .choice({{"draft", ""},
                              {"regular",
                               "Regular quality: about a third of the time of final (high "
                               "quality)"},
                              {"final", ""}})
                     .dflt("final"));
  rows.push_back(opt("seed", "seed")
                     .value("SEED")
                     .unsigned_in(0, UINT64_MAX)
                     .dflt("1")
                     .helps("Seed for randomized variation (tuning scatter, body modes)"));
  rows.push_back(opt("verbose", "verbose").shrt('v').flag());
}

verra::Result<SoundArgs> sound_args_from(const args::Matches& m) {
  SoundArgs s;
  // The rows for preset, quality, seed and verbose always have a value through their default or
  // flag, so need<> fails here only when the value's type does not match the row.
  auto preset = m.need<std::string>("preset");
  if (!preset) return verra::err(preset.error());
  s.preset = std::move(*preset);
  s.preset_file = m.one<std::filesystem::path>("preset_file");
  s.space = m.one<std::string>("space");
  s.sets = m.all<std::string>("sets");
  s.curves = m.all<std::string>("curves");
  auto quality = m.need<args::Choice>("quality");
  if (!quality) return verra::err(quality.error());
  // With the default "final" the index is 2, Quality::Final.
  s.quality = static_cast<Quality>(quality->index);
  auto seed = m.need<std::uint64_t>("seed");
  if (!seed) return verra::err(seed.error());
  s.seed = *seed;
  auto verbose = m.need<bool>("verbose");
  if (!verbose) return verra::err(verbose.error());
  s.verbose = *verbose;
  return s;
}

}  // namespace fretverra
