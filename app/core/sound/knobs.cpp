// Knobs and their curves along the keyboard: setting, nudging and varying the edited sound's
// values, the sliders setting, and the curve dialog's edits. A change only writes the working
// sound and sets the rebuild time, so a burst of moves gives one build.
#include <algorithm>
#include <cmath>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/live/knob_values.h"
#include "app/live/labels.h"
#include "base/convert.h"
#include "base/random.h"
#include "dsp/reverb_types.h"
#include "engine/selections.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::PARAMS;
using fretverra_core::params::Params;

// Each knob change sets rebuild_at to now plus this, so another change within 250 ms pushes the
// build back again and a drag that stops ends in one rebuild.
constexpr auto KNOB_SETTLE = std::chrono::milliseconds(250);
// The shorter wait used after roll varies every sound knob at once.
constexpr auto VARY_SETTLE = std::chrono::milliseconds(100);

// Looks up a parameter's spec row by key; a key that find_row doesn't know goes to
// invariant_failed, so every caller must pass a known parameter key.
const verra::ParamSpec& row_of(std::string_view key) {
  const auto i = fretverra_core::params::find_row(key);
  if (!i) verra::invariant_failed("known parameter", __FILE__, __LINE__);
  return PARAMS[*i];
}

// The stored curve offsets for the key's parameter index. A key with no index, or one with no
// curve stored in p.curves, gives a value-initialized Bars.
verra::Bars curve_of(const Params& p, std::string_view key) {
  const auto i = Params::index(key);
  for (const auto& c : p.curves) {
    if (i && c.index == *i) return c.bars;
  }
  return verra::Bars{};
}

}  // namespace

std::vector<std::string_view> App::visible(std::uint8_t setting) const { return visible_knobs(setting); }

// The knob under the cursor: selected_knob clamped to the last visible key, so with three visible
// keys and selected_knob 7 it is keys[2]. None when the sliders setting shows no knobs.
std::optional<std::string_view> App::selected() const {
  const auto keys = visible(sliders);
  if (keys.empty()) return std::nullopt;
  return keys[std::min(selected_knob, keys.size() - 1)];
}

// The value is snapped to the row's grid by knob_on_grid (fine or coarse step); when set reports
// no change, the rebuild time is left alone.
void App::set_knob_to(std::string_view key, double value, bool fine) {
  const verra::ParamSpec& row = row_of(key);
  if (!sound.current_sound.set(key, knob_on_grid(row, value, fine))) return;
  sound.rebuild_at = now() + KNOB_SETTLE;
}

// Works in fine steps so a nudge also lands on the grid. With a step of 0.5 and a value of 1.2:
// 1.2 / 0.5 = 2.4 rounds to 2, plus one step gives 3 × 0.5 = 1.5, then clamped to the row's range.
void App::nudge(double steps) {
  const auto key = selected();
  if (!key) return;
  const verra::ParamSpec& row = row_of(*key);
  const double f = fine_step(row);
  const double n = verra::round_half_away(sound.current_sound.get(*key) / f);
  const double v = std::clamp((n + steps) * f, row.min, row.max);
  if (sound.current_sound.set(*key, v)) sound.rebuild_at = now() + KNOB_SETTLE;
}

// Moves by a share of the whole range: share 0.1 on a range of 0 to 200 adds 20, and set_knob_to
// then snaps the result to the coarse grid.
void App::adjust(double share) {
  const auto key = selected();
  if (!key) return;
  const verra::ParamSpec& row = row_of(*key);
  set_knob_to(*key, sound.current_sound.get(*key) + share * (row.max - row.min), false);
}

void App::set_sliders(std::uint8_t setting) {
  // 0 becomes 1 and anything above 3 becomes 3, so only 1, 2 or 3 are stored.
  const std::uint8_t next = setting == 0 ? 1 : std::min<std::uint8_t>(setting, 3);
  const auto was = selected();
  sliders = next;
  selected_knob = 0;
  // The knob that was selected stays selected if the new setting still shows it; otherwise the
  // first visible knob is.
  if (was) {
    const auto keys = visible(next);
    const auto it = std::find(keys.begin(), keys.end(), *was);
    if (it != keys.end()) selected_knob = std::size_t(it - keys.begin());
  }
  // Stored as a single digit character, '1' to '3'.
  keep_setting("sliders", std::string(1, char('0' + next)));
  status = std::string("Settings: ") +
           (next == 1 ? "hidden" : next == 2 ? "mix & touch (the bottom row)" : "all") + ".";
}

