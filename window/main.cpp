// LowVerra, the window program.
#include <memory>
#include <string>
#include <vector>

#include "app/core/composer/osc_start.h"
#include "app/core/startup.h"
#include "app/devices/audio_outputs.h"
#include "app/devices/midi_ports.h"
#include "app/product.h"
#include "base/files.h"
#include "window/chooser.h"
#include "window/shell/shell.h"

int main(int argc, char** argv) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  // A render, take or video stopped by a kill or a hang-up leaves no temporary file beside its
  // output; the signal then ends the program as it always did.
  verra::remove_temporaries_on_ending_signals();
  std::vector<std::string> words(argv, argv + argc);
  auto desktop = std::make_shared<fretverra::window::WindowDesktop>();
  return fretverra::gui_main(
      words,
      [desktop] {
        fretverra::live::Platform platform;
        platform.outputs = fretverra::devices::audio_outputs();
        platform.midi_out_ports = fretverra::midiout::ports;
        platform.midi_in_open = fretverra::player::open_midi_input;
        platform.midi_in_ports = fretverra::player::midi_ports;
        fretverra::window::add_choosers(
            platform, [desktop] { return fretverra::window::x_window(desktop->window); });
        platform.osc_listen = fretverra::live::osc_listen();
        platform.desktop = desktop;
        return platform;
      },
      [desktop](std::unique_ptr<fretverra::live::App> app) {
        return fretverra::window::run(std::move(app), desktop);
      });
}
