// Undo points, the change tests that drive the unsaved-changes questions, and the comparison
// with another preset that plays in the fifth place of the layer mixer.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/core/app.h"
#include "app/live/labels.h"
#include "app/live/preset_names.h"
#include "app/product.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::PARAMS;
using fretverra_core::params::Params;

// Tolerance for two values to count as equal; each test below is written as !(gap <= SAME), so a
// NaN on either side counts as a difference.
constexpr double SAME = 1e-9;

// Linear search of p.curves for the first curve whose index is `row`, or nullptr when that knob
// has no curve.
const fretverra_core::params::Curve* curve_at(const Params& p, std::size_t row) {
  for (const auto& c : p.curves) {
    if (c.index == row) return &c;
  }
  return nullptr;
}

}  // namespace

// Walks every entry of PARAMS and stops at the first pair more than SAME apart: 0.5 against 0.5 +
// 2e-9 differs, against 0.5 + 5e-10 it does not.
bool values_differ(const Params& a, const Params& b) {
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    if (!(std::abs(a.values[i] - b.values[i]) <= SAME)) return true;
  }
  return false;
}

bool knob_differs(const Params& a, const Params& b, std::size_t row) {
  if (!(std::abs(a.values[row] - b.values[row]) <= SAME)) return true;
  const auto* ca = curve_at(a, row);
  const auto* cb = curve_at(b, row);
  // With a curve on one side only, the knob differs; with none on either, it matches on its value
  // alone.
  if (!ca || !cb) return (ca == nullptr) != (cb == nullptr);
  return ca->bars != cb->bars;
}

bool Compare::unseen(std::string_view key) { return !panel_of(key).has_value(); }

// A preset that fails to load changes only stderr and the status, so a comparison already open
// stays. Otherwise rows list, in panel order, each shown knob whose value or curve differs, and
// all hidden keys count once, through others_differ.
void App::start_compare(const std::string& id) {
  auto theirs = preset_by_id(id);
  if (!theirs) {
    const std::string name = preset_name_of(id);
    std::cerr << "preset " << name << ": " << theirs.error() << "\n";
    status = "Can't open the preset “" + name +
             "”: the file is damaged or was made by another version of " +
             std::string(product::current().name) + ".";
    return;
  }
  Compare c;
  c.their_name = theirs->name;
  c.theirs = std::move(theirs->params);
  c.yours = sound.current_sound;
  c.your_name = sound.preset_id;
  c.layered = theirs->layered;
  for (const Panel& p : panels()) {
    for (std::string_view key : p.keys) {
      // Each panel key must name a parameter: its index is dereferenced without a check.
      if (knob_differs(c.yours, c.theirs, *Params::index(key))) c.rows.emplace_back(p.title, key);
    }
  }
  for (std::size_t i = 0; i < PARAMS.size() && !c.others_differ; ++i) {
    c.others_differ = Compare::unseen(PARAMS[i].name) && knob_differs(c.yours, c.theirs, i);
  }
  // A comparison started while another is open keeps the side being heard.
  c.hearing_theirs = sound.compare && sound.compare->hearing_theirs;
  sound.compare = std::move(c);
  start_build_slot(4);
  dialog = Dialog{Dialog::Compare{}};
  // The hidden group adds one: two rows plus hidden keys read "3 sliders differ", one row alone "1
  // slider differs".
  const std::size_t n = sound.compare->rows.size() + (sound.compare->others_differ ? 1 : 0);
  status = "Comparing with " + sound.compare->their_name + ": " + std::to_string(n) + " slider" +
           (n == 1 ? "" : "s") + " differ" + (n == 1 ? "s" : "") +
           ". Tab switches between the two.";
}

void App::compare_set(std::string_view key, double amount) {
  if (!sound.compare) return;
  const double t = std::clamp(amount, 0.0, 1.0);
  const std::size_t row = *Params::index(key);
  const auto* cy = curve_at(sound.compare->yours, row);
  const auto* ct = curve_at(sound.compare->theirs, row);
  // Only the first take of a comparison pushes an undo point, so one Undo takes back every take.
  if (!sound.compare->taken_any) {
    push_undo();
    sound.compare->taken_any = true;
  }
  if (cy || ct) {
    const verra::Bars y = cy ? cy->bars : verra::Bars{};
    const verra::Bars th = ct ? ct->bars : verra::Bars{};
    verra::Bars mixed;
    // Each bar blends linearly; at t = 1 their bar is copied, since y + (th - y) * 1 can miss th
    // by rounding. A side without a curve blends from a default Bars.
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = t == 1.0 ? th[i] : y[i] + (th[i] - y[i]) * t;
    (void)sound.current_sound.set_curve(key, mixed);
  }
  const double y = sound.compare->yours.values[row];
  const double th = sound.compare->theirs.values[row];
  // Between the ends the knob moves through set_knob_to, e.g. y 0.2, th 0.6, t 0.25 gives 0.3; at
  // 0 or 1 the exact value is stored and a rebuild is due 250 ms later.
  if (t > 0.0 && t < 1.0) {
    set_knob_to(key, y + (th - y) * t, false);
  } else {
    (void)sound.current_sound.set(key, t == 0.0 ? y : th);
    sound.rebuild_at = now() + std::chrono::milliseconds(250);
  }
}

void App::compare_hear(bool theirs) {
  if (!sound.compare) return;
  sound.compare->hearing_theirs = theirs;
  push_audible();
  status = theirs ? "Hearing " + sound.compare->their_name + ". Tab goes back to yours."
                  : "Hearing yours. Tab switches to " + sound.compare->their_name + ".";
}

void App::end_compare() {
  if (!sound.compare) return;
  // Moved out before the reset so the name and taken_any still serve the status line.
  Compare c = std::move(*sound.compare);
  sound.compare.reset();
  // Place 4 of the layer mix is retired; what was taken stays in the current sound with its undo
  // point.
  send_layers([](fretverra_core::stream::layers::LayerMix& mix) { mix.retire(4, true); });
  push_audible();
  if (dialog && std::holds_alternative<Dialog::Compare>(dialog->kind)) dialog.reset();
  status = c.taken_any ? "The sliders taken from " + c.their_name + " are kept. Undo takes them back."
                       : "The comparison with " + c.their_name + " is closed.";
}

}  // namespace fretverra::live
