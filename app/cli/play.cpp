/*
 * Runs the play subcommand. It first checks the options against what this build's devices offer,
 * then builds the engine, starts the player and attaches the MIDI input, OSC listener and file
 * feeder as asked. A loop then prints a status line until the duration is reached or a finished
 * file has gone quiet. Everything running lives in a Live value, so its destructor takes the
 * sources down in order on every return path. QuietEnd keeps the small state that decides when a
 * played-out file has really stopped.
 */
#include "app/cli/play.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/player/file_feeder.h"
#include "app/player/player.h"
#include "app/product.h"
#include "base/convert.h"
#include "base/numfmt.h"
#include "engine/midi_file_reader.h"

namespace fretverra::play {
namespace {

using Clock = std::chrono::steady_clock;
using player::OutputMode;

// A linear sample peak, not dB.
constexpr float QUIET_PEAK = 0.00001f;
// In seconds.
constexpr double LONGEST_DELAY = 60.0;
constexpr auto STATUS_EVERY = std::chrono::seconds(1);

// Every play failure ends with status 2.
Failure fail(std::string text) { return {2, std::move(text)}; }

// What runs while playing, released in the order the sources depend on each other: the file
// feeder (told to stop, then joined), the OSC listener, the MIDI input, the player.
struct Live {
  std::unique_ptr<player::Player> player;
  std::optional<cli::MidiInput> midi;
  std::unique_ptr<cli::OscListening> osc;
  // Shared with the file feeder; the destructor sets it before anything is released.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Handed to the file feeder; the loop starts looking for the quiet end only once it reads true.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::optional<player::FileFeed> feed;

