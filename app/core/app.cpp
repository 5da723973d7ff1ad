#include "app/core/app.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "app/core/details.h"
#include "app/core/run_stats.h"
#include "app/core/settings.h"
#include "app/presets.h"
#include "app/product.h"
#include "base/decimal.h"
#include "base/numfmt.h"
#include "base/utf8.h"
#include "engine/stream/engine.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::Params;
using fretverra_core::stream::Engine;
using fretverra_core::stream::layers::LayerMix;
using fretverra_core::stream::layers::LayerSettings;
using player::OutputMode;

constexpr double MOST_DELAY = 2.0;

// A layer mixer at `rate` with the sound's engine in layer 0, every channel, no shift.
verra::Result<std::unique_ptr<Engine>> first_mix(const EngineSpec& spec, const Params& sound,
                                                 double rate) {
  auto engine = spec.build(sound, rate);
  if (!engine) return verra::err(engine.error());
  auto mix = std::make_unique<LayerMix>(rate);
  mix->set(0, std::move(*engine), LayerSettings{});
  return std::unique_ptr<Engine>(std::move(mix));
}

// An unsigned 8-bit decimal with an optional leading "+".
std::optional<unsigned> read_u8(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

}  // namespace

double delay_floor(OutputMode mode) {
  switch (mode) {
    case OutputMode::Exclusive: return 0.015;
    case OutputMode::Host: return 0.0;
    default: return 0.02;
  }
}

