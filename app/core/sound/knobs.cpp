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

constexpr auto KNOB_SETTLE = std::chrono::milliseconds(250);
constexpr auto VARY_SETTLE = std::chrono::milliseconds(100);

const verra::ParamSpec& row_of(std::string_view key) {
  const auto i = fretverra_core::params::find_row(key);
  if (!i) verra::invariant_failed("known parameter", __FILE__, __LINE__);
  return PARAMS[*i];
}

verra::Bars curve_of(const Params& p, std::string_view key) {
  const auto i = Params::index(key);
  for (const auto& c : p.curves) {
    if (i && c.index == *i) return c.bars;
  }
  return verra::Bars{};
}

}  // namespace

std::vector<std::string_view> App::visible(std::uint8_t setting) const { return visible_knobs(setting); }

std::optional<std::string_view> App::selected() const {
  const auto keys = visible(sliders);
  if (keys.empty()) return std::nullopt;
  return keys[std::min(selected_knob, keys.size() - 1)];
}

void App::set_knob_to(std::string_view key, double value, bool fine) {
  const verra::ParamSpec& row = row_of(key);
  if (!current_sound.set(key, knob_on_grid(row, value, fine))) return;
  rebuild_at = now() + KNOB_SETTLE;
}

void App::nudge(double steps) {
  const auto key = selected();
  if (!key) return;
  const verra::ParamSpec& row = row_of(*key);
  const double f = fine_step(row);
  const double n = verra::round_half_away(current_sound.get(*key) / f);
  const double v = std::clamp((n + steps) * f, row.min, row.max);
  if (current_sound.set(*key, v)) rebuild_at = now() + KNOB_SETTLE;
}

void App::adjust(double share) {
  const auto key = selected();
  if (!key) return;
  const verra::ParamSpec& row = row_of(*key);
  set_knob_to(*key, current_sound.get(*key) + share * (row.max - row.min), false);
}

void App::set_sliders(std::uint8_t setting) {
  const std::uint8_t next = setting == 0 ? 1 : std::min<std::uint8_t>(setting, 3);
  const auto was = selected();
  sliders = next;
  selected_knob = 0;
  if (was) {
    const auto keys = visible(next);
    const auto it = std::find(keys.begin(), keys.end(), *was);
    if (it != keys.end()) selected_knob = std::size_t(it - keys.begin());
  }
  keep_setting("sliders", std::string(1, char('0' + next)));
  status = std::string("Settings: ") +
           (next == 1 ? "hidden" : next == 2 ? "mix & touch (the bottom row)" : "all") + ".";
}

std::pair<std::string, std::string> App::selections() {
  if (selections_cache && std::get<0>(*selections_cache) == current_sound) {
    return {std::get<1>(*selections_cache), std::get<2>(*selections_cache)};
  }
  auto name = [&](const fretverra_core::selections::Selector& s) {
    const auto* row = s.current(current_sound);
    return row ? std::string(row->name) : std::string("custom");
  };
  std::string space = name(fretverra_core::selections::space());
  std::string amp = name(fretverra_core::selections::amplifier());
  selections_cache.emplace(current_sound, space, amp);
  return {space, amp};
}