std::pair<std::string, std::string> App::selections() {
  // The names are recomputed only when the current sound differs from the one cached with them; a
  // selector with no matching row names the sound "custom".
  if (sound.selections_cache && std::get<0>(*sound.selections_cache) == sound.current_sound) {
    return {std::get<1>(*sound.selections_cache), std::get<2>(*sound.selections_cache)};
  }
  auto name = [&](const fretverra_core::selections::Selector& s) {
    const auto* row = s.current(sound.current_sound);
    return row ? std::string(row->name) : std::string("custom");
  };
  std::string space = name(fretverra_core::selections::space());
  std::string amp = name(fretverra_core::selections::amplifier());
  sound.selections_cache.emplace(sound.current_sound, space, amp);
  return {space, amp};
}

std::optional<std::string> App::reverb_type() const {
  // An amount of exactly zero reads as Off whatever the other five values are.
  if (sound.current_sound.get("reverb_amount") == 0.0) return "Off";
  static constexpr std::array<std::string_view, 6> KEYS{
      "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness",
      "reverb_character"};
  // A type matches only when all six values agree within 1e-9; each type's values must be in the
  // same order as KEYS. No match gives none.
  for (const auto& t : fretverra_core::dsp::reverb_types()) {
    bool all = true;
    for (std::size_t i = 0; i < 6 && all; ++i) {
      all = std::abs(t.values[i] - sound.current_sound.get(KEYS[i])) <= 1e-9;
    }
    if (all) return std::string(t.name);
  }
  return std::nullopt;
}

void App::roll(const std::array<double, fretverra_core::params::PARAM_COUNT>& base, double amount,
               double limit) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         now().time_since_epoch())
                         .count();
  // The seed is the clock in nanoseconds; a non-positive count is replaced by 1 before it is mixed
  // with the fixed constant.
  const std::uint64_t seed = since <= 0 ? 1 : std::uint64_t(since);
  verra::SplitMix64 rng(seed ^ 0x9E3779B97F4A7C15ULL);
  for (std::string_view key : sound_knobs()) {
    const verra::ParamSpec& row = row_of(key);
    const double b = fretverra_core::params::value_of(base, key);
    // Each knob's variation is a near-normal draw scaled by amount and held within plus or minus
    // limit.
    const double v = std::clamp(rng.near_normal() * amount, -limit, limit);
    // A positive range spanning a factor of 8 or more varies by a power of that ratio, so the
    // change is proportional: with a ratio of 1000 and v = 0.1 the base is multiplied by about 2.
    // Other ranges move by v times their width.
    double next = row.min > 0.0 && row.max / row.min >= 8.0 ? b * std::pow(row.max / row.min, v)
                                                            : b + v * (row.max - row.min);
    // The bounds widen to include the base, so a base outside the row's range is not pulled into
    // it.
    next = std::clamp(next, std::min(row.min, b), std::max(row.max, b));
    (void)sound.current_sound.set(key, next);
  }
  sound.rebuild_at = now() + VARY_SETTLE;
}

// The curve as absolute values for the dialog: the knob's value plus each bar's offset, each
// clamped to the row's range.
verra::Bars App::curve_values(std::string_view key) const {
  const verra::ParamSpec& row = row_of(key);
  const double value = sound.current_sound.get(key);
  const verra::Bars offsets = curve_of(sound.current_sound, key);
  verra::Bars bars;
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = std::clamp(value + offsets[i], row.min, row.max);
  return bars;
}