namespace {

// The sound: the chosen preset's first layer, or the player's preset of that name, adjusted by
// the command line.
verra::Result<Params> first_sound(const LiveArgs& args) {
  Params sound;
  auto chosen = args.sound.chosen();
  if (!chosen) return verra::err(chosen.error());
  if (*chosen) {
    sound = chosen->value().layers.front().params;
  } else {
    auto p = player_preset(args.sound.preset);
    if (!p) return verra::err(p.error());
    sound = std::move(*p);
  }
  if (auto s = args.sound.adjust(sound); !s) return verra::err(s.error());
  return sound;
}

// What the command line and the settings file choose before the player starts.
struct StartChoices {
  OutputMode mode = OutputMode::Shared;
  double delay = 0.02;
  std::uint8_t sliders = 2;
  SettingsFile settings;  // read once here for the whole start
  std::uint32_t host_rate = 0;
};

// The sliders setting, the output mode and the delay, from the options and the kept choices.
StartChoices start_choices(const LiveArgs& args) {
  StartChoices c;
  // The ring holds twice the delay's frames: a delay past the 2 s that the delay control
  // allows (or not a number) would ask for more memory than there is.
  c.delay = std::isnan(args.delay) ? 0.02 : std::min(args.delay, MOST_DELAY);
  c.host_rate = args.host_rate.value_or(0);
  if (args.host_rate.has_value()) {
    c.mode = OutputMode::Host;
    return c;
  }
  c.settings.path = args.settings ? args.settings : usual_settings_path();
  c.settings.read_at_start();
  const auto& settings_path = c.settings.path;
  std::optional<unsigned> kept_sliders;
  if (auto s = c.settings.get("sliders")) kept_sliders = read_u8(*s);
  if (kept_sliders && *kept_sliders >= 1 && *kept_sliders <= 3) {
    c.sliders = std::uint8_t(*kept_sliders);
  } else {
    std::error_code ec;
    const bool exists = settings_path && std::filesystem::exists(*settings_path, ec);
    c.sliders = settings_path && !exists ? 2 : 3;
  }
  const bool kept_exclusive = c.settings.get("output") == std::optional<std::string>("exclusive");
  if (args.silent) {
    c.mode = OutputMode::Silent;
  } else if (args.exclusive || kept_exclusive) {
    c.mode = OutputMode::Exclusive;
  }
  if (settings_path && std::abs(args.delay - 0.02) < 1e-9) {
    if (auto kept = c.settings.get("delay")) {
      if (auto v = verra::parse_decimal(*kept); v && *v >= 0.0 && *v <= 2.0) c.delay = *v;
    }
  }
  return c;
}

// The first engine and the player, so that the instrument sounds as early as it can; an
// exclusive output that is not there or does not start gives way to the shared one, whose
// failure then reports the exclusive one's. `exclusive_failed` takes the exclusive error.
verra::Result<std::unique_ptr<player::Player>> first_player(
    StartChoices& c, const EngineSpec& spec, const Params& sound, const player::Outputs& outputs,
    std::optional<std::string>& exclusive_failed) {
  auto rate = player::output_rate(c.mode, c.host_rate, outputs);
  if (!rate) {
    if (c.mode != OutputMode::Exclusive) return verra::err(rate.error());
    exclusive_failed = rate.error();
    rate = player::output_rate(OutputMode::Shared, c.host_rate, outputs);
    if (!rate) return verra::err(*exclusive_failed);
    c.mode = OutputMode::Shared;
  }
  auto mix = first_mix(spec, sound, *rate);
  if (!mix) return verra::err(mix.error());
  const double asked = c.settings.path ? std::max(c.delay, delay_floor(c.mode)) : c.delay;
  auto started = player::Player::start(std::move(*mix), asked, c.mode, c.host_rate, outputs);
  if (started) return started;
  if (c.mode != OutputMode::Exclusive) return verra::err(started.error());
  exclusive_failed = started.error();
  auto shared_rate = player::output_rate(OutputMode::Shared, c.host_rate, outputs);
  if (!shared_rate) return verra::err(*exclusive_failed);
  auto again = first_mix(spec, sound, *shared_rate);
  if (!again) return verra::err(again.error());
  const double d = c.settings.path ? std::max(c.delay, 0.02) : c.delay;
  started = player::Player::start(std::move(*again), d, OutputMode::Shared, c.host_rate, outputs);
  if (!started) return verra::err(*exclusive_failed);
  c.mode = OutputMode::Shared;
  return started;
}

// The dynamic range of every later build: the kept one, else 18 dB.
double kept_dynamics(const SettingsFile& settings) {
  double dynamics = 18.0;
  if (auto kept = settings.get("dynamics")) {
    auto v = verra::parse_decimal(*kept);
    if (v && std::isfinite(*v)) dynamics = *v <= 0.0 ? 0.0 : std::clamp(*v, 6.0, 60.0);
  }
  return dynamics;
}

// The statistics switches of the environment: the log file, measuring, the keys off.
void measuring_from_environment(App& a) {
  if (switch_on("FRETVERRA_TEST_NO_KEYS")) player::KEYS_OFF.store(true);
  const char* log = std::getenv("FRETVERRA_STATS_LOG");
  if (log && *log) {
    fretverra_core::stream::MEASURING.store(true);
    a.stats.log = std::filesystem::path(log);
    start_stats_log(*a.stats.log);
  } else if (switch_on("FRETVERRA_MEASURE")) {
    fretverra_core::stream::MEASURING.store(true);
  }
}

// Every slot holds the first sound under the preset's name; slot A is in use.
void fill_slots(App& a, const Params& sound, const std::string& name) {
  a.sound.opened_sound = sound;
  a.sound.current_sound = sound;
  for (std::size_t i = 0; i < a.sound.slots.size(); ++i) {
    a.sound.slots[i].sound = sound;
    a.sound.slots[i].opened = sound;
    a.sound.slots[i].name = name;
    a.sound.slots[i].in_use = i == 0;
  }
}

// The layers of a layered preset fill the slots, with nothing to undo; else the kept preset,
// when the command line chose no sound.
verra::Status open_first_preset(App& a, const LiveArgs& args) {
  auto chosen = args.sound.chosen();
  if (!chosen) return verra::err(chosen.error());
  if (*chosen && (*chosen)->layered) {
    std::vector<LayerPreset> layers = std::move((*chosen)->layers);
    for (LayerPreset& l : layers) {
      if (auto s = args.sound.adjust(l.params); !s) return verra::err(s.error());
    }
    a.load_layers(std::move(layers), a.sound.preset_id);
    a.sound.kept_layout.reset();
  }
  if (args.sound.plain() && a.settings.kept_preset) a.open_kept_preset(*a.settings.kept_preset);
  return {};
}

// The start's notes on the status line: the data folder's fallback, a kept MIDI port that is
// gone, the output mode, the device's longer delay and the settings file's note.
void start_notes(App& a, const std::function<std::vector<std::string>()>& midi_out_ports,
                 const std::optional<std::string>& exclusive_failed) {
  const product::Product& product = product::current();
  if (auto note = fallback_note(a.data_folder)) a.say(*note);
  if (a.settings.path && !a.midi.midi_out_port.empty()) {
    const auto ports = midi_out_ports();
    const bool there = std::any_of(ports.begin(), ports.end(), [&](const std::string& p) {
      return same_ascii_nocase(p, a.midi.midi_out_port);
    });
    if (!there) a.say("The MIDI port “" + a.midi.midi_out_port + "” isn't connected. Choose another.");
  }
  if (exclusive_failed) {
    a.status = "Exclusive mode isn't available (" + *exclusive_failed + "). " +
               std::string(product.name) + " plays through the desktop's sound server.";
  } else if (a.mode == OutputMode::Exclusive) {
    a.status = "Output: " + a.player->output_name + ", for " + std::string(product.name) +
               " alone. No other program sounds on it meanwhile.";
  }
  if (auto note = a.device_note()) a.say(*note);
  a.say_settings_note();
}

}  // namespace

