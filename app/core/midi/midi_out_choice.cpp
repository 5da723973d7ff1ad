// The MIDI out port's chooser and whether the chosen port is present.
#include <utility>

#include "app/core/app.h"
#include "app/product.h"

namespace fretverra::live {

// With no port lister, the list is empty and the chooser below reports no port.
std::vector<std::string> App::midi_out_names() const {
  return platform_.midi_out_ports ? platform_.midi_out_ports() : std::vector<std::string>{};
}

void App::choose_midi_out() {
  const std::vector<std::string> ports = midi_out_names();
  if (ports.empty()) {
    status = "No MIDI port to send to on this computer. Connect an instrument or install a virtual MIDI "
             "port, then try again.";
    return;
  }
  Dialog::Choose choose;
  // The chooser opens on the row of the kept port: an exact match, else the first containing it,
  // else row 0.
  choose.selected = midi_out_selection(ports, midi.midi_out_port);
  choose.title = "MIDI out\nChoose the port that plays the notes while " +
                 std::string(product::current().name) + " is silent.";
  for (const std::string& p : ports) choose.rows.emplace_back(p, p);
  // The pick's kind routes the answer to the MIDI out choice; each row's label and value are both
  // the port name.
  choose.pick = Pick{Pick::Kind::MidiOut, 0};
  dialog = Dialog{std::move(choose)};
}

}  // namespace fretverra::live
