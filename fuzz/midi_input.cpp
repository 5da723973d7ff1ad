// Feeds arbitrary messages from a MIDI port to the input callback, once playing the instrument
// and once through to a MIDI thru port, and to an output port's ledger of notes left on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "app/player/midi_input.h"
#include "app/player/midi_ports.h"

namespace {

using namespace fretverra;

// A clock that stands still.
class Still final : public player::Pace {
 public:
  uint64_t heard() const override { return 1000; }
  double rate() const override { return 48000.0; }
  uint64_t now_ns() const override { return 0; }
  void sleep(std::chrono::nanoseconds) override {}
};

// A port that takes what a port would take.
class Checked final : public midiout::Port {
 public:
  bool send_raw(std::span<const uint8_t> bytes) override {
    if (!midiout::sendable(bytes)) return false;
    ledger.sent(bytes);
    return true;
  }
  midiout::NoteLedger ledger;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [events_in, events] = player::make_channel<player::TimedEvent>();
  auto thru = std::make_shared<player::ThruPort>();
  auto take = std::make_shared<keytake::KeyTake>();
  take->start();
  player::InputParts parts{
      events_in, std::make_shared<player::VelocityMap>(), thru, take, std::make_shared<Still>(),
      480};
  const player::MidiCallback heard = player::connect_midi_thru(parts);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      thru->port = std::make_unique<Checked>();
      thru->pass_input = true;
    }
    // Each message: a length byte, then that many bytes.
    std::size_t at = 0;
    while (at < size) {
      const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
      const std::span<const uint8_t> message(data + at + 1, n);
      heard(0.0, message);
      at += 1 + n;
      std::size_t count = 0;
      while (auto e = events.try_receive()) {
        if (e->time != 1480 || e->channel != (message[0] & 0x0F)) __builtin_trap();
        ++count;
      }
      if (count > 91 || (pass == 1 && count != 0)) __builtin_trap();
    }
  }
  auto* port = static_cast<Checked*>(thru->port.get());
  if (port->ledger.reset().size() < 32) __builtin_trap();
  return 0;
}
