#include "app/cli/send.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "app/cli/terminal.h"
#include "base/decimal.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "base/threads.h"

namespace fretverra::midiout {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double LEAD = 0.2;       // the position runs this far behind the start instant
constexpr double END_AFTER = 0.5;  // the song ends this long after its last message
constexpr auto STEP = std::chrono::milliseconds(1);
constexpr auto KEY_WAIT = std::chrono::milliseconds(50);

Failure fail(std::string text) { return {2, std::move(text)}; }

std::optional<double> number(std::string_view text) {
  return verra::parse_decimal(verra::trim_ascii(text));
}

// What a port has been sent that a stop must undo.
class Sent {
 public:
  void note(const Message& m) {
    const uint8_t kind = m[0] & 0xF0;
    const uint8_t ch = m[0] & 0x0F;
    if (kind == 0x90 && m[2] > 0) sounding_.insert({ch, m[1]});
    if (kind == 0x80 || (kind == 0x90 && m[2] == 0)) sounding_.erase({ch, m[1]});
    if (kind == 0xB0) controllers_.insert({m[0], m[1]});
  }
  void silence(Port& port) {
    for (const auto& [ch, key] : sounding_) {
      port.send(Message{static_cast<uint8_t>(0x80 | ch), key, 0});
    }
    for (const auto& [status, controller] : controllers_) {
      port.send(Message{status, controller, 0});
    }
    sounding_.clear();
    controllers_.clear();
  }

 private:
  std::set<std::pair<uint8_t, uint8_t>> sounding_;
  std::set<std::pair<uint8_t, uint8_t>> controllers_;
};

class Stepping final : public Sending {
 public:
  Stepping(Song song, std::unique_ptr<Port> port, Position position) {
    thread_ = std::thread([this, song = std::move(song), port = std::move(port),
                           position = std::move(position)]() mutable {
      run(song, *port, position);
      port.reset();
    });
  }
  ~Stepping() override {
    stop_.store(true, std::memory_order_release);
    thread_.join();
  }
  Stepping(const Stepping&) = delete;
  Stepping& operator=(const Stepping&) = delete;

 private:
  void run(const Song& song, Port& port, const Position& position) {
    verra::name_thread("midi out");
    verra::raise_thread_priority();
    const auto& m = song.messages;
    Sent sent;
    const auto send = [&](const Message& message) {
      (void)port.send_raw(message);  // a port's failure does not stop the song
      sent.note(message);
    };
    std::optional<std::size_t> next;
    auto wake = Clock::now();
    while (!stop_.load(std::memory_order_acquire)) {
      const double at = position();
      if (!next) {
        // The pedals as they stand at the position, then the song from there.
        std::map<std::pair<uint8_t, uint8_t>, uint8_t> pedals;
        std::size_t i = 0;
        for (; i < m.size() && m[i].time < at; ++i) {
          const Message& x = m[i].message;
          if ((x[0] & 0xF0) == 0xB0 && (x[1] == 64 || x[1] == 66 || x[1] == 67)) {
            pedals[{x[0], x[1]}] = x[2];
          }
        }
        for (const auto& [key, value] : pedals) send(Message{key.first, key.second, value});
        next = i;
      }
      for (; *next < m.size() && m[*next].time <= at; ++*next) send(m[*next].message);
      wake += STEP;
      std::this_thread::sleep_until(wake);
      if (Clock::now() - wake > STEP * 10) wake = Clock::now();  // after a stall, no rush
    }
    sent.silence(port);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::optional<double> parse_time(std::string_view text) {
  std::optional<double> t;
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const auto minutes = number(text.substr(0, colon));
    const auto seconds = number(text.substr(colon + 1));
    if (minutes && seconds) t = *minutes * 60.0 + *seconds;
  } else {
    t = number(text);
  }
  if (!t || !std::isfinite(*t)) return std::nullopt;
  return t;
}

std::unique_ptr<Sending> start_stepping(Song song, std::unique_ptr<Port> port, Position position) {
  return std::make_unique<Stepping>(std::move(song), std::move(port), std::move(position));
}

Outcome run(const SendArgs& args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            int terminal_fd, const StartSending& start) {
  if (args.list) {
    if (!devices.midi_outputs) return fail("MIDI output ports are not available in this build");
    for (const std::string& name : devices.midi_outputs()) std::fprintf(out, "%s\n", name.c_str());
    return std::nullopt;
  }
  const auto from = parse_time(args.from);
  if (!from) return fail("--from: cannot read '" + args.from + "' as a time");
  auto song = Song::load(args.input);
  if (!song) return fail(song.error());
  const double last = song->last_time();
  const double song_end = last + END_AFTER;
  if (!devices.connect_out) return fail("MIDI output ports are not available in this build");
  auto opened = devices.connect_out(args.port);
  if (!opened) return fail(opened.error());

  std::fprintf(err, "sending %s to %s from %s s (%s s long); any key stops\n",
               args.input.string().c_str(), opened->name.c_str(),
               verra::fmt_fixed(*from, 1).c_str(), verra::fmt_msg(last).c_str());
  std::fflush(err);
  const auto began = Clock::now();
  const double start_at = *from;
  const auto position = [began, start_at] {
    return std::chrono::duration<double>(Clock::now() - began).count() + start_at - LEAD;
  };
  std::unique_ptr<Sending> sending = start(std::move(*song), std::move(opened->port), position);

  auto raw = term::RawMode::enter(terminal_fd);
  if (!raw) {
    sending.reset();
    return fail(raw.error());
  }
  while (song_end > position()) {
    auto event = (*raw)->poll(KEY_WAIT);
    if (!event) {
      std::this_thread::sleep_for(KEY_WAIT);  // a failed read is ignored, not spun on
      continue;
    }
    if (!*event) continue;
    const auto* key = std::get_if<term::Key>(&**event);
    if (key && key->kind != term::KeyKind::Release) break;
  }
  (void)(*raw)->restore();
  raw->reset();
  sending.reset();
  return std::nullopt;
}

}  // namespace fretverra::midiout
