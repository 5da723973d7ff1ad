// The window GUI: the record around the application object for as long as the window is open,
// its creation step (fonts and toolkit options), the zoom that keeps the design's proportions,
// the per-frame update and the end steps when it is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/action.h"
#include "app/core/app.h"
#include "app/gui/input.h"
#include "app/gui/shell.h"
#include "app/gui/video_box.h"
#include "app/gui/widgets.h"

namespace fretverra::live::gui {

// The design's canvas in points; its height is 938 when a host pulls the sound.
inline constexpr float DESIGN_WIDTH = 1600.0f;
inline constexpr float DESIGN_HEIGHT = 992.0f;
inline constexpr float DESIGN_HEIGHT_HOSTED = 938.0f;

// The pixels-per-point ratio that fits the design into a framebuffer (pixels): the smaller
// quotient (the other when one is not a number), held to 0.4..4.0.
float target_ratio(float framebuffer_width, float framebuffer_height, float design_height);

// What moves: any of it makes the window draw at 30 frames a second.
struct Activity {
  bool voices = false;        // notes sound
  bool recorder = false;      // a take is armed or records
  bool meters = false;        // the louder output meter is above 0.0001
  bool midi_playing = false;  // an open MIDI file plays
  bool builds = false;        // an engine build is pending
  bool render = false;        // a render runs
  bool video = false;         // a video is being made
  bool rebuild = false;       // a slot rebuild is pending
  bool writers = false;       // a take is being written
};
bool busy(const Activity& a);
// The wait before the next frame: 33 ms when busy, else 200 ms; 200 ms also when the value of
// FRETVERRA_TEST_NO_REDRAW (none: unset) is exactly "1".
std::chrono::milliseconds frame_wait(bool busy, const char* no_redraw);

// One frame's input from the window.
struct Frame {
  std::vector<Event> events;   // in the order they came
  std::uint8_t mods = 0;       // the modifiers held now
  bool close_requested = false;  // the window was asked to close in this frame
};

struct CompareReport;

class Gui {
 public:
  // The creation step, inside the toolkit's context: toolkit options, dark theme, the fonts
  // (uploaded through `textures`), and the record around the application.
  static std::unique_ptr<Gui> create(std::unique_ptr<App> app, Textures& textures);
  // The same, with the fonts baked for a first framebuffer of the given size (pixels).
  static std::unique_ptr<Gui> create(std::unique_ptr<App> app, Textures& textures,
                                     float framebuffer_width, float framebuffer_height);
  // The end steps: a recording take is ended and handed to its writer, the take writers are
  // waited for, then the application is dropped.
  ~Gui();
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  // Before the toolkit's frame: fits the zoom to the framebuffer; the fonts are baked again
  // only when the ratio moves by more than 0.002.
  void zoom(float framebuffer_width, float framebuffer_height, Textures& textures);
  // After the platform back end's frame start: the display in points at the current ratio,
  // and the pointer (window coordinates) in points.
  void display(float framebuffer_width, float framebuffer_height, float window_width,
               float window_height) const;
  // One frame, inside the toolkit's frame.
  void update(Shell& shell, const Frame& frame);

  // The key handler (the window's shortcuts and box keys).
  void key(Key k, std::uint8_t mods);
  // The main screen, told whether a box is open.
  void screen(bool dialog_open);
  // The open box.
  void dialog();

  // Hands an action to the application: `App::run_action`, or `run` when one is set (tests
  // record there what the keys and boxes ask for).
  void act(const Action& action);
  std::function<void(const Action&)> run;

  // What moves in the application now.
  Activity activity() const;
  // Changes that are not saved.
  bool unsaved() const;

  // -- the record ------------------------------------------------------------------------
  std::optional<std::size_t> shown_row;
  std::unique_ptr<App> app;
  std::optional<std::string> shown_title;
  std::optional<Rect> keyboard_rect;
  std::int32_t wheel_steps = 0;
  float buttons_width = 0.0f;
  bool started = false;
  bool pointer_active = false;
  bool key_held_by_mouse = false;
  bool keys_over_box = false;

  // -- the main screen's own (screen*.cpp) ---------------------------------------------------
  std::uint64_t dropout_base = 0;  // the underruns counted when the dropouts were set to 0
  bool eq_dragging = false;        // the press now going on has pushed its undo step
  std::uint8_t mods = 0;           // the modifiers held in this frame
  // The on-screen keyboard in the rectangle, and its mouse.
  void keyboard(const Rect& r);
  // Set by a box that changes by itself soon: the next frame comes within 200 ms.
  bool repaint_soon = false;
  // Whether the main panel fills its own background; a shell that clears its picture to
  // colour::WINDOW turns it off, so that the whole window is not filled twice.
  bool paint_background = true;
  // The window's textures, for the icon, the pictures and the thumbnails (set at creation and
  // by every frame).
  Textures* textures = nullptr;
  // The make-video box's own state while it is open.
  VideoBoxUi video_ui;

  // The pixels per point the fonts are baked for (0 before the first bake).
  float ratio = 0.0f;

  // The end steps' calls, replaceable by tests.
  struct Ending {
    std::function<void()> record_off;                        // the player's record-off command
    std::function<void(std::chrono::milliseconds)> pause;    // the wait for the take
    std::function<void()> collect_takes;                     // ends the take, starts its writer
    std::function<void()> wait_writers;                      // waits for every take writer
  } ending;

  // The Compare box's reports, carried out in order after the box.
  void carry_out_compare(const CompareReport& report);

 private:
  Gui() = default;
};


}  // namespace fretverra::live::gui
