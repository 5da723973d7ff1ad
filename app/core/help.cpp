// The key help table and the question before quitting with unsaved changes.
#include <algorithm>
#include <array>

#include "app/core/app.h"
#include "app/live/labels.h"

namespace fretverra::live {
namespace {

// One help row: the keys, what they do, and where the same action is found on screen. An empty
// keys field marks an action that has no key, and an empty screen field marks one with no
// on-screen place.
struct Row {
  std::string_view keys, action, screen;
};

// The rows in the order the help shows them. With more than 39 initializers this would not
// compile, and fewer would leave empty rows at the end. A row's keys text is matched exactly
// against PROGRAM_ONLY, so rewording keys here means rewording them there too.
constexpr std::array<Row, 39> HELP{{
    {"P or S", "Load a preset, or save the sound as a preset.", "Preset at the top, or Save preset…"},
    {"Shift+P", "Delete the preset loaded, if it is one of your own.", "Delete preset"},
    {"F2", "Step through the settings shown: Hidden, Mix & touch and All.", "Settings at the right of Make video"},
    {"Alt+Page Up, Alt+Page Down", "Load the previous or the next preset in the Preset list.", "‹ and › beside Preset"},
    {"Tab (in Compare)", "Compare with another preset: the sliders that differ, each set from yours to its value. Tab switches between hearing one and the other.", "Compare…"},
    {"M", "Choose the MIDI input.", "MIDI in at the top"},
    {"Shift+O", "Choose the sound output: shared, or the sound card for this program alone.", "Output at the top"},
    {"G", "Open the Amplifier list: the amp and cabinet the instrument plays through, or Off for an amp of your own. It sets the Amp and Cabinet panels.", "Click the band's heading"},
    {"A", "Open the Space list: where the instrument is heard. It sets its panels.", "Click the band's heading"},
    {"V, D or U", "Vary, randomize, or undo the last change.", "Vary, Randomize, Undo"},
    {"B", "Mute or unmute. The instrument keeps playing.", "Mute (red, MUTED, while muted)"},
    {"1 to 4, Shift", "Edit slot A to D. With one slot sounding, the sound goes with it. With Shift, copy this slot there.", "A slot's box"},
    {"L", "Turn this slot on or off. What is on is what you hear; two or more on are layers.", "On or Off in its box"},
    {"K", "Set this slot as a layer: its level, octave, delay and MIDI channels.", "Settings… on its box"},
    {"", "Play a slot alone (solo), or not at all for now (mute), on any slot at any time. The files written follow.", "S and M on its box"},
    {"O, Space, F5, F6", "Open a MIDI file, play it, and stop it.", "Open MIDI… and Play"},
    {"W", "Render the file to audio with the sound as it is now, into the recordings folder. Press it again to cancel.", "Render to audio"},
    {"Shift+W", "Make a video of the file: its notes falling onto a keyboard, with the sound as it is now, into the videos folder. While it is made, it opens its box again.", "Make video…"},
    {"Z", "Record what is played. It starts with the first note and ends when the sound has died, as audio and as a MIDI file.", "Record"},
    {"N", "Set the files Render and Record write: their level (-14 LUFS at first) and how they end (faded out, or ringing out).", "Files: …"},
    {"C, Enter", "Clear the file's start point, or play from it.", "Click the timeline to set it"},
    {", and .", "Go back or forward 5 seconds in the file.", ""},
    {"5", "MIDI out on or off: the open file's notes, ScoreVerra's playing and your keyboard go to the chosen port, for another instrument to play. This program is silent meanwhile.", "The MIDI out box"},
    {"Shift+5", "Choose the MIDI out port.", "The port in the MIDI out box"},
    {"↑ ↓", "Choose a slider.", "Click its name"},
    {"← →", "Move the slider. With Shift, one fine step.", "Drag the bar, or turn the wheel (with Shift or Alt: fine)"},
    {"F", "Turn fine mode on or off.", "Fine at the top"},
    {"R, Shift+R, Ctrl+R", "Reset the slider, the sound, or everything.", "Reset slider, Reset sound, Reset all"},
    {"[ and ]", "Shorten or lengthen the delay by 5 ms.", "The Delay buttons"},
    {"- and =", "Turn the volume down or up. The limiter keeps the peaks from clipping.", "− and + beside the volume"},
    {"", "Shape the sound with the equalizer: eight bands, each up or down by up to 12 dB, after the microphones and before the room.", "Click or drag in the EQ panel; the wheel moves half a dB; Flat"},
    {"", "Set your MIDI keyboard's velocity curve: how hard it must be played for each loudness. Each keyboard keeps its own; the screen's keys and files are not changed by it.", "The Velocity Curve panel: Shape, Amount, Softest, Loudest; drag the curve's points"},
    {"~", "Draw a slider's curve along the keyboard: eight bars, from the lowest keys to the highest.", "Click the mark at the end of its row"},
    {"X", "Let every note go.", "All notes off"},
    {"", "Play a note.", "Click or slide on the keyboard"},
    {"?, H or F1", "Open this help.", "Help"},
    {"Enter, Esc", "OK or cancel in a box.", "OK, Cancel"},
    {"A (in Help)", "Open About: the version, the maker, details for a fault report, and the credits.", "About in Help"},
    {"Ctrl+Q", "Quit. Changes that aren't saved are asked about first.", "Quit, or the window's close button"},
}};

// The keys of things a host has no place for.
constexpr std::array<std::string_view, 13> PROGRAM_ONLY{
    "5", "M", "N", "W", "Z", "Ctrl+Q", "Shift+O", "Shift+W", ", and .", "Shift+5", "[ and ]",
    "C, Enter", "O, Space, F5, F6"};

}  // namespace

// Copies each table row into an owned HelpRow, in table order. In host mode it drops the rows
// whose keys appear in PROGRAM_ONLY. The "~" row's action gets the names of the sliders that take
// a curve, appended from label() when called, so they follow the labels' current text.
std::vector<HelpRow> App::help_rows() const {
  // Only the Host output mode hides the program-only rows; every other mode shows the full table.
  const bool hosted = mode == player::OutputMode::Host;
  std::vector<HelpRow> rows;
  for (const Row& r : HELP) {
    // The lookup compares whole strings, so "C, Enter" matches only that exact text. Rows with
    // empty keys always stay, because PROGRAM_ONLY has no empty entry.
    if (hosted && std::find(PROGRAM_ONLY.begin(), PROGRAM_ONLY.end(), r.keys) != PROGRAM_ONLY.end()) {
      continue;
    }
    // The action is copied into a string so the "~" row can be extended without touching the
    // constant table.
    std::string action(r.action);
    if (r.keys == "~") {
      action += " The sliders that take one: " + label("string_sustain") + ", " + label("string_hf") +
                ", " + label("pluck_soft") + ", " + label("pluck_point") + ".";
    }
    // HelpRow holds its own strings, copied from the table's string views.
    rows.push_back(HelpRow{std::string(r.keys), std::move(action), std::string(r.screen)});
  }
  return rows;
}

// Replaces any open dialog with the yes/no question "Exit without saving?", with "Discard and
// exit" as its text and Then::Quit as what follows. Resetting first destroys the old dialog before
// the new one is assigned.
void App::ask_quit() {
  dialog.reset();
  dialog = Dialog{Dialog::Ask{"Discard and exit", Then{Then::Quit{}},
                              "There are unsaved changes. Exit without saving?"}};
}

}  // namespace fretverra::live
