// LowVerra, the window program.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/osc_start.h"
#include "app/core/startup.h"
#include "app/devices/audio_outputs.h"
#include "app/devices/midi_ports.h"
#include "app/product.h"
#include "window/chooser.h"
#include "window/shell/shell.h"

int main(int argc, char** argv) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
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
        auto owner = [desktop] { return fretverra::window::x_window(desktop->window); };
        auto browser = std::make_shared<fretverra::window::Chooser>(owner, [] {
          return fretverra::desktop::known_folder(fretverra::desktop::Known::Documents);
        });
        platform.browse_midi = [browser](const std::optional<std::string>& folder,
                                         const std::optional<std::filesystem::path>& file) {
          return browser->open(folder, file);
        };
        auto pictures = std::make_shared<fretverra::window::Chooser>(owner, nullptr);
        platform.browse_picture = [pictures](const std::optional<std::filesystem::path>& folder) {
          return pictures->open_picture(folder);
        };
        auto colours = std::make_shared<fretverra::window::Chooser>(owner, nullptr);
        platform.browse_colour = [colours](fretverra::browse::Rgb start) {
          return colours->open_colour(start);
        };
        platform.osc_listen = fretverra::live::osc_listen();
        platform.desktop = desktop;
        return platform;
      },
      [desktop](std::unique_ptr<fretverra::live::App> app) {
        return fretverra::window::run(std::move(app), desktop);
      });
}
