/*
 * Builds the window GUI around the application and runs it one frame at a time. `create` sets the
 * toolkit's options, installs the end-step hooks and bakes the fonts through `zoom`. Each frame
 * the host calls `zoom` before the toolkit's frame and `display` after the back end's frame start,
 * so `ratio` is settled before input is scaled; `update` then reads input, ticks the application,
 * draws the main panel and any open box, and schedules the next frame. The destructor runs the
 * end-step hooks before the application is dropped, because those hooks hold the application
 * pointer.
 */
#include "app/gui/gui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/gui/fonts.h"
#include "app/gui/keys.h"
#include "app/product.h"

namespace fretverra::live::gui {

// Each quotient is how many framebuffer pixels one design point can take on that axis; the smaller
// one keeps the whole design visible: a 3200 × 1984 framebuffer against 1600 × 992 gives 2.0 on
// both axes.
float target_ratio(float fw, float fh, float design_height) {
  const float a = fw / DESIGN_WIDTH, b = fh / design_height;
  // fmin takes the other quotient when one is not a number.
  float r = std::fmin(a, b);
  // When both quotients are not numbers, `fmin` returns NaN, and the ratio falls back to 1.
  if (std::isnan(r)) r = 1.0f;
  return std::clamp(r, 0.4f, 4.0f);
}

bool busy(const Activity& a) {
  return a.voices || a.recorder || a.meters || a.midi_playing || a.builds || a.render || a.video ||
         a.rebuild || a.writers;
}

// Only the exact string "1" counts as slow mode; a null pointer or any other value keeps the 33 ms
// pace while busy.
std::chrono::milliseconds frame_wait(bool is_busy, const char* no_redraw) {
  const bool slow = no_redraw && std::strcmp(no_redraw, "1") == 0;
  return std::chrono::milliseconds(is_busy && !slow ? 33 : 200);
}

std::unique_ptr<Gui> Gui::create(std::unique_ptr<App> app, Textures& textures) {
  return create(std::move(app), textures, DESIGN_WIDTH, DESIGN_HEIGHT);
}

std::unique_ptr<Gui> Gui::create(std::unique_ptr<App> app, Textures& textures,
                                 float framebuffer_width, float framebuffer_height) {
  ImGuiIO& io = ImGui::GetIO();
  // With no ini or log file names, the toolkit writes no settings or log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The zoom is the GUI's own: the toolkit's Ctrl+wheel scaling stays off.
  io.FontAllowUserScaling = false;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::StyleColorsDark();
  std::unique_ptr<Gui> g(new Gui());
  g->app = std::move(app);
  g->textures = &textures;
  // Each hook captures the raw application pointer; that is only valid because the destructor
  // calls every hook before `app.reset()`.
  g->ending.record_off = [a = g->app.get()] {
    if (a && a->player) a->player->commands.send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
  };
  g->ending.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // A take still being collected is written at once; the writers already running are joined
  // while the application is still there.
  g->ending.collect_takes = [a = g->app.get()] {
    if (a) a->collect_takes(true);
  };
  g->ending.wait_writers = [a = g->app.get()] {
    if (!a) return;
    for (auto& writer : a->rec.take_writers) writer.wait();
  };
  g->zoom(framebuffer_width, framebuffer_height, textures);
  return g;
}

// The take is ended only while the recorder reports recording: record-off is sent twice, a 150 ms
// pause lets the take come in, then it is collected. The writers are always waited for, and the
// application is dropped last so the hooks still see it.
Gui::~Gui() {
  if (app && app->player &&
      app->player->stats->recorder_state.load() == player::RECORDER_RECORDING) {
    // The first starts the take's fade-out, the second ends it at once.
    if (ending.record_off) ending.record_off();
    if (ending.record_off) ending.record_off();
    if (ending.pause) ending.pause(std::chrono::milliseconds(150));
    if (ending.collect_takes) ending.collect_takes();
  }
  if (ending.wait_writers) ending.wait_writers();
  app.reset();
}

void Gui::zoom(float fw, float fh, Textures& textures) {
  const bool hosted = app && app->mode == player::OutputMode::Host;
  const float target = target_ratio(fw, fh, hosted ? DESIGN_HEIGHT_HOSTED : DESIGN_HEIGHT);
  // A ratio of 0 means no bake has happened yet, so the first call always bakes; after that, a
  // ratio of 2.0 against a target of 2.001 keeps the current fonts.
  if (ratio != 0.0f && std::fabs(ratio - target) <= 0.002f) return;
  ratio = target;
  set_up_fonts(*ImGui::GetIO().Fonts, ratio);
  upload_fonts(textures);
}

// Converts the pointer from window coordinates to framebuffer pixels, then to points: with fw =
// 2000, ww = 1000 and r = 2, a pointer at x = 100 stays at 100 points.
void Gui::display(float fw, float fh, float ww, float wh) const {
  ImGuiIO& io = ImGui::GetIO();
  const float r = ratio > 0.0f ? ratio : 1.0f;
  io.DisplaySize = ImVec2(fw / r, fh / r);
  io.DisplayFramebufferScale = ImVec2(r, r);
  // An invalid mouse position or a zero-sized window leaves the pointer alone, which also avoids
  // dividing by zero.
  if (ImGui::IsMousePosValid(&io.MousePos) && ww > 0 && wh > 0) {
    io.MousePos.x = io.MousePos.x * (fw / ww) / r;
    io.MousePos.y = io.MousePos.y * (fh / wh) / r;
  }
}

// `video` is never set here, so it stays false in the result whatever is being made.
Activity Gui::activity() const {
  Activity a;
  if (!app) return a;
  if (app->player && app->player->stats) {
    a.voices = app->player->stats->voices.load() > 0;
    a.recorder = app->player->stats->recorder_state.load() != player::RECORDER_IDLE;
  }
  // The louder of the two output meters counts as moving only above 0.0001.
  a.meters = std::max(app->levels.meters[0], app->levels.meters[1]) > 0.0001f;
  a.midi_playing = file_playing(app->files.file_play);
  a.builds = !app->sound.builds.empty();
  a.writers = !app->rec.take_writers.empty();
  a.render = app->rec.rendering.has_value();
  a.rebuild = app->sound.rebuild_at.has_value();
  return a;
}

bool Gui::unsaved() const { return app && app->unsaved(); }

void Gui::update(Shell& shell, const Frame& frame) {
  // 1. The first frame maximises the window.
  if (!started) {
    shell.maximise();
    started = true;
  }
  // The shell's textures are taken again each frame, replacing the ones given at creation.
  textures = &shell.textures();
  // 3.–6. Input.
  const bool dialog_open_before = app->dialog.has_value();
  const bool is_video = dialog_open_before && std::holds_alternative<Dialog::Video>(app->dialog->kind);
  // A choice list answers Enter and Space itself, on its highlighted entry, wherever the
  // toolkit's keyboard navigation has wandered.
  const bool is_list = dialog_open_before && takes_its_keys(*app->dialog);
  // Keys are held back only when the toolkit's navigation has a focused item in a window and a box
  // other than the video box or a choice list is open.
  const bool focused = GImGui->NavId != 0 && GImGui->NavWindow != nullptr;
  const bool hold_back = focused && dialog_open_before && !is_video && !is_list;
  FrameKeys keys = read_events(frame.events, frame.mods, hold_back);
  pointer_active = keys.pointer_active;
  // Pasted text only goes into an open Save box that is not asking whether to replace; any other
  // paste is dropped.
  for (const auto& text : keys.pastes) {
    if (!app->dialog) continue;
    if (auto* save = std::get_if<Dialog::Save>(&app->dialog->kind); save && !save->replace)
      paste_into(*save, text);
  }
  // Keys are handled in the order they arrived, before the application's tick, so their actions
  // are seen by this frame's tick and drawing.
  for (const auto& [k, mods] : keys.keys) key(k, mods);
  wheel_steps = wheel_steps_of(keys.wheel);
  mods = frame.mods;
  // 7. The application's frame.
  app->frames_drawn += 1;
  app->tick();
  // 8.
  const bool dialog_open = app->dialog.has_value();
  // This is read again after the tick because the keys and the tick may have opened or closed a
  // box.
  keys_over_box = dialog_open && (std::holds_alternative<Dialog::Curve>(app->dialog->kind) ||
                                  std::holds_alternative<Dialog::Compare>(app->dialog->kind));
  // 9. The main panel over the whole window.
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::WINDOW);
  // The main panel covers the whole display in points, with no decoration, padding, border or
  // rounding, and it never comes to the front over the boxes drawn after it.
  ImGui::Begin("##main", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   (paint_background ? 0 : ImGuiWindowFlags_NoBackground));
  // The main screen is drawn disabled while a box is open, so its controls stop answering input.
  if (dialog_open) ImGui::BeginDisabled();
  screen(dialog_open);
  if (dialog_open) ImGui::EndDisabled();
  // The keys stay playable under the curve and Compare boxes.
  if (keys_over_box && keyboard_rect) keyboard(*keyboard_rect);
  ImGui::End();
  ImGui::PopStyleColor();
  // Pops the three style variables and one colour pushed before Begin.
  ImGui::PopStyleVar(3);
  // 10.
  if (dialog_open) {
    dialog();
  } else {
    shown_row.reset();
    video_ui.reset();
  }
  // 11. The next frame.
  auto wait = frame_wait(busy(activity()), std::getenv("FRETVERRA_TEST_NO_REDRAW"));
  if (repaint_soon) wait = std::min(wait, std::chrono::milliseconds(200));
  // `repaint_soon` lasts one frame and is cleared whether or not it changed the wait.
  repaint_soon = false;
  shell.next_frame_after(wait);
  // 12. The title.
  const std::string name(product::current().name);
  // The title is sent to the shell only when the product name differs from the one last shown.
  if (shown_title != name) {
    shell.set_title(name);
    shown_title = name;
  }
  // 13. The quit question.
  if (frame.close_requested && !app->exit && unsaved()) {
    shell.cancel_close();
    app->ask_quit();
  }
  // 14.
  if (app->exit) shell.close();
}

}  // namespace fretverra::live::gui
