// The application object of the window program (and of the plug-in): the player and its
// sound, the slots, the OSC service, the settings, the status line and the run statistics.
// Built once by App::create; the window's thread calls tick() once a frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/dialog.h"
#include "app/core/live_args.h"
#include "app/engine_spec.h"
#include "app/player/player.h"
#include "app/touch.h"
#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/layers/layer_settings.h"

namespace fretverra::live {

using Instant = std::chrono::steady_clock::time_point;

// The running OSC service as the application holds it; releasing it stops the service and
// joins its threads.
class OscService {
 public:
  virtual ~OscService() = default;
  // The local port the service listens on.
  virtual std::uint16_t port() const = 0;
};

// Opens the OSC service for the composer on the player, at the port, with the product's name
// as the identity of its replies: the running service or the error text.
using OscListen = std::function<verra::Result<std::unique_ptr<OscService>>(
    player::Player& player, std::uint16_t port, std::string_view name)>;

// What the program that builds the application gives it: the devices and services it reaches
// only through these, and the clocks it reads.
struct Platform {
  // The shared and the exclusive device output (empty: no device of that kind).
  player::Outputs outputs;
  // The names of the system's MIDI output ports.
  std::function<std::vector<std::string>()> midi_out_ports;
  // Starts the OSC service; empty: the service cannot be started.
  OscListen osc_listen;
  // The monotonic clock of every instant the application keeps.
  std::function<Instant()> clock;
  // The process's CPU seconds.
  std::function<double()> cpu_seconds;
  // Clipboard, opening and showing files; may be empty where nothing uses them.
  std::shared_ptr<desktop::Desktop> desktop;
};

// A sound slot (A to D).
struct Slot {
  fretverra_core::params::Params sound;   // for the edited slot, the current sound
  fretverra_core::params::Params opened;  // as opened or last saved
  std::string name;
  bool in_use = false;
  bool muted = false;
  bool solo = false;
  fretverra_core::stream::layers::LayerSettings layer;
};

class App {
 public:
  // Builds the application from the options; the failing step's text for the user.
  static verra::Result<std::unique_ptr<App>> create(LiveArgs args, Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The per-frame update.
  void tick();
  // Adds a sentence to the status line.
  void say(std::string_view message);
  // Stops the OSC service and starts it again on the OSC port.
  void listen_osc();
  // Opens the OSC service on the OSC port; on failure retries a second later.
  verra::Status try_osc();
  // The note on a delay the output device made longer, or none.
  std::optional<std::string> device_note() const;
  // Takes a waiting measurement of the sound thread into the statistics line and the log.
  void diag_tick();
  // The details text.
  std::string details() const;

  // Counted by the window once per drawn frame.
  std::uint64_t frames_drawn = 0;
  // Set to end the program: the window closes at the end of the frame.
  bool exit = false;

  // -- state --------------------------------------------------------------------------------
  std::filesystem::path data_folder;
  std::string preset_id;
  fretverra_core::params::Params opened_sound;
  fretverra_core::params::Params current_sound;
  std::unique_ptr<player::Player> player;
  std::optional<std::string> midi_in_name;
  std::optional<std::string> lost_midi_in;
  std::string touch_device;
  std::unique_ptr<OscService> osc;
  std::optional<video::hand::MakeVideoArgs> video_request;  // the video options of the command line, when asked
  std::filesystem::path recordings;
  std::string status;
  std::optional<Dialog> dialog;
  std::deque<std::string> stats_lines;
  std::optional<std::filesystem::path> stats_log;
  std::array<Slot, 4> slots;
  std::string midi_out_port;
  std::optional<std::filesystem::path> settings_path;

  player::OutputMode mode = player::OutputMode::Shared;
  std::uint32_t host_rate = 0;
  double delay = 0.02;
  EngineSpec engine_spec;
  double dynamics = 18.0;
  float volume_db = 0.0f;
  std::uint16_t osc_port = 0;
  std::uint8_t sliders = 2;
  touch::Touch touch;
  std::size_t edited = 0;
  std::size_t selected_knob = 0;
  std::optional<std::string> host_description;
  std::uint64_t reset_mark = 0;

  Instant started;
  Instant last_stats;
  double cpu_at_last_stats = 0.0;
  std::uint64_t frames_at_last_stats = 0;
  Instant next_midi_check;
  std::optional<Instant> osc_retry;

  std::array<float, 2> meters{0.0f, 0.0f};
  std::array<float, 2> peak_hold{0.0f, 0.0f};
  Instant hold_since;

  // Kept choices of the settings file, read at start.
  std::optional<std::string> kept_midi_out, kept_midi_in, kept_preset;

 private:
  App() = default;
  Platform platform_;
};

// The recent statistics lines kept at most.
inline constexpr std::size_t RECENT_STATS_LINES = 240;

}  // namespace fretverra::live
