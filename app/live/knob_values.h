// Knob values as the window shows and moves them: the grid a value snaps to, the fine step,
// the shown text, the knobs each sliders setting shows, and the knobs a variation may move.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/param_rows.h"

namespace fretverra::live {

// The knobs a variation may move: the sound panels' knobs without those that say how the
// instrument is built (36 keys).
std::span<const std::string_view> sound_knobs();

// The knobs a sliders setting shows (1 hidden, 2 mix & touch, 3 all), panel after panel.
std::vector<std::string_view> visible_knobs(std::uint8_t setting);

// The largest power of ten not above a hundredth of the row's range.
double fine_step(const verra::ParamSpec& row);

// A wanted value brought into the row's range and onto the knob's grid (whole numbers for
// the string counts, half or tenth decibels for the equaliser, a thousandth of the range
// otherwise, the default when within half a step of it).
double knob_on_grid(const verra::ParamSpec& row, double value, bool fine);

// A knob's value as shown: a named choice or a number with enough decimals.
std::string fmt_knob(double value, const verra::ParamSpec& row);

}  // namespace fretverra::live
