// The plug-in's editor: the view the host asks for by the name "editor", and the X11 child
// window it makes inside the host's window, with a GLX context and a toolkit context of its
// own, showing the window program's GUI over the plug-in's running application. Everything
// here runs on the host's UI thread, driven by the host's run loop (a 15 ms timer and the
// descriptor of the editor's X connection); no thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/gui.h"
#include "app/gui/input.h"
#include "plugin/cells.h"
#include "plugin/vst3.h"

struct ImGuiIO;

namespace fretverra_vst::view {

using Clock = std::chrono::steady_clock;

// The design's width in points, and its height: 938 when the application is hosted (or there is
// none), else 992.
inline constexpr float DESIGN_WIDTH = 1600.0f;
float design_height(KeptCell& kept);

// The height of the editor at a width: width × H / 1600 in single precision, halves away from
// zero, saturated to 32 bits (NaN gives 0).
vst::int32 height_for(vst::int32 width, float design);
// checkSizeConstraint's correction: the width held to 640..6400, the height by the aspect; left
// and top stay.
vst::ViewRect constrain(vst::ViewRect rect, float design);
// When the next frame is due after the GUI asked for a repaint in `asked`: at most a second.
std::chrono::milliseconds due_after(std::chrono::milliseconds asked);
// A typed character that reaches the GUI: a scalar value of at least 0x20 outside 0x7F..0x9F.
bool typed(char32_t c);

// One input event taken from the X connection; positions in window pixels.
struct In {
  enum class Kind { Moved, Button, Wheel, Left, Key, Text };
  Kind kind = Kind::Moved;
  float x = 0, y = 0;
  int button = 0;        // Button: 0 primary, 1 secondary, 2 middle
  bool pressed = false;  // Button, Key
  float lines = 0;       // Wheel: up is positive
  float across = 0;      // Wheel: lines sideways
  fretverra::live::gui::Named key = fretverra::live::gui::Named::Other;  // Key
  int toolkit_key = -1;   // Key: the toolkit's key index
  bool alt = false;       // Key
  std::uint8_t mods = 0;  // Key: the modifiers the event carried
  std::string text;       // Text: one character in UTF-8
};

struct Window;

// The editor view. One reference counts for all three interfaces.
class View final : public vst::IPlugView, public vst::ITimerHandler, public vst::IEventHandler {
 public:
  View(std::shared_ptr<KeptCell> kept, std::shared_ptr<HostCell> host);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  vst::tresult queryInterface(const vst::TUID iid, void** obj) override;
  vst::uint32 addRef() override;
  vst::uint32 release() override;

  vst::tresult isPlatformTypeSupported(vst::FIDString type) override;
  vst::tresult attached(void* parent, vst::FIDString type) override;
  vst::tresult removed() override;
  vst::tresult onWheel(float distance) override;
  vst::tresult onKeyDown(vst::char16 key, vst::int16 code, vst::int16 modifiers) override;
  vst::tresult onKeyUp(vst::char16 key, vst::int16 code, vst::int16 modifiers) override;
  vst::tresult getSize(vst::ViewRect* size) override;
  vst::tresult onSize(vst::ViewRect* size) override;
  vst::tresult onFocus(vst::TBool state) override;
  vst::tresult setFrame(vst::IPlugFrame* frame) override;
  vst::tresult canResize() override;
  vst::tresult checkSizeConstraint(vst::ViewRect* rect) override;

  void onTimer() override;
  void onFDIsSet(vst::FileDescriptor fd) override;

  // Sets the application's fit level (0 counts as 1, held to 1..3); nothing without one.
  static void fit_level(KeptCell& kept, int level);

  // The attached window's record, or null (tests read it).
  Window* window() const { return window_.get(); }
  // Draws a frame of the attached window now (tests and the first paint).
  void draw_now();
  // The editor's X window, 0 when none is attached.
  unsigned long x_window() const;

 private:
  void connect();
  void disconnect();
  void destroy_window();
  void resize_request();
  void tick();

  std::atomic<vst::uint32> refs_{1};
  std::shared_ptr<KeptCell> kept_;
  std::shared_ptr<HostCell> host_;
  std::unique_ptr<Window> window_;
  vst::int32 width_ = 1200, height_ = 704;
  vst::IPlugFrame* frame_ = nullptr;
  vst::IRunLoop* loop_ = nullptr;
};

// The editor window's record. Its X and GLX handles are kept as plain words here.
struct Window {
  View* view = nullptr;
  unsigned long xid = 0;         // the child window
  unsigned long glx_window = 0;  // its GLX drawable
  unsigned long colormap = 0;
  void* glx = nullptr;  // its GLX context
  void* ic = nullptr;   // its input context (XIC), when the input method gave one
  struct ImGuiContext* toolkit = nullptr;
  struct Parts;  // the GUI, its shell and textures
  std::unique_ptr<Parts> parts;
  std::deque<In> queue;
  Clock::time_point start, due, last;
  int width = 1, height = 1;
  float pointer_x = -1, pointer_y = -1;
  bool pointer_in = false;
  bool buttons[3] = {false, false, false};
  std::uint8_t level = 0;
  bool resize_asked = false;
  std::shared_ptr<KeptCell> kept;
  std::shared_ptr<HostCell> host;
  // Tests: every event queued, while `record` is set; and the frames drawn.
  bool record = false;
  std::vector<In> recorded;
  std::uint64_t frames = 0;

  Window();
  ~Window();
};

// One GUI pass over the application under the kept lock, as the editor's frame runs it (no
// OpenGL needed): the zoom to the window's pixels, the input (`input`, after the zoom), the
// window program's update, the render into draw lists, and the change detection. Nothing
// happens without an application.
struct Pass {
  bool drawn = false;                 // an application was there and the GUI ran
  bool changed = false;               // the sound's text changed since it was last seen
  std::optional<std::uint8_t> level;  // the sliders setting the pass saw
};
Pass gui_pass(KeptCell& kept, fretverra::live::gui::Gui& g, fretverra::live::gui::Shell& shell,
              fretverra::live::gui::Frame& frame, int width, int height, double seconds,
              const std::function<void(ImGuiIO&)>& input);

// Makes the editor view for the plug-in's records.
vst::IPlugView* make(std::shared_ptr<KeptCell> kept, std::shared_ptr<HostCell> host);

// The window class name of X11: "LowVerraView" and the module's load address in lower-case
// hexadecimal.
std::string class_name();

// Whether the editors' X connection is open (tests), and its closing at the module's exit.
bool connection_open();
void close_connection();

}  // namespace fretverra_vst::view
