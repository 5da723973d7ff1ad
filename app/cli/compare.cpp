/*
 * Runs the compare subcommand. set_up collects and groups the audio files, adds a MIDI version to
 * each piece with a MIDI file when a matching output port exists, loads the first piece into a
 * Shared-mode player and builds the App around it. run either prints the listing for --list or
 * enters the full-screen terminal and loops in screen_loop until the App sets quit, restoring the
 * terminal before reporting. Each pass draws from the App, stores the drawn hit areas and timeline
 * back into it, performs any pending piece change, then waits up to 50 ms for one key or mouse
 * event.
 */
#include "app/cli/compare.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "app/cli/compare_app.h"
#include "app/cli/send.h"
#include "base/convert.h"
#include "base/text.h"

namespace fretverra::compare {
namespace {

constexpr double DELAY = 0.1;
// The longest wait for input, so the heard position on screen is redrawn at least this often with
// no keys pressed.
constexpr auto POLL = std::chrono::milliseconds(50);

// Every compare failure reports exit status 2 with its text.
Failure fail(std::string text) { return {2, std::move(text)}; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

bool holds(const std::vector<std::string>& names, const std::string& wanted) {
  // Case-insensitive substring match: "synth" matches a port named "USB Synth 1".
  const std::string w = verra::ascii_lower(wanted);
  for (const std::string& n : names)
    if (verra::ascii_lower(n).find(w) != std::string::npos) return true;
  return false;
}

// The screen until "q" or Esc: drawn at least every 50 ms and after every event.
verra::Status screen_loop(App& app, term::Screen& screen) {
  while (!app.quit) {
    const term::Resize size = screen.size();
    Drawn drawn = draw(app, size.columns, app.position());
    // The next click is tested against the hit areas and timeline bar of the frame just drawn.
    app.hits = std::move(drawn.hits);
    app.timeline = drawn.timeline;
    if (auto s = screen.draw(drawn.lines); !s) return s;
    // The change runs after the draw, so the "loading ..." line is on screen while the new piece
    // decodes.
    if (app.pending_piece) app.change_piece();
    auto event = screen.poll(POLL);
    if (!event) return verra::err(event.error());
    if (!*event) continue;
    if (const auto* key = std::get_if<term::Key>(&**event)) app.key(*key);
    else if (const auto* mouse = std::get_if<term::Mouse>(&**event)) app.mouse(*mouse);
  }
  return {};
}

}  // namespace

verra::Result<std::unique_ptr<App>> set_up(const CompareArgs& args, const cli::Devices& devices,
                                           std::FILE* err) {
  using player::OutputMode;
  std::fprintf(err, "loading ...\n");
  std::fflush(err);
  auto files = collect(args.paths);
  if (!files) return verra::err(files.error());
  std::vector<Set> sets = group(*files);
  std::string notice;
  if (!args.no_midi) {
    std::vector<std::optional<std::filesystem::path>> found;
    bool any = false;
    for (const Set& s : sets) {
      found.push_back(find_midi(s));
      any = any || found.back().has_value();
    }
    const std::vector<std::string> ports = devices.midi_outputs ? devices.midi_outputs()
                                                                : std::vector<std::string>{};
    // A set gains the extra MIDI version only when a port matches; it is labelled by its number,
    // so a set of three versions gets "4 MIDI out".
    if (holds(ports, args.midi_out)) {
      for (std::size_t i = 0; i < sets.size(); ++i) {
        if (!found[i]) continue;
        sets[i].versions.push_back(
            Version{std::to_string(sets[i].versions.size() + 1) + " MIDI out", *found[i]});
        sets[i].midi = found[i];
      }
    } else if (any) {
      // Shown only when some piece has a MIDI file, listing the ports there are.
      notice = "no MIDI out: there is no MIDI output port matching '" + args.midi_out + "' (" +
               joined(ports) + ")";
    }
  }
  auto rate = player::output_rate(OutputMode::Shared, 0, devices.outputs);
  if (!rate) return verra::err(rate.error());
  const bool match = !args.no_match;
  auto loaded = load(sets.front(), *rate, match);
  if (!loaded) return verra::err(loaded.error());
  auto started = player::Player::start(std::move(loaded->engine), DELAY, OutputMode::Shared, 0,
                                       devices.outputs);
  if (!started) return verra::err(started.error());

  auto app = std::make_unique<App>();
  app->player = std::move(*started);
  app->stats = app->player->stats;
  app->clock = app->player->clock;
  app->output_name = app->player->output_name;
  // Captures the player owned by app->player by reference; the send's result is ignored.
  app->replace_engine = [&p = *app->player](std::unique_ptr<fretverra_core::stream::Engine> e) {
    (void)p.commands.send(player::Cmd{player::Cmd::Engine{std::move(e)}});
  };
  app->connect_out = devices.connect_out;
  app->sets = std::move(sets);
  app->outlines = std::move(loaded->outlines);
  app->gains_db = std::move(loaded->gains_db);
  app->control = loaded->control;
  app->rate = *rate;
  app->matched = match;
  if (!args.no_midi) app->midi_port = args.midi_out;
  app->status = notice;
  // Runs after control, sets, rate and midi_port are in place, since start_midi reads them.
  app->start_midi();
  if (args.origin) {
    const auto t = midiout::parse_time(*args.origin);
    if (!t) return verra::err("--origin: cannot read '" + *args.origin + "' as a time");
    // A loaded piece is never empty.
    const uint64_t frame =
        std::min(app->control.length - 1, verra::sat_cast<uint64_t>(*t * app->rate));
    // Storing both makes playback start there and later restarts return there.
    app->control.origin->store(frame);
    app->control.jump->store(frame);
  }
  return app;
}

Outcome run(const CompareArgs& args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            int in_fd, int out_fd) {
  if (args.list) {
    // Falls back to 48000 when no output rate can be had, since the listing only needs a rate to
    // resample to.
    const double rate =
        player::output_rate(player::OutputMode::Shared, 0, devices.outputs).value_or(48000.0);
    auto files = collect(args.paths);
    if (!files) return fail(files.error());
    if (auto s = list(group(*files), rate, !args.no_match, out); !s) return fail(s.error());
    return std::nullopt;
  }
  auto app = set_up(args, devices, err);
  if (!app) return fail(app.error());
  auto screen = term::Screen::enter(in_fd, out_fd);
  if (!screen) return fail(screen.error());
  const verra::Status ran = screen_loop(**app, **screen);
  (*screen)->restore();
  if (!ran) return fail(ran.error());
  return std::nullopt;
}

}  // namespace fretverra::compare
