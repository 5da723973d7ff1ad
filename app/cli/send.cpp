/*
 * Runs the send subcommand: it lists the output ports, or it parses `--from`, loads the song and
 * opens the port, then hands the song, port and a clock-based position to the start function. It
 * then polls the raw terminal until the position passes the song's end or a key other than a
 * release arrives. Position is steady-clock time since the start instant, plus the start time,
 * minus `LEAD`, so the sending thread and the key loop read one shared timeline. The terminal mode
 * is put back before the sending is released, and the sending is released before `run` returns.
 * `start_following` wraps a `Sender` in `Following`, so releasing the returned `Sending` releases
 * the sender.
 */
#include "app/cli/send.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "app/cli/terminal.h"
#include "app/player/pace.h"
#include "base/decimal.h"
#include "base/numfmt.h"
#include "base/text.h"

namespace fretverra::midiout {
namespace {

using Clock = std::chrono::steady_clock;

// With `--from 10` the position is 9.8 at the start instant and reaches 10 after 0.2 s of wall
// time.
constexpr double LEAD = 0.2;       // the position runs this far behind the start instant
constexpr double END_AFTER = 0.5;  // the song ends this long after its last message
constexpr auto KEY_WAIT = std::chrono::milliseconds(50);

// Every failure raised in this file carries status 2.
Failure fail(std::string text) { return {2, std::move(text)}; }

// Surrounding ASCII whitespace is trimmed first, so " 12.5 " reads as 12.5; whatever
// `parse_decimal` rejects gives none.
std::optional<double> number(std::string_view text) {
  return verra::parse_decimal(verra::trim_ascii(text));
}

// The follower's thread over the port; releasing it stops the thread, which silences the port.
class Following final : public Sending {
 public:
  explicit Following(Sender sender) : sender_(std::move(sender)) {}

 private:
  // The only member: a `Following` and its sender live and die together.
  Sender sender_;
};

}  // namespace

// "1:30.5" splits at its colon into 1 and 30.5 and gives 90.5; a text with no colon is read whole
// as seconds.
std::optional<double> parse_time(std::string_view text) {
  std::optional<double> t;
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const auto minutes = number(text.substr(0, colon));
    const auto seconds = number(text.substr(colon + 1));
    if (minutes && seconds) t = *minutes * 60.0 + *seconds;
  } else {
    t = number(text);
  }
  // This rejects an unreadable side, and also a finite minutes value whose product with 60
  // overflows to infinity.
  if (!t || !std::isfinite(*t)) return std::nullopt;
  return t;
}

// Each follow step reports true in its first field, together with the position read at that
// moment.
std::unique_ptr<Sending> start_following(Song song, std::unique_ptr<Port> port, Position position) {
  // The sender reads only the monotonic clock of its pace, never the output's heard frame.
  auto pace = player::output_pace(std::make_shared<player::OutputClock>(48000.0, false));
  auto follow = [position = std::move(position)] { return Follow{true, position()}; };
  return std::make_unique<Following>(
      Sender::start(std::move(song), std::move(port), std::move(follow), std::move(pace)));
}

Outcome run(const SendArgs& args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            int terminal_fd, const StartSending& start) {
  // Listing needs no input file or time; it prints one port name per line and succeeds.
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
  // A last message at 12.0 s gives an end of 12.5, which is where the key loop stops on its own.
  const double song_end = last + END_AFTER;
  // The port is opened only after the time and the song have been read, so a bad `--from` or file
  // fails without taking a port.
  if (!devices.connect_out) return fail("MIDI output ports are not available in this build");
  auto opened = devices.connect_out(args.port);
  if (!opened) return fail(opened.error());

  std::fprintf(err, "sending %s to %s from %s s (%s s long); any key stops\n",
               args.input.string().c_str(), opened->name.c_str(),
               verra::fmt_fixed(*from, 1).c_str(), verra::fmt_msg(last).c_str());
  std::fflush(err);
  // The start instant is taken after the flush. With `--from 30`, one second later the position is
  // 1 + 30 − 0.2 = 30.8.
  const auto began = Clock::now();
  const double start_at = *from;
  const auto position = [began, start_at] {
    return std::chrono::duration<double>(Clock::now() - began).count() + start_at - LEAD;
  };
  std::unique_ptr<Sending> sending = start(std::move(*song), std::move(opened->port), position);

  auto raw = term::RawMode::enter(terminal_fd);
  // On failure the sending is released before returning, which stops its thread and silences the
  // port.
  if (!raw) {
    sending.reset();
    return fail(raw.error());
  }
  // Each turn waits at most about 50 ms, so the end is noticed within roughly that time.
  while (song_end > position()) {
    auto event = (*raw)->poll(KEY_WAIT);
    if (!event) {
      std::this_thread::sleep_for(KEY_WAIT);  // a failed read is ignored, not spun on
      continue;
    }
    // An empty event means the poll timed out with nothing read.
    if (!*event) continue;
    const auto* key = std::get_if<term::Key>(&**event);
    // Only a key that is not a release ends the loop early; mouse and resize events are ignored.
    if (key && key->kind != term::KeyKind::Release) break;
  }
  (void)(*raw)->restore();
  raw->reset();
  sending.reset();
  return std::nullopt;
}

}  // namespace fretverra::midiout