  Live() = default;
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  ~Live() {
    stop->store(true, std::memory_order_release);
    feed.reset();
    osc.reset();
    midi.reset();
    // The player goes last because the feeder, the OSC listener and the MIDI input were all given
    // it.
    player.reset();
  }
};

// "\r{seconds:7.1}s  voices {:3}  engine load {:5.1}% of real time  underruns {}  late
// events {}   ".
std::string status_line(double seconds, uint64_t voices, uint64_t load_tenths, uint64_t underruns,
                        uint64_t late) {
  // With seconds 12.34 and load_tenths 1234 this gives "   12.3s" and " 123.4%"; the trailing
  // spaces cover the tail of a longer line printed before.
  return "\r" + verra::pad_left(verra::fmt_fixed(seconds, 1), 7) + "s  voices " +
         verra::pad_left(std::to_string(voices), 3) + "  engine load " +
         verra::pad_left(verra::fmt_fixed(static_cast<double>(load_tenths) / 10.0, 1), 5) +
         "% of real time  underruns " + std::to_string(underruns) + "  late events " +
         std::to_string(late) + "   ";
}

}  // namespace

bool QuietEnd::check(Instant now, uint64_t voices, float peak) {
  // The negated comparison makes a NaN peak count as not quiet.
  if (voices > 0 || !(peak < QUIET_PEAK)) {
    quiet_ = false;
    return false;
  }
  // The first quiet check only starts the clock, so a single quiet reading never ends play.
  if (!quiet_) {
    quiet_ = true;
    since_ = now;
    return false;
  }
  // Strictly more than two seconds: with checks a second apart and the first quiet one at 10 s,
  // the check near 12 s is not enough, and play ends near 13 s.
  return now - since_ > std::chrono::seconds(2);
}

Outcome run(PlayArgs args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            const SoundSource& sound) {
  // Listing returns before any other option is checked, so --list works even with nothing to play.
  if (args.list) {
    if (!devices.midi_inputs) return fail("MIDI input ports are not available in this build");
    std::fputs("MIDI inputs:\n", out);
    for (const std::string& name : devices.midi_inputs()) std::fprintf(out, "  %s\n", name.c_str());
    return std::nullopt;
  }
  if (!args.file && !args.midi_in && !args.osc_in) {
    return fail("give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT");
  }
  // The ring is sized from the delay: an endless or huge one cannot be allocated.
  if (!std::isfinite(args.delay) || args.delay > LONGEST_DELAY) {
    return fail("--delay " + verra::fmt_msg(args.delay) +
                " is not a render-ahead delay: give seconds up to 60");
  }
  // Silent wins over exclusive when both are given.
  const OutputMode mode = args.silent      ? OutputMode::Silent
                          : args.exclusive ? OutputMode::Exclusive
                                           : OutputMode::Shared;
  if (mode != OutputMode::Silent) {
    const player::DeviceOutput& d =
        mode == OutputMode::Shared ? devices.outputs.shared : devices.outputs.exclusive;
    // The chosen output needs both its rate and its open function; either one missing is refused.
    if (!d.rate || !d.open) {
      return fail("the sound card is not available in this build; play with --silent");
    }
  }
  if (args.midi_in && !devices.connect_midi) {
    return fail("MIDI input is not available in this build");
  }
  if (args.osc_in && !devices.listen)
    return fail("OSC: the listener is not available in this build");

  auto rate = player::output_rate(mode, 0, devices.outputs);
  if (!rate) return fail(rate.error());
  auto params = sound.params(args.sound);
  if (!params) return fail(params.error());
  // The ready time printed below covers building the engine and starting the player, not reading
  // the options.
  const auto began = Clock::now();
  auto engine = sound.engine(args.sound, *params, *rate);
  if (!engine) return fail(engine.error());

  Live live;
  auto started = player::Player::start(std::move(*engine), args.delay, mode, 0, devices.outputs);
  if (!started) return fail(started.error());
  live.player = std::move(*started);
  player::Player& p = *live.player;
  p.stats->volume.store(args.volume);
  const double ready = std::chrono::duration<double>(Clock::now() - began).count();
  std::fprintf(err, "engine ready in %ss; output %s at %s Hz; delay %ss\n",
               verra::fmt_fixed(ready, 1).c_str(), p.output_name.c_str(),
               verra::fmt_msg(p.rate).c_str(), verra::fmt_fixed(args.delay, 2).c_str());

  if (args.midi_in) {
    auto midi = devices.connect_midi(p, *args.midi_in);
    if (!midi) return fail(midi.error());
    std::fprintf(err, "listening on MIDI input '%s'\n", midi->name.c_str());
    live.midi = std::move(*midi);
  }
  if (args.osc_in) {
    auto osc = devices.listen(p, *args.osc_in, std::string(product::current().name));
    if (!osc) return fail("OSC: " + osc.error());
    live.osc = std::move(*osc);
    std::fprintf(err, "listening for OSC on 127.0.0.1:%u\n", unsigned{live.osc->port()});
  }

  uint64_t end_frame = 0;
  if (args.file) {
    auto performance = read_performance(*args.file);
    if (!performance) return fail(performance.error());
    // The file's bytes are read as unsigned for the MIDI parser.
    const auto* data = reinterpret_cast<const uint8_t*>(performance->bytes.data());
    auto parsed = fretverra_core::midi::parse({data, performance->bytes.size()});
    if (!parsed) return fail(parsed.error());
    // The file's bytes are dropped once parsed; only the events are kept.
    performance = Performance{};
    live.feed = player::play_file(p, std::move(parsed->events), live.stop, live.done);
    end_frame = live.feed->end_frame;
  }

  // For example, a duration of 2.5 s at 48000 Hz gives 120000 frames; sat_cast clamps an oversized
  // product, and with no duration the limit is never reached.
  const uint64_t limit =
      args.duration ? verra::sat_cast<uint64_t>(*args.duration * p.rate) : UINT64_MAX;
  QuietEnd quiet;
  uint64_t frames = 0;
  while (true) {
    // A second, or less when the duration ends sooner.
    auto wait = std::chrono::duration_cast<Clock::duration>(STATUS_EVERY);
    if (args.duration) {
      const uint64_t heard = p.clock->heard();
      // The 5 ms margin wakes the loop just after the limit: heard 100000 of 120000 at 48000 Hz
      // gives a wait of about 0.4217 s instead of a second.
      const double left = heard >= limit ? 0.0 : static_cast<double>(limit - heard) / p.rate;
      const auto until = std::chrono::duration<double>(left + 0.005);
      if (until < wait) wait = std::chrono::duration_cast<Clock::duration>(until);
    }
    std::this_thread::sleep_for(wait);

    frames = p.clock->heard();
    player::Stats& s = *p.stats;
    std::fputs(status_line(static_cast<double>(frames) / p.rate, s.voices.load(), s.load.load(),
                           s.underruns.load(), s.late_events.load())
                   .c_str(),
               err);
    if (live.osc) {
      std::fprintf(err, "OSC messages %llu (ignored %llu)   ",
                   static_cast<unsigned long long>(live.osc->acted()),
                   static_cast<unsigned long long>(live.osc->ignored()));
    }
    std::fflush(err);
    // The limit is checked after the status is printed, so the last line shows the final count.
    if (frames >= limit) break;
    // Without a file, only the duration or the process's end stops play.
    if (!args.file) continue;
    if (!live.done->load(std::memory_order_acquire)) continue;
    // The file has been heard out only after its last event's frame plus the render-ahead delay.
    if (frames <= p.delay_frames + end_frame) continue;
    const uint64_t voices = s.voices.load();
    // Both peaks are taken at every check that gets this far, so each covers one interval.
    const float peak = voices > 0 ? 0.0f : std::fmax(s.peak_left.take(), s.peak_right.take());
    if (quiet.check(Clock::now(), voices, peak)) break;
  }
  // The leading newline ends the status line that \r kept rewriting.
  std::fprintf(err, "\ndone: %ss played, underruns %llu, late events %llu\n",
               verra::fmt_fixed(static_cast<double>(frames) / p.rate, 1).c_str(),
               static_cast<unsigned long long>(p.stats->underruns.load()),
               static_cast<unsigned long long>(p.stats->late_events.load()));
  return std::nullopt;
}

}  // namespace fretverra::play
