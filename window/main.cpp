// LowVerra, the window program.
#include <string>
#include <vector>

#include "app/core/startup.h"
#include "app/product.h"

int main(int argc, char** argv) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  std::vector<std::string> words(argv, argv + argc);
  // The device outputs, MIDI ports and the OSC service are filled in here as they join the
  // build; without them the program plays with --silent only.
  return fretverra::gui_main(words, [] { return fretverra::live::Platform{}; });
}
