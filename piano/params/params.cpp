// Looking up, setting, curving and resolving the piano engine's parameters.
#include "piano/params/params.h"

#include <algorithm>
#include <cmath>

namespace ivorykit::params {

namespace {

// Exact names only. On a miss, unknown_param stops the program, so `*i` is reached only on a
// match.
std::size_t row_of(std::string_view name) {
  std::optional<std::size_t> i = verra::find_row(PARAMS, name);
  if (!i) verra::unknown_param(name);
  return *i;
}

bool is_curve_knob(std::string_view name) {
  return std::find(CURVE_KNOBS.begin(), CURVE_KNOBS.end(), name) != CURVE_KNOBS.end();
}

double clamp_row(std::size_t i, double v) { return std::clamp(v, PARAMS[i].min, PARAMS[i].max); }

}  // namespace

double value_of(const std::array<double, PARAM_COUNT>& values, std::string_view name) {
  return values[row_of(name)];
}

Params::Params() {
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) values[i] = PARAMS[i].default_;
}

// Aliases are mapped before the exact lookup, unlike get and row_of.
std::optional<std::size_t> Params::index(std::string_view name) {
  return verra::find_row(PARAMS, verra::param_alias(name));
}

double Params::get(std::string_view name) const { return value_of(values, name); }

verra::Status Params::set(std::string_view name, double value) {
  return verra::set_value(PARAMS, values, name, value, "keyverra-cli");
}

// An error from either check returns before `curves` is touched. Any old curve for the row is
// removed first, and a new one is stored only if some bar is nonzero, so all-zero bars delete it.
// stable_sort restores the index order the header promises.
verra::Status Params::set_curve(std::string_view name, const Bars& bars) {
  if (!is_curve_knob(name)) return verra::takes_no_curve(name, CURVE_KNOBS);
  std::size_t i = row_of(name);
  if (verra::Status s = verra::check_bars(PARAMS[i], name, bars); !s) return s;
  std::erase_if(curves, [&](const Curve& c) { return c.index == i; });
  if (std::any_of(bars.begin(), bars.end(), [](double b) { return b != 0.0; })) {
    curves.push_back(Curve{i, bars});
    std::stable_sort(curves.begin(), curves.end(),
                     [](const Curve& a, const Curve& b) { return a.index < b.index; });
  }
  return {};
}

// The macros are read with get from the unresolved set. b is 0 at tone 0.5; tone 1 gives b = 1,
// which adds 0.25 to hardness and 4 to aftersound, each clamped to its row's range. Because
// string_ring receives the tone offset before the resonance_mix scaling, reordering the two blocks
// changes it.
Params Params::resolved() const {
  Params out = *this;
  auto add = [&](std::string_view name, double delta) {
    std::size_t i = row_of(name);
    out.values[i] = clamp_row(i, out.values[i] + delta);
  };
  double b = 2.0 * (get("tone") - 0.5);
  if (b != 0.0) {
    add("hardness", 0.25 * b);
    add("transient", 0.3 * b);
    add("string_ring", 0.3 * b);
    add("aftersound", 4.0 * b);
    add("treble_taper", -0.35 * b);
    add("hammer_noise", 0.15 * b);
    std::size_t hf = row_of("hf_sustain");
    // Scales hf_sustain by 2^(1.3·b), about ×2.46 at b = 1, and clamps to [0.25, 4] rather than
    // the row's own range.
    out.values[hf] = std::clamp(out.values[hf] * std::exp2(1.3 * b), 0.25, 4.0);
  }
  double m = get("resonance_mix");
  if (m != 1.0) {
    for (std::string_view name : {"body", "soundboard", "resonance", "string_ring"}) {
      std::size_t i = row_of(name);
      out.values[i] = clamp_row(i, out.values[i] * m);
    }
  }
  return out;
}

// Offsets are added before the single clamp, so a curve can push the value up to the row's limit
// but never past it.
double Params::at_key(std::size_t index, int key) const {
  double v = values[index];
  for (const Curve& c : curves)
    if (c.index == index) v += verra::curve_offset(c.bars, key);
  return clamp_row(index, v);
}

// dynamics_key is built from this text, so changing its format changes every dynamics cache key.
std::string Params::debug_text() const {
  std::string out = "Params { values: " + verra::debug_list(values) + ", curves: [";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    if (i) out += ", ";
    out += "(" + std::to_string(curves[i].index) + ", " + verra::debug_list(curves[i].bars) + ")";
  }
  out += "] }";
  return out;
}

}  // namespace ivorykit::params
