// The application object of the window program (and of the plug-in): the player and its
// sound, the slots, the OSC service, the settings, the status line and the run statistics.
// Built once by App::create; the window's thread calls tick() once a frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/audio/take_files.h"
#include "app/core/action.h"
#include "app/core/desktop.h"
#include "app/core/dialog.h"
#include "app/core/file_play.h"
#include "app/core/instant.h"
#include "app/core/midi/keyboard_play.h"
#include "app/core/live_args.h"
#include "app/core/midi/midi_routing.h"
#include "app/core/platform.h"
#include "app/core/recordings.h"
#include "app/core/renders.h"
#include "app/core/sound/sound_state.h"
#include "app/core/video_jobs.h"
#include "app/engine_spec.h"
#include "app/player/midi_input.h"
#include "app/player/midi_out.h"
#include "app/player/midi_ports.h"
#include "app/player/player.h"
#include "app/player/thru_port.h"
#include "app/remote/requests.h"
#include "app/touch.h"
#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/layers/layer_settings.h"

namespace fretverra::live {

class App {
 public:
  // Builds the application from the options; the failing step's text for the user.
  static verra::Result<std::unique_ptr<App>> create(LiveArgs args, Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The per-frame update.
  void tick();
  // Adds a sentence to the status line.
  void say(std::string_view message);
  // Stores a choice in the settings file, when there is one. What the file's keeping has to
  // say waits in `settings_note` for the end of the frame's work.
  void keep_setting(std::string_view key, std::string_view value);
  // Adds the waiting settings note to the status line.
  void say_settings_note();
  // Stops the OSC service and starts it again on the OSC port.
  void listen_osc();
  // Opens the OSC service on the OSC port; on failure retries a second later.
  verra::Status try_osc();
  // The note on a delay the output device made longer, or none.
  std::optional<std::string> device_note() const;
  // Takes a waiting measurement of the sound thread into the statistics line and the log.
  void diag_tick();
  // The details text.
  std::string details() const;

  // Counted by the window once per drawn frame.
  std::uint64_t frames_drawn = 0;
  // Set to end the program: the window closes at the end of the frame.
  bool exit = false;

  // -- the parts ----------------------------------------------------------------------------
  MidiRouting midi;
  KeyboardPlay keyboard;
  Recordings rec;
  FilePlayback files;
  VideoJobs video;

  // -- state --------------------------------------------------------------------------------
  std::filesystem::path data_folder;
  std::string preset_id;
  fretverra_core::params::Params opened_sound;
  fretverra_core::params::Params current_sound;
  std::unique_ptr<player::Player> player;
  std::string touch_device;
  std::unique_ptr<OscService> osc;
  std::filesystem::path recordings;
  std::string status;
  std::optional<Dialog> dialog;
  std::deque<std::string> stats_lines;
  std::optional<std::filesystem::path> stats_log;
  std::array<Slot, 4> slots;
  std::optional<std::filesystem::path> settings_path;
  std::optional<std::string> settings_note;

  player::OutputMode mode = player::OutputMode::Shared;
  std::uint32_t host_rate = 0;
  double delay = 0.02;
  EngineSpec engine_spec;
  double dynamics = 18.0;
  float volume_db = 0.0f;
  std::uint16_t osc_port = 0;
  std::uint8_t sliders = 2;
  bool fine = false;  // fine mode: the wheel and the arrows move one fine step
  touch::Touch touch;
  std::size_t edited = 0;
  std::size_t selected_knob = 0;
  std::optional<std::string> host_description;
  std::uint64_t reset_mark = 0;

  Instant started;
  Instant last_stats;
  double cpu_at_last_stats = 0.0;
  std::uint64_t frames_at_last_stats = 0;
  std::optional<Instant> osc_retry;

  std::array<float, 2> meters{0.0f, 0.0f};
  std::array<float, 2> peak_hold{0.0f, 0.0f};
  Instant hold_since;

  // Kept choices of the settings file, read at start.
  std::optional<std::string> kept_preset;

  // -- sound state: slots, layers, builds, presets, knobs, undo, Compare, touch ------------
  // (current_sound, opened_sound, preset_id and `undo` are the edited slot's working copy.)
  std::vector<fretverra_core::params::Params> undo;
  std::size_t room = 0;
  std::array<bool, 4> prev_on{true, false, false, false};
  std::vector<PendingBuild> builds;
  std::array<bool, 5> build_again{};
  std::optional<Instant> rebuild_at;
  bool preset_layout = false;
  bool keep_status = false;
  std::optional<Layout> kept_layout;
  std::optional<Compare> compare;
  std::optional<std::pair<std::string, std::string>> opened_preset;  // (id, shown name)
  verra::Bars curve_opened{};
  double value_opened = 0.0;
  std::optional<std::pair<fretverra_core::params::Params, double>> range_record;
  std::optional<player::Receiver<std::pair<fretverra_core::params::Params, double>>> range_watch;
  std::optional<std::tuple<fretverra_core::params::Params, std::string, std::string>> selections_cache;

  // Slots and builds.
  void start_build_slot(std::size_t slot);
  void collect_builds();
  void load_layers(std::vector<LayerPreset> layers, const std::string& label);
  void vacate(std::size_t slot);
  void copy_to_slot(std::size_t slot);
  bool switch_slot(std::size_t slot);
  void switch_keys(std::size_t slot);
  HeardLayers heard_layers() const;
  void restore_layout(Layout layout);
  // Builds every slot that is on, A to D, then the compared preset.
  void build_all_on();
  bool heard(std::size_t position) const;
  // Bit i set when slot i (A..D) is heard.
  std::uint8_t heard_mask() const;
  // MIDI out: switches MIDI out mode; opens the chosen port again and puts it back in every
  // use (its full name, or an error text); sends the composer's notes to the port or the engine.
  void set_midi_out(bool on);
  verra::Result<std::string> reopen_midi_out();
  void route_osc(bool on);
  // Videos from the application: the Make video action, one press in the make-video box.
  void make_video();
  void video_box(std::uint8_t press);
  // Per-frame duties of videos and the composer, in the order the frame runs them: the command
  // line's video request (once), the composer's video requests, (the running video job,) then
  // the composer's part render, channel, room and preset requests.
  void command_line_video_tick();
  void composer_video_tick();
  void composer_requests_tick();
  // Starts a video from a request (the Make video action's, the command line's, the
  // composer's) or refuses it; builds the job of a box from the sound heard (false: nothing is
  // heard); answers the composer's preset list and choice.
  void open_video(video::hand::Request request);
  bool start_video(const video::hand::VideoBox& box);
  void preset_answer(const osc::PresetAsk& ask);
  // Sets the layers' MIDI channels as the composer listed them (a checked list of 1 to 4).
  void set_channels(const std::vector<std::int64_t>& list, const osc::PeerAddress& asker);
  // Carries out one action of the musician at once (the window's thread).
  void run_action(Action action);
  // Layers.
  void toggle_layer(std::size_t slot);
  void layer_edit(LayerEdit edit);
  void solo_or_mute(std::size_t slot, bool solo);
  void use_room(std::size_t slot);
  void sync_layers();
  void push_mix(std::size_t slot);
  void push_audible();
  void push_room();
  // Presets.
  void open_preset(const std::string& id);
  void open_kept_preset(const std::string& kept);
  verra::Result<PresetById> preset_by_id(const std::string& id) const;
  std::vector<std::pair<std::string, std::string>> preset_order() const;
  std::optional<std::string> preset_step(const std::vector<std::pair<std::string, std::string>>& order,
                                         bool forward) const;
  void step_preset(bool forward);
  std::vector<std::pair<std::string, std::string>> preset_items(
      const std::filesystem::path& folder) const;
  void preset_by_letter(char32_t letter);
  std::pair<nlohmann::json, std::vector<std::size_t>> preset_json() const;
  // The layer object of a preset file for a slot (its sound, slot letter, level, delay, octave
  // and channels).
  nlohmann::json layer_json(std::size_t slot) const;
  verra::Status save_preset(const std::string& name);
  void delete_preset();
  void delete_preset_file(const std::filesystem::path& path, const std::string& name);
  // Knobs and curves.
  std::vector<std::string_view> visible(std::uint8_t setting) const;
  std::optional<std::string_view> selected() const;
  void set_knob_to(std::string_view key, double value, bool fine);
  void nudge(double steps);
  void adjust(double share);
  void set_sliders(std::uint8_t setting);
  std::pair<std::string, std::string> selections();
  std::optional<std::string> reverb_type() const;
  void roll(const std::array<double, fretverra_core::params::PARAM_COUNT>& base, double amount,
            double limit);
  verra::Bars curve_values(std::string_view key) const;
  void put_curve_values(std::string_view key, const verra::Bars& bars);
  void set_curve_bar(std::string_view key, std::size_t bar, double offset);
  void open_curve(std::string_view key);
  void cancel_curve();
  // Undo, changes, Compare.
  void push_undo();
  bool changed() const;
  bool slot_changed(std::size_t slot) const;
  bool unsaved() const;
  void start_compare(const std::string& id);
  void compare_set(std::string_view key, double amount);
  void compare_hear(bool theirs);
  void end_compare();
  // Touch and dynamic range.
  void load_touch(const std::string& device);
  void set_touch(const touch::Touch& t);
  std::optional<double> own_range() const;
  std::string dynamics_said() const;
  void step_dynamics(bool up);
  void watch_own_range();
  void range_tick();
  // Key help and the quit question.
  std::vector<HelpRow> help_rows() const;
  void ask_quit();
  // Sends one edit to the sound thread's layer mixer.
  void send_layers(player::LayersEdit edit);
  Instant now() const { return platform_.clock(); }
  // The desktop services (clipboard, opening files); none where the program gave none.
  desktop::Desktop* desktop_services() const { return platform_.desktop.get(); }
  // The status line's sentence when no "file" or "color" chooser can open for want of its
  // program, naming the one to install; none when one can open.
  std::optional<std::string> no_chooser(std::string_view what) const;
  // The picture chooser of the make-video box (empty: none here).
  const auto& picture_chooser() const { return platform_.browse_picture; }
  // The colour dialog of the make-video box (empty: none here).
  const auto& colour_chooser() const { return platform_.browse_colour; }
  // The stored preset file of that name, letter case aside; none when there is none.
  std::optional<std::filesystem::path> existing_preset_file(const std::string& stem) const;
  // Helpers of the slot table: the edited slot's working copy packed and unpacked, a slot's
  // record taken and put back, the sound a slot plays, the layered mask, the whole layout.
  SlotRecord pack();
  void unpack(SlotRecord record);
  SlotRecord take_slot(std::size_t slot);
  void put_slot(std::size_t slot, SlotRecord record);
  const fretverra_core::params::Params& sound_of(std::size_t slot) const;
  std::uint8_t layered_mask() const;
  Layout snapshot() const;
  // For tests: the step of saving a preset that fails.
  enum class SaveStep { None, Open, Write, Commit };
  SaveStep save_fault = SaveStep::None;
  static constexpr std::size_t MOST_UNDO = 50;
  // What the curve dialog's undo point pushed out, put back when the box is cancelled.
  std::optional<fretverra_core::params::Params> undo_dropped;
  std::optional<Layout> layout_dropped;
  std::thread range_thread;
  void range_thread_join();

  // -- recordings: takes, renders, part renders (takes.cpp, renders.cpp, part_renders.cpp) --
  // The Record action: arms the recorder, disarms it, or ends the take.
  void record();
  // Takes in the recorder's reports; with `final`, a take still being collected is written.
  void collect_takes(bool final);
  // Writes the collected take less `cut` frames: on a writer thread, or at once when `final`.
  void finish_take(std::uint64_t cut, bool final);
  // Render to audio of the open MIDI file; a second press stops the running render.
  void render_file();
  // Per-frame duties: takes and their writers, the composer's part renders.
  void take_tick();
  void part_render_tick();
  // Takes in the reports of a player at `rate` (the running one, or one that has stopped).
  void collect_reports(player::Receiver<player::Rec>& reports, double rate, bool final);

  // -- MIDI file playback (file_ops.cpp) -----------------------------------------------------
  // Opens a MIDI file in place of the open one; plays it at once when `play`.
  void load_file(const std::filesystem::path& path, bool play);
  // Closes the open file.
  void stop_file();
  // Moves the position by `seconds` (negative: back), within the file.
  void jump_file(double seconds);
  // Moves to the start point, when one is set.
  void to_origin();
  // Sets the start point at `seconds` and moves there, or clears it.
  void set_origin(bool set, double seconds);

  // -- MIDI thru (midi_ports_ops.cpp) -------------------------------------------------------
  // True when the MIDI out port is the MIDI input's own device.
  bool keyboard_loops() const;
  // Sets MIDI thru on (the keyboards play on the MIDI out port) or off.
  void set_thru(bool on);
  // Opens the first MIDI input port whose name contains `text` (any case) and says so.
  void connect_midi(const std::string& text);
  // Opens the input port of that whole name (ASCII case aside) when `names` lists it, else
  // awaits it.
  void reconnect_midi(const std::string& name, const std::vector<std::string>& names);
  // The system's MIDI output port names, as the platform lists them.
  std::vector<std::string> midi_out_names() const;
  // True when an output port whose name contains the MIDI out name (any case) is present.
  bool midi_out_connected() const;
  // Opens the chooser of MIDI output ports, or says there is none.
  void choose_midi_out();
  // Sends three bytes to the thru port: true when there was a port to send to.
  static bool thru_send(player::ThruPort& target, const std::array<std::uint8_t, 3>& message);
  std::shared_ptr<player::ThruPort> thru = std::make_shared<player::ThruPort>();
  bool mute = false;  // the musician's Mute; the player renders silence while this or MIDI out is on
  // Opens the MIDI out port by its name: the port and its full name, or the reason.
  verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>> open_midi_out() const;
  // Plays the open file on `port` (its full name given) in place of the file's sender before.
  void start_file_sender(std::unique_ptr<midiout::Port> port, std::string name);
  // Per frame: thru follows MIDI out, and the held on-screen pedals come back 60 ms after thru
  // went off.
  void thru_tick();

  // -- the window's keyboard and pedal (screen_keys.cpp) -------------------------------------
  // Presses `key` (releasing the key held before), or with `down` false releases the held key.
  void hold_key_at(bool down, std::uint8_t key, std::uint8_t velocity);
  // Sets pedal 0 (sustain), 1 (sostenuto) or 2 (soft); unless `force`, an unchanged value does
  // nothing.
  void set_pedal(std::size_t pedal, std::uint8_t value, bool force);
  // The frame a live event is stamped with: the heard frame plus the render-ahead offset.
  std::uint64_t live_time() const;

  // -- the keyboard take (keyboard_take.cpp) -------------------------------------------------
  // Rec and Stop: starts recording the keyboards, or makes the take of what they played.
  void take_record();
  // Play and Stop of the keyboard take.
  void take_play();
  // Per frame: the take's channel kept current, a finished take player dropped.
  void take_player_tick();

  // -- output mode and delay (restart.cpp) ---------------------------------------------------
  // Replaces the player by one started with (delay, mode, hint), falling back to a mode that
  // works; everything that hangs on the player moves over. The note when another mode than the
  // one asked started (holding the asked mode's error), or the error text.
  verra::Result<std::optional<std::string>> restart(double delay, player::OutputMode mode,
                                                    std::uint32_t hint);
  // The output box's OK: Shared or Exclusive.
  void set_output(player::OutputMode mode);
  // The delay box and keys: the render-ahead delay in seconds.
  void set_delay(double delay);

  // -- the per-frame update, actions and dialogs (tick.cpp, actions.cpp, dialogs.cpp) ---------
  // The OSC action: says where OSC listens, or tries to listen at once.
  void osc_now();
  // Opens the dialog that the action asks for in place of the open one; any other action
  // closes the open dialog.
  void open_dialog(Action::Kind kind, std::size_t number);
  // OK of the open dialog.
  void confirm_dialog();
  // Cancel of the open dialog.
  void cancel_dialog();
  // OK of a chooser on the row of that id.
  void confirm_choice(const Pick& pick, const std::string& id);
  // The Save dialog's OK: refuses a bad name, asks once before replacing, then saves.
  void confirm_save(Dialog::Save save);
  // True while the make-video box is still choosing (nothing started yet).
  bool video_choosing() const;
  // Per-frame duties.
  void preset_arrows_tick();
  void midi_ports_tick();
  void osc_retry_tick();
  void file_dialog_tick();
  void take_writers_tick();
  void meters_tick();
  void file_end_tick();
  void osc_listening_said();
  // Mute, Play and volume for the actions.
  void play_action();
  void step_volume(float step);
  bool preset_back = false;     // the preset arrows have a preset to step to backwards
  bool preset_forward = false;  // and forwards
  std::optional<std::string> last_preset_seen;
  std::optional<Instant> last_preset_check;
  // The answer of the running file-open dialog.
  std::optional<std::future<std::optional<std::filesystem::path>>> file_answer;

 private:
  App() = default;
  // Makes the make-video box's choosers say on the status line when their program is missing.
  void guard_choosers();
  Platform platform_;
};

// The row a MIDI out chooser starts on: the port named `wanted` (any case), else the first that
// contains it when it is not empty, else the first.
std::size_t midi_out_selection(const std::vector<std::string>& ports, std::string_view wanted);

// The channel (0..15) of the window's keyboard: that of the edited slot when it is on, else of
// the first slot on, else of the edited slot; the lowest channel of its mask, 0 for no channel
// or every channel.
std::uint8_t screen_channel(std::span<const Slot> slots, std::size_t edited);

// The shortest delay the window program keeps in each output mode.
double delay_floor(player::OutputMode mode);

// The user's message for a MIDI out port that cannot be opened; the reason goes to standard
// error.
std::string cannot_send(std::string_view name, std::string_view reason);


// The recent statistics lines kept at most.
inline constexpr std::size_t RECENT_STATS_LINES = 240;

}  // namespace fretverra::live
