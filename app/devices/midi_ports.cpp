#include "app/devices/midi_ports.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

#include "app/product.h"

namespace fretverra::devices {

namespace {

RtMidi::Api api_of(MidiSystem system) {
  return system == MidiSystem::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

std::string client_name() { return std::string(product::current().name); }

const char* system_words(MidiSystem system) {
  return system == MidiSystem::Alsa ? "ALSA MIDI" : "JACK MIDI";
}

// What the library reported through its error callback, which it calls on the thread of the
// call that failed (or, for an input, on its own thread).
struct Reported {
  std::mutex lock;
  bool any = false;
  bool warning_only = true;
  std::string text;

  static void on_error(RtMidiError::Type type, const std::string& text, void* user) {
    auto* r = static_cast<Reported*>(user);
    std::lock_guard<std::mutex> g(r->lock);
    r->any = true;
    r->warning_only =
        r->warning_only && (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING);
    r->text = text;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    any = false;
    warning_only = true;
    text.clear();
  }
  // Whether anything was reported, with the last text.
  std::pair<bool, std::string> seen() {
    std::lock_guard<std::mutex> g(lock);
    return {any, text};
  }
};

// Why a port could not be opened, in the words the user sees.
std::string open_failure(MidiSystem system, const char* direction,
                         const std::string& library_text) {
  std::string reason =
      std::string("could not create ") + system_words(system) + " " + direction + " port";
  if (library_text.find("busy") != std::string::npos ||
      library_text.find("Busy") != std::string::npos) {
    reason += " (EBUSY)";
  }
  return reason;
}

template <typename Rt>
std::vector<std::string> names_of(Rt& rt) {
  std::vector<std::string> names;
  const unsigned count = rt.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = rt.getPortName(i);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// The port of `rt` named `name` now; none when it has gone.
template <typename Rt>
std::optional<unsigned> index_of(Rt& rt, const std::string& name) {
  const unsigned count = rt.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    if (rt.getPortName(i) == name) return i;
  }
  return std::nullopt;
}

template <typename Rt, typename... Extra>
std::unique_ptr<Rt> make_client(MidiSystem system, Extra... extra) {
  try {
    return std::make_unique<Rt>(api_of(system), client_name(), extra...);
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

class RtOutPort final : public midiout::Port {
 public:
  RtOutPort(std::unique_ptr<RtMidiOut> out, MidiSystem system)
      : out_(std::move(out)), system_(system) {
    out_->setErrorCallback(&Reported::on_error, &reported_);
  }
  ~RtOutPort() override {
    for (const midiout::Message& m : ledger_.reset()) attempt(m);
    // JACK hands queued messages to the server only in its process cycles (as much as a
    // cycle's buffer holds), and closing the port drops what is still queued: the reset
    // would be lost with it. Give the server some cycles first.
    if (system_ == MidiSystem::Jack) std::this_thread::sleep_for(JACK_SETTLE);
    try {
      out_->closePort();
    } catch (const RtMidiError&) {
    }
  }

  bool send_raw(std::span<const uint8_t> bytes) override {
    if (!midiout::sendable(bytes)) return false;
    const bool sent =
        midiout::send_retrying([&] { return attempt(bytes); },
                               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    if (sent) ledger_.sent(bytes);
    return sent;
  }

 private:
  midiout::Attempt attempt(std::span<const uint8_t> bytes) {
    reported_.clear();
    try {
      out_->sendMessage(bytes.data(), bytes.size());
    } catch (const RtMidiError&) {
      return midiout::Attempt::Failed;
    }
    std::lock_guard<std::mutex> g(reported_.lock);
    if (!reported_.any) return midiout::Attempt::Sent;
    // The library warns when the device did not take the message now; anything worse fails.
    return reported_.warning_only ? midiout::Attempt::Full : midiout::Attempt::Failed;
  }

  // Cycles of up to 2048 frames at 44.1 kHz, a few of them, with room for a late server.
  static constexpr std::chrono::milliseconds JACK_SETTLE{200};

  Reported reported_;
  std::unique_ptr<RtMidiOut> out_;
  MidiSystem system_;
  midiout::NoteLedger ledger_;
};

class RtInput final : public player::MidiInput {
 public:
  explicit RtInput(player::MidiCallback callback) : callback_(std::move(callback)) {}
  ~RtInput() override {
    // The library's thread stops with its client, before the callback goes.
    in_.reset();
  }

  static void heard(double stamp, std::vector<unsigned char>* message, void* user) {
    if (!message) return;
    static_cast<RtInput*>(user)->callback_(
        stamp, std::span<const uint8_t>(message->data(), message->size()));
  }

  player::MidiCallback callback_;
  Reported reported_;
  std::unique_ptr<RtMidiIn> in_;
};

}  // namespace

MidiSystem midi_system() {
  return access("/dev/snd/seq", R_OK | W_OK) == 0 ? MidiSystem::Alsa : MidiSystem::Jack;
}

namespace {

template <typename Rt>
std::vector<std::string> port_names(MidiSystem system) {
  Reported quiet;  // outlives the client, which may report while it closes
  auto client = make_client<Rt>(system);
  if (!client) return {};
  client->setErrorCallback(&Reported::on_error, &quiet);
  return names_of(*client);
}

}  // namespace

std::vector<std::string> output_ports(MidiSystem system) { return port_names<RtMidiOut>(system); }

std::vector<std::string> input_ports(MidiSystem system) { return port_names<RtMidiIn>(system); }

verra::Result<midiout::Connected> connect_output(std::string_view wanted, MidiSystem system) {
  const std::vector<std::string> names = output_ports(system);
  const std::optional<std::size_t> chosen = midiout::choose_port(names, wanted);
  if (!chosen) return verra::err(midiout::no_output_text(wanted, names));
  const std::string& name = names[*chosen];
  const auto cannot = [&](const std::string& reason) {
    return verra::err("cannot open MIDI output '" + name + "': " + reason);
  };
  Reported reported;  // outlives the client, which may report while it closes
  auto out = make_client<RtMidiOut>(system);
  if (!out) return cannot(open_failure(system, "output", ""));
  out->setErrorCallback(&Reported::on_error, &reported);
  const std::optional<unsigned> index = index_of(*out, name);
  if (!index) return cannot("invalid port");
  reported.clear();
  out->openPort(*index, "out");
  const auto [failed, text] = reported.seen();
  if (failed || !out->isPortOpen()) return cannot(open_failure(system, "output", text));
  return midiout::Connected{std::make_unique<RtOutPort>(std::move(out), system), name};
}

verra::Result<player::ListeningInput> open_input(std::string_view wanted,
                                                 player::MidiCallback callback, MidiSystem system) {
  const std::vector<std::string> names = input_ports(system);
  const std::optional<std::size_t> chosen = player::choose_input(names, wanted);
  if (!chosen) return verra::err(player::no_input_text(wanted));
  const std::string& name = names[*chosen];
  const auto cannot = [&](const std::string& reason) {
    return verra::err("cannot open MIDI input '" + name + "': " + reason);
  };
  auto input = std::make_unique<RtInput>(std::move(callback));
  input->in_ = make_client<RtMidiIn>(system, 1024u);
  if (!input->in_) return cannot(open_failure(system, "input", ""));
  RtMidiIn& in = *input->in_;
  in.setErrorCallback(&Reported::on_error, &input->reported_);
  const std::optional<unsigned> index = index_of(in, name);
  if (!index) return cannot("invalid port");
  // System exclusive messages come through; clock and active sensing do not.
  in.ignoreTypes(false, true, true);
  in.setCallback(&RtInput::heard, input.get());
  input->reported_.clear();
  in.openPort(*index, "in");
  const auto [failed, text] = input->reported_.seen();
  if (failed || !in.isPortOpen()) return cannot(open_failure(system, "input", text));
  return player::ListeningInput{std::move(input), name};
}

}  // namespace fretverra::devices

namespace fretverra::midiout {

std::vector<std::string> ports() { return devices::output_ports(devices::midi_system()); }

verra::Result<Connected> connect(std::string_view wanted) {
  return devices::connect_output(wanted, devices::midi_system());
}

}  // namespace fretverra::midiout

namespace fretverra::player {

std::vector<std::string> midi_ports() { return devices::input_ports(devices::midi_system()); }

verra::Result<ListeningInput> open_midi_input(std::string_view wanted, MidiCallback callback) {
  return devices::open_input(wanted, std::move(callback), devices::midi_system());
}

}  // namespace fretverra::player
