// The application object of the window program (and of the plug-in): its parts (the sound
// slots, the composer's requests, MIDI routing, keyboard play, recordings, file playback and
// video jobs), the player, the settings, the status line and the run statistics. Built once by
// App::create; the window's thread calls tick() once a frame.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/core/action.h"
#include "app/core/composer/composer_requests.h"
#include "app/core/desktop.h"
#include "app/core/dialog.h"
#include "app/core/file_play.h"
#include "app/core/instant.h"
#include "app/core/level_meters.h"
#include "app/core/live_args.h"
#include "app/core/midi/keyboard_play.h"
#include "app/core/midi/midi_routing.h"
#include "app/core/platform.h"
#include "app/core/recordings.h"
#include "app/core/run_stats.h"
#include "app/core/settings.h"
#include "app/core/sound/sound_slots.h"
#include "app/core/video_jobs.h"
#include "app/player/player.h"
#include "app/touch.h"
#include "base/result.h"
#include "engine/params.h"

namespace fretverra::live {

class App {
 public:
  // Builds the application from the options; the failing step's text for the user.
  static verra::Result<std::unique_ptr<App>> create(LiveArgs args, Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // -- the parts ----------------------------------------------------------------------------
  SoundSlots sound;            // the slots, the edited sound, undo, builds, Compare
  ComposerRequests composer;   // the OSC service and the composer's requests
  MidiRouting midi;            // MIDI in, MIDI out, thru
  KeyboardPlay keyboard;       // the window's keyboard and the keyboard take
  Recordings rec;              // takes, renders of the open file, part renders
  FilePlayback files;          // the open MIDI file
  VideoJobs video;             // the video being made
  LevelMeters levels;          // the output's level meters
  RunStats stats;              // the statistics lines and their log
  SettingsFile settings;       // the settings file

  // -- the frame, the status line, the settings and OSC (app.cpp, tick.cpp) ----------------
  void tick();
  // Adds a sentence to the status line.
  void say(std::string_view message);
  void keep_setting(std::string_view key, std::string_view value) { settings.keep(key, value); }
  void say_settings_note();
  // Stops the OSC service and starts it again on the OSC port.
  void listen_osc();
  // Opens the OSC service on the OSC port; on failure retries a second later.
  verra::Status try_osc();
  // The OSC action: says where OSC listens, or tries to listen at once.
  void osc_now();
  // The note on a delay the output device made longer, or none.
  std::optional<std::string> device_note() const;
  // Takes a waiting measurement of the sound thread into the statistics line and the log.
  void diag_tick();
  std::string details() const;
  // Per frame: a MIDI port that went or came back.
  void midi_ports_tick();
  Instant now() const { return platform_.clock(); }

  // -- slots, builds and layers (sound/slots.cpp, sound/layers.cpp) --------------------------
  void start_build_slot(std::size_t slot);
  void collect_builds();
  // Builds every slot that is on, A to D, then the compared preset.
  void build_all_on();
  void load_layers(std::vector<LayerPreset> layers, const std::string& label);
  void vacate(std::size_t slot);
  void copy_to_slot(std::size_t slot);
  bool switch_slot(std::size_t slot);
  void switch_keys(std::size_t slot);
  void restore_layout(Layout layout);
  HeardLayers heard_layers() const { return sound.heard_layers(); }
  void toggle_layer(std::size_t slot);
  void layer_edit(LayerEdit edit);
  void solo_or_mute(std::size_t slot, bool solo);
  void use_room(std::size_t slot);
  void sync_layers();
  void push_mix(std::size_t slot);
  void push_audible();
  void push_room();
  // Sends one edit to the sound thread's layer mixer.
  void send_layers(player::LayersEdit edit);

  // -- presets (sound/presets_ops.cpp) -------------------------------------------------------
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
  // The stored preset file of that name, letter case aside; none when there is none.
  std::optional<std::filesystem::path> existing_preset_file(const std::string& stem) const;
  void preset_answer(const osc::PresetAsk& ask) { composer.preset_answer(*this, ask); }
  // For tests: the step of saving a preset that fails.
  enum class SaveStep { None, Open, Write, Commit };
  SaveStep save_fault = SaveStep::None;

  // -- knobs, curves, undo, Compare, touch (sound/knobs.cpp, sound/undo.cpp, ...) ----------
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
  void push_undo() { sound.push_undo(); }
  bool changed() const { return sound.changed(); }
  bool slot_changed(std::size_t slot) const { return sound.slot_changed(slot); }
  bool unsaved() const { return sound.unsaved(); }
  void start_compare(const std::string& id);
  void compare_set(std::string_view key, double amount);
  void compare_hear(bool theirs);
  void end_compare();
  void load_touch(const std::string& device);
  void set_touch(const touch::Touch& t);
  std::optional<double> own_range() const { return sound.own_range(); }
  void watch_own_range() { sound.watch_own_range(); }
  std::string dynamics_said() const;
  void step_dynamics(bool up);

  // -- actions and dialogs (actions.cpp, dialogs.cpp, help.cpp) ------------------------------
  // Carries out one action of the musician at once (the window's thread).
  void run_action(Action action);
  // Opens the dialog that the action asks for in place of the open one; any other action
  // closes the open dialog.
  void open_dialog(Action::Kind kind, std::size_t number);
  void confirm_dialog();
  void cancel_dialog();
  // OK of a chooser on the row of that id.
  void confirm_choice(const Pick& pick, const std::string& id);
  std::vector<HelpRow> help_rows() const;
  void ask_quit();
  // The desktop services (clipboard, opening files); none where the program gave none.
  desktop::Desktop* desktop_services() const { return platform_.desktop.get(); }
  // The status line's sentence when no "file" or "color" chooser can open for want of its
  // program, naming the one to install; none when one can open.
  std::optional<std::string> no_chooser(std::string_view what) const;
  // The picture chooser and the colour dialog of the make-video box (empty: none here).
  const auto& picture_chooser() const { return platform_.browse_picture; }
  const auto& colour_chooser() const { return platform_.browse_colour; }

  // -- videos (video_ops.cpp) ----------------------------------------------------------------
  // The Make video action, one press in the make-video box.
  void make_video();
  void video_box(std::uint8_t press);
  // The command line's video request, once, in the frame.
  void command_line_video_tick();
  // Starts a video from a request (the action's, the command line's, the composer's) or
  // refuses it; builds the job of a box from the sound heard (false: nothing is heard).
  void open_video(video::hand::Request request);
  bool start_video(const video::hand::VideoBox& box);

  // -- recordings and renders (takes.cpp, render_ops.cpp) ------------------------------------
  // The Record action: arms the recorder, disarms it, or ends the take.
  void record();
  // Takes in the recorder's reports; with `final`, a take still being collected is written.
  void collect_takes(bool final);
  // Writes the collected take less `cut` frames: on a writer thread, or at once when `final`.
  void finish_take(std::uint64_t cut, bool final);
  // Render to audio of the open MIDI file; a second press stops the running render.
  void render_file();
  // Takes in the reports of a player at `rate` (the running one, or one that has stopped).
  void collect_reports(player::Receiver<player::Rec>& reports, double rate, bool final);

  // -- MIDI file playback (file_ops.cpp) -----------------------------------------------------
  // Opens a MIDI file in place of the open one; plays it at once when `play`.
  void load_file(const std::filesystem::path& path, bool play);
  void stop_file();
  void jump_file(double seconds);
  void to_origin();
  void set_origin(bool set, double seconds);

  // -- MIDI in, out and thru (midi/) ---------------------------------------------------------
  bool keyboard_loops() const { return midi.keyboard_loops(); }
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
  bool midi_out_connected() const { return midi.out_connected(midi_out_names()); }
  // Opens the chooser of MIDI output ports, or says there is none.
  void choose_midi_out();
  static bool thru_send(player::ThruPort& target, const std::array<std::uint8_t, 3>& message) {
    return MidiRouting::thru_send(target, message);
  }
  // MIDI out: switches MIDI out mode; opens the chosen port again and puts it back in every
  // use (its full name, or an error text); sends the composer's notes to the port or the engine.
  void set_midi_out(bool on);
  verra::Result<std::string> reopen_midi_out();
  void route_osc(bool on);
  // Opens the MIDI out port by its name: the port and its full name, or the reason.
  verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>> open_midi_out() const;
  // Plays the open file on `port` (its full name given) in place of the file's sender before.
  void start_file_sender(std::unique_ptr<midiout::Port> port, std::string name);
  // Per frame: thru follows MIDI out; the on-screen pedals come back 60 ms after thru went off.
  void thru_tick();
  // The window's keyboard and pedals (pedal 0 sustain, 1 sostenuto, 2 soft; unless `force`, an
  // unchanged value does nothing), and the keyboard take's Rec, Play and per-frame duty.
  void hold_key_at(bool down, std::uint8_t key, std::uint8_t velocity);
  void set_pedal(std::size_t pedal, std::uint8_t value, bool force);
  void take_record();
  void take_play();
  void take_player_tick();

  // -- output mode and delay (restart.cpp) ---------------------------------------------------
  // Replaces the player by one started with (delay, mode, hint), falling back to a mode that
  // works; everything that hangs on the player moves over. The note when another mode than the
  // one asked started (holding the asked mode's error), or the error text.
  verra::Result<std::optional<std::string>> restart(double delay, player::OutputMode mode,
                                                    std::uint32_t hint);
  void set_output(player::OutputMode mode);
  // The render-ahead delay in seconds.
  void set_delay(double delay);

  // -- state --------------------------------------------------------------------------------
  std::unique_ptr<player::Player> player;
  std::string status;
  std::optional<Dialog> dialog;
  std::filesystem::path data_folder;
  std::filesystem::path recordings;
  player::OutputMode mode = player::OutputMode::Shared;
  std::uint32_t host_rate = 0;
  double delay = 0.02;
  EngineSpec engine_spec;
  double dynamics = 18.0;
  float volume_db = 0.0f;
  bool mute = false;  // the musician's Mute: silence while this or MIDI out is on
  std::uint16_t osc_port = 0;
  std::uint8_t sliders = 2;
  bool fine = false;  // fine mode: the wheel and the arrows move one fine step
  std::string touch_device;
  touch::Touch touch;
  std::size_t selected_knob = 0;
  std::optional<std::string> host_description;
  std::uint64_t reset_mark = 0;
  std::uint64_t frames_drawn = 0;  // counted by the window once per drawn frame
  bool exit = false;               // set to end the program at the end of the frame
  // The answer of the running file-open dialog.
  std::optional<std::future<std::optional<std::filesystem::path>>> file_answer;

 private:
  App() = default;
  // Makes the make-video box's choosers say on the status line when their program is missing.
  void guard_choosers();
  Platform platform_;
};

// The shortest delay the window program keeps in each output mode.
double delay_floor(player::OutputMode mode);

}  // namespace fretverra::live
