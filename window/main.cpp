// LowVerra, the window program.
#include <string>
#include <vector>

#include "app/core/osc_start.h"
#include "app/core/startup.h"
#include "app/devices/audio_outputs.h"
#include "app/devices/midi_ports.h"
#include "app/product.h"

int main(int argc, char** argv) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  std::vector<std::string> words(argv, argv + argc);
  return fretverra::gui_main(words, [] {
    fretverra::live::Platform platform;
    platform.outputs = fretverra::devices::audio_outputs();
    platform.midi_out_ports = fretverra::midiout::ports;
    platform.osc_listen = fretverra::live::osc_listen();
    return platform;
  });
}