verra::Result<std::unique_ptr<App>> App::create(LiveArgs args, Platform platform) {
  if (!platform.clock) platform.clock = [] { return std::chrono::steady_clock::now(); };
  if (!platform.cpu_seconds) platform.cpu_seconds = process_cpu_seconds;
  if (!platform.midi_out_ports) platform.midi_out_ports = [] { return std::vector<std::string>{}; };

  auto sound = first_sound(args);
  if (!sound) return verra::err(sound.error());
  std::unique_ptr<App> app(new App());
  App& a = *app;
  const bool hosted = args.host_rate.has_value();
  StartChoices choices = start_choices(args);

  // The player on the output that starts, with the first engine.
  EngineSpec spec;
  spec.seed = args.sound.seed;
  spec.quality = quality_level(args.sound.quality);
  spec.dynamics = 0.0;
  std::optional<std::string> exclusive_failed;
  auto started = first_player(choices, spec, *sound, platform.outputs, exclusive_failed);
  if (!started) return verra::err(started.error());
  a.player = std::move(*started);
  a.player->stats->volume.store(0.0f);
  a.volume_db = 0.0f;
  a.mode = choices.mode;
  a.host_rate = choices.host_rate;
  a.settings = std::move(choices.settings);
  const auto& settings_path = a.settings.path;
  a.delay = settings_path ? std::max(choices.delay, delay_floor(a.mode)) : choices.delay;
  spec.dynamics = kept_dynamics(a.settings);
  a.engine_spec = spec;
  a.dynamics = spec.dynamics;

  // The preset's name: the file's stem, or the shown name of --preset.
  std::string name = args.sound.preset_file
                         ? verra::lossy_utf8(args.sound.preset_file->stem().string())
                         : shown_name(args.sound.preset);
  a.sound.preset_id = name;

  // The kept choices, the folders, the clocks and the options of the command line.
  a.midi.kept_midi_out = a.settings.get("midi_out");
  a.midi.kept_midi_in = a.settings.get("midi_in");
  a.settings.kept_preset = a.settings.get("preset");
  a.data_folder = args.home.value_or(std::filesystem::path());
  a.osc_port = hosted ? 0 : args.osc_in;
  const Instant now = platform.clock();
  a.stats.started = now;
  a.midi.next_midi_check = now;
  a.levels.hold_since = now;
  if (!hosted && args.video.make_video) a.video.video_request = args.video;
  a.recordings = args.home ? *args.home / "recordings" : std::filesystem::path("recordings");
  a.midi.midi_out_port = args.midi_out ? *args.midi_out : a.midi.kept_midi_out.value_or("");
  a.stats.last = now;
  a.stats.cpu_at_last = platform.cpu_seconds();
  a.sliders = choices.sliders;
  measuring_from_environment(a);

  fill_slots(a, *sound, name);
  a.platform_ = std::move(platform);
  a.guard_choosers();
  if (auto opened = open_first_preset(a, args); !opened) return verra::err(opened.error());

  // MIDI input comes in here with the ports.

  // The velocity curve kept for no device, when no MIDI input is open.
  if (!a.midi.midi_in_name) a.load_touch("");
  if (settings_path && !a.settings.get("sliders")) {
    a.keep_setting("sliders", std::to_string(unsigned(a.sliders)));
  }
  a.listen_osc();
  // The MIDI file of the command line, opened without playing.
  if (args.file) a.load_file(*args.file, false);
  start_notes(a, a.platform_.midi_out_ports, exclusive_failed);
  a.settings.started();
  return app;
}

App::~App() {
  // The services that feed the player go first, the player last.
  sound.builds.clear();
  rec.rendering.reset();
  if (rec.part_render_thread.joinable()) rec.part_render_thread.join();
  sound.range_watch.reset();
  sound.range_thread_join();
  composer.osc.reset();
  dialog.reset();
  player.reset();
}

void App::say(std::string_view message) {
  if (status.empty()) {
    status = std::string(message);
  } else {
    status += ' ';
    status += message;
  }
}

void App::say_settings_note() {
  if (!settings.note) return;
  // A choice that again isn't saved adds nothing while the line still tells it.
  if (status.find(*settings.note) == std::string::npos) say(*settings.note);
  settings.note.reset();
}