void App::put_curve_values(std::string_view key, const verra::Bars& wanted) {
  const verra::ParamSpec& row = row_of(key);
  verra::Bars bars;
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = std::clamp(wanted[i], row.min, row.max);
  const verra::Bars old = curve_of(sound.current_sound, key);
  const double v = sound.current_sound.get(key);
  // Equal bars within 1e-9 make no curve: the knob's value becomes that level and the offsets stay
  // zero. With value 0.5 and every bar at 0.7, the value becomes 0.7.
  const bool flat = std::all_of(bars.begin(), bars.end(),
                                [&](double b) { return std::abs(b - bars[0]) <= 1e-9; });
  verra::Bars offsets{};
  if (flat) {
    (void)sound.current_sound.set(key, bars[0]);
  } else {
    // Otherwise the value stays and each bar is stored as its offset from it: value 0.5 with bars
    // 0.4 and 0.6 gives -0.1 and +0.1.
    for (std::size_t i = 0; i < bars.size(); ++i) offsets[i] = bars[i] - v;
  }
  (void)sound.current_sound.set_curve(key, offsets);
  // No rebuild when neither the offsets nor the value changed.
  if (curve_of(sound.current_sound, key) == old && sound.current_sound.get(key) == v) return;
  sound.rebuild_at = now() + KNOB_SETTLE;
}

void App::set_curve_bar(std::string_view key, std::size_t bar, double offset) {
  const verra::ParamSpec& row = row_of(key);
  const double v = sound.current_sound.get(key);
  const double step = std::max(fine_step(row), 0.01);
  // The offset is rounded to the fine step (at least 0.01) and clamped so value plus offset stays
  // in range: with value 0.8 on 0 to 1, an offset of 0.37 becomes 0.2.
  const double next = std::clamp(verra::round_half_away(offset / step) * step, row.min - v, row.max - v);
  verra::Bars bars = curve_of(sound.current_sound, key);
  if (std::abs(bars[bar] - next) > 1e-12) {
    bars[bar] = next;
    if (sound.current_sound.set_curve(key, bars)) sound.rebuild_at = now() + KNOB_SETTLE;
  }
  // The open curve dialog follows the bar that was set, even when its offset didn't change.
  if (dialog) {
    if (auto* box = std::get_if<Dialog::Curve>(&dialog->kind)) box->bar = bar;
  }
}

void App::open_curve(std::string_view key) {
  // Only keys listed in CURVE_KNOBS have a curve dialog; any other key does nothing.
  if (std::find(fretverra_core::params::CURVE_KNOBS.begin(), fretverra_core::params::CURVE_KNOBS.end(),
                key) == fretverra_core::params::CURVE_KNOBS.end()) {
    return;
  }
  const auto keys = visible(sliders);
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) selected_knob = std::size_t(it - keys.begin());
  // The kept layout and, when the undo list is full, its oldest entry are saved so cancel_curve
  // can restore both around the undo point pushed next.
  sound.layout_dropped = sound.kept_layout;
  sound.undo_dropped.reset();
  if (sound.undo.size() >= SoundSlots::MOST_UNDO) sound.undo_dropped = sound.undo.front();
  push_undo();
  // The curve and value as the dialog opens are what cancel_curve puts back.
  sound.curve_opened = curve_of(sound.current_sound, key);
  sound.value_opened = sound.current_sound.get(key);
  dialog = Dialog{Dialog::Curve{3, std::string(key)}};
}

void App::cancel_curve() {
  if (!dialog) return;
  // The dialog is moved out and closed first, so it closes even when it is no curve dialog.
  Dialog box = std::move(*dialog);
  dialog.reset();
  const auto* curve = std::get_if<Dialog::Curve>(&box.kind);
  if (!curve) return;
  const std::string& key = curve->knob;
  if (!(curve_of(sound.current_sound, key) == sound.curve_opened &&
        sound.current_sound.get(key) == sound.value_opened)) {
    (void)sound.current_sound.set(key, sound.value_opened);
    (void)sound.current_sound.set_curve(key, sound.curve_opened);
    // A restored curve is rebuilt at once, with no settle wait.
    sound.rebuild_at = now();
  }
  // The undo point open_curve pushed goes, and with it nothing else: the list and the kept
  // layout are as they were before the box opened.
  if (!sound.undo.empty()) sound.undo.pop_back();
  // The entry saved when open_curve found the list full goes back to the front, where it was.
  if (sound.undo_dropped) {
    sound.undo.insert(sound.undo.begin(), std::move(*sound.undo_dropped));
    sound.undo_dropped.reset();
  }
  if (sound.layout_dropped) {
    sound.kept_layout = std::move(sound.layout_dropped);
    sound.layout_dropped.reset();
  }
  status = label(key) + ": its curve is back as it was.";
}

}  // namespace fretverra::live
