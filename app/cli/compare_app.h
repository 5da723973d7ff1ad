// The compare screen's state and everything done with it on the main thread: the heard
// position, the screen drawn from the state as styled lines, keys and mouse, the piece change,
// marks and the MIDI out of a piece's MIDI file, which follows the heard position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/clip_engine.h"
#include "app/cli/compare_inputs.h"
#include "app/cli/live_devices.h"
#include "app/cli/screen.h"
#include "app/player/midi_follow.h"
#include "app/player/player.h"

namespace fretverra::compare {

struct Rect {
  uint16_t column = 0, row = 0, width = 0, height = 0;
  // Sums taken modulo 65536.
  bool contains(uint16_t x, uint16_t y) const {
    return column <= x && x < uint16_t(column + width) && row <= y && y < uint16_t(row + height);
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Hit {
  enum class Kind { Piece, Version };
  Rect area;
  Kind kind = Kind::Version;
  std::size_t index = 0;
};

// The running MIDI out of the current piece and the full name of its port.
struct MidiOut {
  std::unique_ptr<midiout::Sender> sender;
  std::string port;
};

class App {
 public:
  App() = default;
  // The player stops first, then the MIDI out, which silences its notes.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The heard frame within the clip: the engine's position less what is rendered but not yet
  // heard, within the loop; `length` during the gap after the clip.
  uint64_t position() const;

  void select(std::size_t version);
  void jump(double seconds);
  void mark();
  void start_midi();
  // Loads `pending_piece` when one is set.
  void change_piece();
  void key(const term::Key& key);
  void mouse(const term::Mouse& mouse);

  std::optional<std::size_t> pending_piece;
  std::unique_ptr<player::Player> player;
  // What is read of the player (its own, or a test's).
  std::shared_ptr<player::Stats> stats = std::make_shared<player::Stats>();
  std::shared_ptr<player::OutputClock> clock = std::make_shared<player::OutputClock>(48000.0, true);
  std::string output_name;
  std::vector<Set> sets;
  std::vector<std::vector<float>> outlines;
  std::vector<double> gains_db;
  std::vector<Hit> hits;
  std::string status;
  std::optional<std::string> midi_port;
  std::optional<MidiOut> midi_out;
  clips::ClipControl control;
  std::size_t piece = 0;
  std::size_t version = 0;
  double rate = 48000.0;
  std::optional<Rect> timeline;
  bool matched = true;
  bool dragging = false;
  bool quit = false;

  // Opens a MIDI output by part of its name; none leaves MIDI out off.
  std::function<verra::Result<cli::OpenedPort>(const std::string&)> connect_out;
  // Hands the player a new engine (the player's command channel by default).
  std::function<void(std::unique_ptr<fretverra_core::stream::Engine>)> replace_engine;

 private:
  void timeline_frame(uint16_t column);
};

// The heard position given the cells and the rendered and heard frame counts.
uint64_t heard_position(const clips::ClipControl& control, uint64_t rendered, uint64_t heard,
                        bool cap);

// The screen as styled lines, for a terminal `width` columns wide, with its hit areas and the
// timeline bar's place.
struct Drawn {
  std::vector<term::Line> lines;
  std::vector<Hit> hits;
  Rect timeline;
};
Drawn draw(const App& app, uint16_t width, uint64_t heard);

// The button text of version number `n` (from 1).
std::string button_text(std::size_t n, const std::string& label);

}  // namespace fretverra::compare