void App::listen_osc() {
  composer.osc.reset();
  composer.osc_retry.reset();
  if (osc_port == 0 || mode == OutputMode::Host) return;
  if (auto r = try_osc(); !r) {
    status = "OSC is off: " + r.error() + ". " + std::string(product::current().name) +
             " takes the port as soon as it is free.";
  }
}

verra::Status App::try_osc() {
  verra::Result<std::unique_ptr<OscService>> opened =
      platform_.osc_listen ? platform_.osc_listen(*player, osc_port, product::current().name)
                           : verra::Result<std::unique_ptr<OscService>>(
                                 verra::err("the OSC service is not part of this build"));
  if (!opened) {
    composer.osc_retry = platform_.clock() + std::chrono::seconds(1);
    return verra::err(opened.error());
  }
  composer.osc = std::move(*opened);
  composer.osc_retry.reset();
  return {};
}

std::optional<std::string> App::device_note() const {
  if (!player || !player->device_period) return std::nullopt;
  const double r = player->rate;
  auto ms = [&](std::uint64_t frames) { return verra::fmt_fixed(double(frames) / r * 1000.0, 0); };
  const std::string name(product::current().name);
  return player->output_name + " takes " + ms(player->device_period->period) +
         " ms of sound at a time, so " + name + " plays " + ms(player->delay_frames) +
         " ms after the keys here instead of " + ms(player->device_period->asked) +
         " (no dropouts).";
}

void App::diag_tick() {
  player::Stats& st = *player->stats;
  std::optional<player::Measurement> taken;
  {
    std::lock_guard<std::mutex> lock(st.measurement_lock);
    taken.swap(st.measurement);
  }
  if (!taken) return;
  StatsInput in;
  in.m = *taken;
  in.slots_in_use = std::size_t(std::count_if(sound.slots.begin(), sound.slots.end(),
                                              [](const Slot& s) { return s.in_use; }));
  const Instant now = platform_.clock();
  const double cpu = platform_.cpu_seconds();
  const auto span = now > stats.last ? now - stats.last : Instant::duration::zero();
  const double elapsed =
      std::max(std::chrono::duration<double>(span).count(), 0.001);
  in.rate = player->rate;
  in.frames_played = st.frames_played.load(std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(st.underrun_lock);
    in.underrun_positions.swap(st.underrun_positions);
    st.underrun_positions.reserve(player::OutputFeed::MAX_UNDERRUN_POSITIONS);
  }
  in.window_fps = double(frames_drawn - stats.frames_at_last) / elapsed;
  in.process_cpu_pct = (cpu - stats.cpu_at_last) / elapsed * 100.0;
  in.product = product::current().name;
  stats.last = now;
  stats.cpu_at_last = cpu;
  stats.frames_at_last = frames_drawn;
  if (stats.log) {
    in.underruns = st.underruns.load(std::memory_order_relaxed);
    in.late_events = st.late_events.load(std::memory_order_relaxed);
    append_stats_row(*stats.log, stats_row(in));
  }
  stats.lines.push_back(stats_line(in));
  while (stats.lines.size() > RECENT_STATS_LINES) stats.lines.pop_front();
}

std::string App::details() const {
  DetailsFacts f;
  f.product = std::string(product::current().name);
  f.system = desktop::windows_version();
  f.mode = mode;
  f.output_name = player->output_name;
  f.rate = player->rate;
  f.delay = delay;
  f.delay_frames = player->delay_frames;
  if (player->device_period) f.device_period = player->device_period->period;
  f.host = host_description;
  f.midi_in = midi.midi_in_name;
  if (composer.osc) f.osc_port = composer.osc->port();
  f.preset_id = sound.preset_id;
  f.unsaved = unsaved();
  f.slots_in_use = int(std::count_if(sound.slots.begin(), sound.slots.end(),
                                     [](const Slot& s) { return s.in_use; }));
  f.dynamics = dynamics > 0.0 ? verra::fmt_msg(dynamics) + " dB" : "the sound's own";
  f.underruns = player->stats->underruns.load(std::memory_order_relaxed);
  f.late_events = player->stats->late_events.load(std::memory_order_relaxed);
  f.reset_mark = reset_mark;
  f.no_keys = switch_on("FRETVERRA_TEST_NO_KEYS");
  f.no_redraw = switch_on("FRETVERRA_TEST_NO_REDRAW");
  f.recent = stats.lines;
  return details_text(f);
}

}  // namespace fretverra::live
