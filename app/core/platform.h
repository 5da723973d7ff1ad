// What the program that builds the application gives it: the devices and services it reaches
// only through interfaces (outputs, MIDI ports, the OSC service, the desktop's dialogs), the
// engine builder and the clocks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/instant.h"
#include "app/core/sound/sound_state.h"
#include "app/player/midi_input.h"
#include "app/player/midi_out.h"
#include "app/player/midi_ports.h"
#include "app/player/player.h"
#include "app/remote/requests.h"
#include "app/video/hand/running.h"
#include "base/result.h"

namespace fretverra::live {

// The running OSC service as the application holds it; releasing it stops the service and
// joins its threads.
class OscService {
 public:
  virtual ~OscService() = default;
  // The local port the service listens on.
  virtual std::uint16_t port() const = 0;
  // The composer's oldest waiting part render request, if any.
  virtual std::optional<osc::RenderAsk> take_render() { return std::nullopt; }
  // Sends again the pedals the composer's notes hold.
  virtual void restore_pedals() {}
  // The composer's oldest waiting video, channel, room and preset requests, if any.
  virtual std::optional<osc::VideoAsk> take_video() { return std::nullopt; }
  virtual std::optional<osc::ChannelsAsk> take_channels() { return std::nullopt; }
  virtual std::optional<osc::SpaceAsk> take_space() { return std::nullopt; }
  virtual std::optional<osc::PresetAsk> take_preset() { return std::nullopt; }
  // Sends the composer's notes to `sink`, or (none) to the instrument again.
  virtual void route(std::unique_ptr<midiout::Sink> /*sink*/) {}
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
  // Opens the MIDI output port whose name equals the text ignoring case, else the first whose
  // name contains it: the port and its full name, or the reason; empty: no MIDI output.
  std::function<verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>>(
      std::string_view)>
      midi_out_open;
  // Opens the first MIDI input port whose name contains the text, feeding the callback: the
  // input and its full name, or the error sentence; empty: no MIDI input.
  std::function<verra::Result<player::ListeningInput>(std::string_view, player::MidiCallback)>
      midi_in_open;
  // The monotonic clock of every instant the application keeps.
  std::function<Instant()> clock;
  // The process's CPU seconds.
  std::function<double()> cpu_seconds;
  // Clipboard, opening and showing files; may be empty where nothing uses them.
  std::shared_ptr<desktop::Desktop> desktop;
  // Builds a slot's engine on a build thread; empty: the engine builder.
  EngineBuild build_engine;
  // Hands a layer-mixer edit to the sound thread; empty: the player's layer command.
  std::function<void(player::LayersEdit)> send_layers;
  // The work of a video job on its thread; empty: the video maker.
  video::hand::Running::Work make_video;
  // The names of the system's MIDI input ports; empty: they cannot be listed, and an open
  // input is never taken for gone.
  std::function<std::vector<std::string>()> midi_in_ports;
  // Starts the desktop's file-open dialog for a MIDI file in the kept folder, with the open
  // file preselected: its answer (none when cancelled); empty: no such dialog here.
  std::function<std::future<std::optional<std::filesystem::path>>(
      const std::optional<std::string>& folder, const std::optional<std::filesystem::path>& open)>
      browse_midi;
  // Starts the desktop's file-open dialog for a JPEG or PNG picture in the folder: its answer
  // (none when cancelled); empty: no such dialog here.
  std::function<std::future<std::optional<std::filesystem::path>>(const std::optional<std::filesystem::path>& folder)>
      browse_picture;
  // Starts the desktop's colour dialog at the colour: its answer (none when cancelled); empty:
  // no such dialog here.
  std::function<std::future<std::optional<std::array<std::uint8_t, 3>>>(std::array<std::uint8_t, 3> start)>
      browse_colour;
  // The program to install when the file and colour dialogs above find none of theirs on the
  // PATH; none (or empty) while one is there.
  std::function<std::optional<std::string>()> chooser_missing;
};

}  // namespace fretverra::live
