/*
 * Fills the Devices table with this machine's real implementations: the audio outputs, the MIDI
 * port listings and three connect functions. Each connect function opens a device and wraps what
 * must stay alive in a Running object. The wrappers only hold the library handle, so releasing a
 * wrapper releases its device; HeldOsc also forwards the listener's port and its two counters.
 */
#include "app/cli/live_devices.h"

#include <utility>

#include "app/devices/audio_outputs.h"
#include "app/devices/midi_ports.h"
#include "app/player/midi_input.h"
#include "app/player/pace.h"
#include "app/player/player.h"
#include "app/player/thru_port.h"
#include "app/remote/service.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/hand/picture_colour.h"

namespace fretverra::cli {
namespace {

// Holds the open MIDI input and nothing else; destroying it closes the connection.
class HeldInput final : public Running {
 public:
  explicit HeldInput(std::unique_ptr<player::MidiInput> input) : input_(std::move(input)) {}

 private:
  std::unique_ptr<player::MidiInput> input_;
};

class HeldOsc final : public OscListening {
 public:
  explicit HeldOsc(std::unique_ptr<osc::OscIn> in) : in_(std::move(in)) {}
  uint16_t port() const override { return in_->port; }
  // Relaxed loads are enough because the counters are only shown on the status line and order no
  // other data.
  uint64_t acted() const override { return in_->acted_on.load(std::memory_order_relaxed); }
  uint64_t ignored() const override { return in_->ignored.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<osc::OscIn> in_;
};

verra::Result<MidiInput> connect_midi(player::Player& p, const std::string& wanted) {
  // The input shares the player's event queue, velocity shaping, take, output pace and delay, with
  // a new thru port for each connection.
  player::InputParts parts{p.events,
                           p.velocity,
                           std::make_shared<player::ThruPort>(),
                           p.take,
                           player::output_pace(p.clock),
                           p.delay_frames};
  auto opened = player::open_midi_input(wanted, player::connect_midi_thru(std::move(parts)));
  if (!opened) return verra::err(opened.error());
  return MidiInput{std::make_unique<HeldInput>(std::move(opened->input)), opened->name};
}

verra::Result<std::unique_ptr<OscListening>> listen(player::Player& p, uint16_t port,
                                                    const std::string& identity) {
  osc::Helpers helpers;
  helpers.picture_colour = video::hand::asked_picture_colour;
  // Only paths that backdrop reports as Place::Local count as local; any other place is refused.
  helpers.local = [](const std::filesystem::path& path) {
    return video::backdrop::local_path(path) == video::backdrop::Place::Local;
  };
  // The init-capture takes the value of p.velocity, so the lambda does not go through the player
  // object when it is called.
  helpers.velocity = [velocity = p.velocity](uint8_t v) { return velocity->shape_if_all(v); };
  // Render requests arriving over OSC are answered with this sentence, which names the window
  // program by its identity.
  helpers.renders_refused =
      "lowverra-cli play renders no parts; the window program " + identity + " renders them";
  auto in = osc::listen(p, port, identity, std::move(helpers));
  if (!in) return verra::err(in.error());
  // The listener is moved into HeldOsc and returned as the base pointer Devices expects.
  return std::unique_ptr<OscListening>(std::make_unique<HeldOsc>(std::move(*in)));
}

verra::Result<OpenedPort> connect_out(const std::string& wanted) {
  auto opened = midiout::connect(wanted);
  if (!opened) return verra::err(opened.error());
  return OpenedPort{std::move(opened->port), opened->name};
}

}  // namespace

Devices machine_devices() {
  Devices d;
  d.outputs = devices::audio_outputs();
  d.midi_inputs = player::midi_ports;
  d.connect_midi = connect_midi;
  d.listen = listen;
  d.midi_outputs = midiout::ports;
  d.connect_out = connect_out;
  return d;
}

}  // namespace fretverra::cli
