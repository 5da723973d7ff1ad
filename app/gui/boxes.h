// The bodies of the pop-up boxes. Each draws one frame of its box inside the pop-up frame and
// reports what the user did; none changes the application while it draws. The frame
// (`Gui::dialog`) carries the report out after the whole box is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/core/action.h"
#include "app/core/dialog.h"
#include "app/core/sound/sound_state.h"
#include "base/param_rows.h"
#include "engine/params.h"
#include "engine/stream/layers/layer_settings.h"

namespace fretverra::live::gui {

// What a box's frame does after the box: nothing, OK (for a choice list, of a chosen row), or an
// action. The last report of a frame wins.
struct Outcome {
  enum class Kind { None, Confirm, Act };
  Kind kind = Kind::None;
  std::optional<std::size_t> row;
  Action action;

  void confirm(std::optional<std::size_t> chosen = std::nullopt) {
    kind = Kind::Confirm;
    row = chosen;
  }
  void act(Action a) {
    kind = Kind::Act;
    action = a;
  }
};

// An error text for the middle of a sentence: without its trailing full stops.
std::string without_full_stops(std::string text);

// -- choice list ------------------------------------------------------------------------------
// The heading (first line) and the note (the rest after the first line break) of a list's text.
std::pair<std::string, std::string> heading_and_note(std::string_view text);
// The name column's width: the widest name among the entries with a description at 13.5,
// clamped to 80..320, plus 24.
float name_column(const std::vector<std::pair<std::string, std::string>>& rows);
// The list body; `hovered` is the row under the mouse; `scroll` brings the selected row into view.
void choice_body(const Dialog::Choose& list, bool description_area, std::string_view note,
                 std::optional<std::size_t>& hovered, Outcome& outcome, bool scroll);

// -- Help and About ---------------------------------------------------------------------------
enum class HelpPress { None, Guide, About, Close };
HelpPress help_body(const std::vector<HelpRow>& rows, std::string_view about);

struct AboutPress {
  enum class Kind { None, Copy, Credits, Close, Link };
  Kind kind = Kind::None;
  std::string link;
};
// `icon_texture`: the program icon (none: no icon drawn).
AboutPress about_body(const Dialog::About& box, bool plugin, ImTextureID icon_texture);
// The program's version.
inline constexpr std::string_view VERSION = "1.1.0";

// -- name entry and confirm ------------------------------------------------------------------
void name_body(const Dialog::Save& entry, Outcome& outcome);
// The caret's x offset from the field's inner left edge and the text's scroll, for a text whose
// part before the caret is `before_width` wide in an inner area `inner` wide.
float name_scroll(float before_width, float inner);
void confirm_body(const Dialog::Ask& ask, Outcome& outcome);

// -- layer dialog -----------------------------------------------------------------------------
// The value texts of a layer's level, octave and delay: "+0 dB", "+1", "35 ms".
std::string level_text(float db);
std::string octave_text(int octave);
std::string delay_text(float ms);
// A tick box with a text: true when pressed.
bool tick(bool on, std::string_view words, int index);
std::optional<LayerEdit> layer_body(bool on, const fretverra_core::stream::layers::LayerSettings& layer);

// -- curve dialog -----------------------------------------------------------------------------
struct CurveReport {
  std::optional<std::pair<std::size_t, double>> bar;  // a bar and its new value
  bool fine = false;
  bool flat = false;
  double shift = 0.0;
  std::optional<bool> ok;  // true OK, false cancel
};
// The step of the knob's bars: 10 to the power at or below log10(range / 100), at least 0.01.
double curve_step(double range);
// A drawn value on the step grid, then on the grid of the step's decimals, within the range.
double snapped(double value, double step, double minimum, double maximum);
// The shift that keeps every bar within the range.
double shift_within(const verra::Bars& bars, double shift, double minimum, double maximum);
// The mean of the bars, snapped.
double flat_value(const verra::Bars& bars, double step, double minimum, double maximum);
CurveReport curve_body(std::string_view knob, const verra::ParamSpec& row, const verra::Bars& bars,
                       std::size_t selected, bool fine, bool pointer_acted, std::int32_t wheel);

}  // namespace fretverra::live::gui

namespace fretverra::live {
struct Compare;
}

namespace fretverra::live::gui {

// -- Compare ----------------------------------------------------------------------------------
struct CompareReport {
  std::optional<std::pair<std::string, double>> row;  // a row's knob and its fraction
  std::optional<double> blend;                        // the "All at once" row's blend
  std::optional<std::string> lock;                    // a lock toggled
  std::optional<bool> hidden_theirs;                  // the hidden-settings row: theirs or yours
  bool put_back = false;
  bool save_new = false;
  std::optional<Action> action;
};
// The count line: "No slider differs…" for none, else how many differ and how to take them.
std::string compare_count_line(std::size_t n, std::string_view their_name);
// Where the current set lies between yours and theirs for the knob, 0..1.
double compare_position(const fretverra_core::params::Params& current,
                        const fretverra_core::params::Params& yours,
                        const fretverra_core::params::Params& theirs, std::string_view knob);
// Whether the set matches the other set on every setting no panel shows.
bool unseen_match(const fretverra_core::params::Params& set, const fretverra_core::params::Params& other);
CompareReport compare_body(const Compare& c, const fretverra_core::params::Params& current, bool fine,
                           std::int32_t wheel, bool pointer_acted, bool file_open, bool file_playing);

}  // namespace fretverra::live::gui

namespace fretverra::live::gui {
// The rows of a comparison that are not locked ("All at once" is shown while there is one).
std::size_t not_locked(const Compare& c);
}  // namespace fretverra::live::gui