std::optional<std::string> App::reverb_type() const {
  if (current_sound.get("reverb_amount") == 0.0) return "Off";
  static constexpr std::array<std::string_view, 6> KEYS{
      "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness",
      "reverb_character"};
  for (const auto& t : fretverra_core::dsp::reverb_types()) {
    bool all = true;
    for (std::size_t i = 0; i < 6 && all; ++i) {
      all = std::abs(t.values[i] - current_sound.get(KEYS[i])) <= 1e-9;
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
  const std::uint64_t seed = since <= 0 ? 1 : std::uint64_t(since);
  verra::SplitMix64 rng(seed ^ 0x9E3779B97F4A7C15ULL);
  for (std::string_view key : sound_knobs()) {
    const verra::ParamSpec& row = row_of(key);
    const double b = fretverra_core::params::value_of(base, key);
    const double v = std::clamp(rng.near_normal() * amount, -limit, limit);
    double next = row.min > 0.0 && row.max / row.min >= 8.0 ? b * std::pow(row.max / row.min, v)
                                                            : b + v * (row.max - row.min);
    next = std::clamp(next, std::min(row.min, b), std::max(row.max, b));
    (void)current_sound.set(key, next);
  }
  rebuild_at = now() + VARY_SETTLE;
}

verra::Bars App::curve_values(std::string_view key) const {
  const verra::ParamSpec& row = row_of(key);
  const double value = current_sound.get(key);
  const verra::Bars offsets = curve_of(current_sound, key);
  verra::Bars bars;
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = std::clamp(value + offsets[i], row.min, row.max);
  return bars;
}

void App::put_curve_values(std::string_view key, const verra::Bars& wanted) {
  const verra::ParamSpec& row = row_of(key);
  verra::Bars bars;
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = std::clamp(wanted[i], row.min, row.max);
  const verra::Bars old = curve_of(current_sound, key);
  const double v = current_sound.get(key);
  const bool flat = std::all_of(bars.begin(), bars.end(),
                                [&](double b) { return std::abs(b - bars[0]) <= 1e-9; });
  verra::Bars offsets{};
  if (flat) {
    (void)current_sound.set(key, bars[0]);
  } else {
    for (std::size_t i = 0; i < bars.size(); ++i) offsets[i] = bars[i] - v;
  }
  (void)current_sound.set_curve(key, offsets);
  if (curve_of(current_sound, key) == old && current_sound.get(key) == v) return;
  rebuild_at = now() + KNOB_SETTLE;
}

void App::set_curve_bar(std::string_view key, std::size_t bar, double offset) {
  const verra::ParamSpec& row = row_of(key);
  const double v = current_sound.get(key);
  const double step = std::max(fine_step(row), 0.01);
  const double next = std::clamp(verra::round_half_away(offset / step) * step, row.min - v, row.max - v);
  verra::Bars bars = curve_of(current_sound, key);
  if (std::abs(bars[bar] - next) > 1e-12) {
    bars[bar] = next;
    if (current_sound.set_curve(key, bars)) rebuild_at = now() + KNOB_SETTLE;
  }
  if (dialog) {
    if (auto* box = std::get_if<Dialog::Curve>(&dialog->kind)) box->bar = bar;
  }
}

void App::open_curve(std::string_view key) {
  if (std::find(fretverra_core::params::CURVE_KNOBS.begin(), fretverra_core::params::CURVE_KNOBS.end(),
                key) == fretverra_core::params::CURVE_KNOBS.end()) {
    return;
  }
  const auto keys = visible(sliders);
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) selected_knob = std::size_t(it - keys.begin());
  layout_dropped = kept_layout;
  undo_dropped.reset();
  if (undo.size() >= MOST_UNDO) undo_dropped = undo.front();
  push_undo();
  curve_opened = curve_of(current_sound, key);
  value_opened = current_sound.get(key);
  dialog = Dialog{Dialog::Curve{3, std::string(key)}};
}

void App::cancel_curve() {
  if (!dialog) return;
  Dialog box = std::move(*dialog);
  dialog.reset();
  const auto* curve = std::get_if<Dialog::Curve>(&box.kind);
  if (!curve) return;
  const std::string& key = curve->knob;
  if (!(curve_of(current_sound, key) == curve_opened && current_sound.get(key) == value_opened)) {
    (void)current_sound.set(key, value_opened);
    (void)current_sound.set_curve(key, curve_opened);
    rebuild_at = now();
  }
  // The undo point open_curve pushed goes, and with it nothing else: the list and the kept
  // layout are as they were before the box opened.
  if (!undo.empty()) undo.pop_back();
  if (undo_dropped) {
    undo.insert(undo.begin(), std::move(*undo_dropped));
    undo_dropped.reset();
  }
  if (layout_dropped) {
    kept_layout = std::move(layout_dropped);
    layout_dropped.reset();
  }
  status = label(key) + ": its curve is back as it was.";
}

}  // namespace fretverra::live
