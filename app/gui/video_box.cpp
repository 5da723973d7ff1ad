/*
 * Draws the body of the video dialog for each stage in `box.stage.now`: choosing the options,
 * making the video, done, and failed. `video_body` first collects answers from the colour and
 * picture dialogs, which run behind futures kept in `VideoBoxUi`, and then draws the current
 * stage. It returns a press code for the caller to act on. While choosing, the controls edit
 * `box.choices` in place, and the thumbnail and its texture are cached in `VideoBoxUi` and rebuilt
 * when the picture, shape or colour theme changes. The exported helpers at the end are small
 * calculations that the body also uses.
 */
#include "app/gui/video_box.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/gui/boxes.h"
#include "app/gui/popup.h"
#include "app/gui/saved_box.h"
#include "app/gui/widgets.h"
#include "app/product.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/imaging_files.h"
#include "app/video/palette/palette.h"

namespace fretverra::live::gui {
namespace {

using video::draw::ThemeName;
using video::hand::Stage;
using video::hand::Way;

const Font DIM_LINE{Family::Proportional, 13.0f};
const Font ROW_NAME{Family::Proportional, 13.5f};

// A one-line text edit over a string, `width` wide, with a dim placeholder while empty.
void edit_line(const char* id, std::string& value, float width, const char* placeholder = nullptr) {
  ImGui::SetNextItemWidth(width);
  auto grow = [](ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
      auto* s = static_cast<std::string*>(data->UserData);
      s->resize(static_cast<std::size_t>(data->BufTextLen));
      data->Buf = s->data();
    }
    return 0;
  };
  if (placeholder) {
    ImGui::InputTextWithHint(id, placeholder, value.data(), value.capacity() + 1,
                             ImGuiInputTextFlags_CallbackResize, grow, &value);
  } else {
    ImGui::InputText(id, value.data(), value.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                     grow, &value);
  }
}

// A choice button: chosen fill when it shows the current value.
bool choice(std::string_view words, bool chosen) {
  return act(words, chosen ? colour::CHOSEN : colour::PLAIN).clicked;
}

// Starts a table row with the name in column 0 and leaves the cursor in column 1 for the row's
// control.
void row_name(std::string_view words) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  text(words, ROW_NAME, colour::TEXT);
  ImGui::TableSetColumnIndex(1);
}

// A dialog's answer once it has come (the slot is then emptied): the choice, or none when the
// dialog was cancelled or its thread ended without answering. While it is open: none, and
// another frame is asked for soon.
template <class T>
std::optional<std::optional<T>> answer_of(std::optional<std::future<std::optional<T>>>& slot,
                                          bool& soon) {
  if (!slot) return std::nullopt;
  if (!slot->valid()) {
    slot.reset();
    return std::optional<T>{};
  }
  if (slot->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    soon = true;
    return std::nullopt;
  }
  std::optional<T> got;
  try {
    got = slot->get();
  } catch (const std::future_error&) {
    got.reset();  // the dialog's thread ended without an answer
  }
  slot.reset();
  return got;
}

// Returns a reference to the field for the current shape, so wide and tall videos keep separate
// picture positions.
std::int64_t& position_of(video::hand::Choices& c) {
  return c.landscape ? c.wide_position : c.tall_position;
}

// The thumbnail for the chosen picture (made once per picture, shape and scheme); a picture
// that fails is dropped with its message, and a first picture takes its vivid colour.
const video::hand::Thumb* thumb_of(video::hand::VideoBox& box, VideoBoxUi& ui) {
  if (!box.choices.picture) {
    ui.thumb.reset();
    ui.drop_texture();
    return nullptr;
  }
  const bool same = ui.thumb && ui.thumb->path == *box.choices.picture &&
                    ui.thumb->wide == box.choices.landscape && ui.thumb->theme == box.choices.theme;
  if (!same) ui.drop_texture();
  auto made = video::hand::thumb_for(ui.thumb, video::system_imaging(), *box.choices.picture,
                                     box.choices.landscape, box.choices.theme);
  // On failure, the error message is kept for display and the picture is cleared, so the Picture
  // rows disappear.
  if (!made) {
    box.picture_note = made.error();
    box.choices.picture.reset();
    ui.thumb.reset();
    return nullptr;
  }
  // A missing note colour is filled from the colour kept for this picture's key. Failing that, it
  // uses a vivid colour from the thumbnail's pixels, marked as taken by eyedropper.
  if (!box.choices.note) {
    const auto kept = box.choices.colours.find(video::hand::picture_key(*box.choices.picture));
    if (kept != box.choices.colours.end()) {
      box.choices.note = video::hand::NoteColour{kept->second.way, kept->second.colour};
    } else {
      box.choices.note =
          video::hand::NoteColour{Way::Eyedropper, video::palette::vivid((*made)->small.rgb)};
    }
  }
  return *made;
}

// The thumbnail with the part the video shows outlined; in eyedropper mode a click or drag on
// it takes the note colour.
void thumbnail(video::hand::VideoBox& box, VideoBoxUi& ui, const video::hand::Thumb& t,
               Textures* textures) {
  // The texture is uploaded only when none is held. RGB is expanded to RGBA with full alpha, so a
  // 200×100 thumbnail needs 80,000 bytes.
  if (!ui.texture && textures && t.small.width && t.small.height) {
    std::vector<unsigned char> rgba(std::size_t{t.small.width} * t.small.height * 4);
    for (std::size_t i = 0, n = std::size_t{t.small.width} * t.small.height; i < n; ++i) {
      rgba[4 * i] = t.small.rgb[3 * i];
      rgba[4 * i + 1] = t.small.rgb[3 * i + 1];
      rgba[4 * i + 2] = t.small.rgb[3 * i + 2];
      rgba[4 * i + 3] = 255;
    }
    ui.texture = textures->upload(rgba.data(), static_cast<int>(t.small.width),
                                  static_cast<int>(t.small.height));
    ui.textures = textures;
  }
  const ImVec2 size(static_cast<float>(t.small.width), static_cast<float>(t.small.height));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The invisible button is at least 1×1, so an empty thumbnail still yields an item. Its hover
  // and active state drive the eyedropper below.
  ImGui::InvisibleButton("##thumb", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  const bool eyedropper = box.choices.note && box.choices.note->way == Way::Eyedropper;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ui.texture) dl->AddImage(ui.texture, at, ImVec2(at.x + size.x, at.y + size.y));
  // The visible part.
  const double p =
      static_cast<double>(std::clamp<std::int64_t>(position_of(box.choices), 0, 1000)) / 1000.0;
  const double across = std::round((double(t.width) - t.area_width) * p);
  const double down = std::round((double(t.height) - t.area_height) * p);
  // Only when the picture overflows the area in some direction are the four bands around the
  // visible part shaded and the part outlined.
  if ((t.width > t.area_width || t.height > t.area_height) && t.width && t.height) {
    const float kx = size.x / static_cast<float>(t.width),
                ky = size.y / static_cast<float>(t.height);
    const ImVec2 a(at.x + static_cast<float>(across) * kx, at.y + static_cast<float>(down) * ky);
    const ImVec2 b(a.x + static_cast<float>(t.area_width) * kx,
                   a.y + static_cast<float>(t.area_height) * ky);
    const ImU32 shade = IM_COL32(0, 0, 0, 128);
    dl->AddRectFilled(at, ImVec2(at.x + size.x, a.y), shade);
    dl->AddRectFilled(ImVec2(at.x, b.y), ImVec2(at.x + size.x, at.y + size.y), shade);
    dl->AddRectFilled(ImVec2(at.x, a.y), ImVec2(a.x, b.y), shade);
    dl->AddRectFilled(ImVec2(b.x, a.y), ImVec2(at.x + size.x, b.y), shade);
    dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f),
                IM_COL32(255, 255, 255, 255));
  }
  if (!eyedropper) return;
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
  if (!ImGui::IsItemActive() || t.work.empty()) return;
  const ImVec2 m = ImGui::GetIO().MousePos;
  // The share is floored at 0.001, so a pointer left of or above the thumbnail takes the first
  // pixel. Pixel indices are clamped to the picture.
  const double u = std::max(0.001, double(m.x - at.x) / std::max(1.0f, size.x));
  const double v = std::max(0.001, double(m.y - at.y) / std::max(1.0f, size.y));
  const auto x =
      static_cast<std::int64_t>(std::clamp(std::floor(t.width * u), 0.0, double(t.width) - 1.0));
  const auto y =
      static_cast<std::int64_t>(std::clamp(std::floor(t.height * v), 0.0, double(t.height) - 1.0));
  // The sample square is about 5 picture pixels wide, expressed in work-image pixels through
  // `t.scale`, and is at least 1. `edge` centres it on the picked pixel and keeps it inside the
  // work image.
  const std::int64_t side = std::max<std::int64_t>(1, std::llround(t.scale * 5.0));
  auto edge = [&](std::int64_t at_video, std::int64_t limit) {
    const auto centre = static_cast<std::int64_t>((double(at_video) + 0.5) * t.scale);
    return std::clamp<std::int64_t>(centre - side / 2, 0, std::max<std::int64_t>(0, limit - side));
  };
  const std::int64_t left = edge(x, t.work_width), top = edge(y, t.work_height);
  const std::int64_t right = std::min<std::int64_t>(left + side, t.work_width);
  const std::int64_t bottom = std::min<std::int64_t>(top + side, t.work_height);
  std::uint64_t sum[3] = {0, 0, 0}, n = 0;
  for (std::int64_t yy = top; yy < bottom; ++yy) {
    for (std::int64_t xx = left; xx < right; ++xx) {
      const std::size_t i =
          (static_cast<std::size_t>(yy) * t.work_width + static_cast<std::size_t>(xx)) * 3;
      for (int c = 0; c < 3; ++c) sum[c] += t.work[i + c];
      ++n;
    }
  }
  if (!n) return;
  // Each channel is the rounded mean of the sampled square, using the +n/2 term.
  const video::hand::Rgb taken{static_cast<std::uint8_t>((sum[0] + n / 2) / n),
                               static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                               static_cast<std::uint8_t>((sum[2] + n / 2) / n)};
  const video::hand::NoteColour now{Way::Eyedropper, taken};
  // The colour is stored and kept for the picture only when it changes, not on every frame of a
  // drag.
  if (box.choices.note != now) {
    box.choices.note = now;
    box.choices.keep_for_picture();
  }
}

// The picture position row and its line.
void position_row(video::hand::VideoBox& box, VideoBoxUi& ui, const video::hand::Thumb& t) {
  const bool across = t.width > t.area_width;
  const bool fixed = !across && t.height <= t.area_height;
  const bool sideways = across || fixed;
  std::int64_t& value = position_of(box.choices);
  const std::int64_t start = value;
  std::int64_t moved = start;
  text(sideways ? "Left" : "Top", ROW_NAME, colour::DIM);
  ImGui::SameLine();
  if (fixed) ImGui::BeginDisabled();
  int shown = static_cast<int>(std::clamp<std::int64_t>(start, 0, 1000));
  ImGui::SetNextItemWidth(300.0f);
  if (ImGui::SliderInt("##position", &shown, 0, 1000, "%d", ImGuiSliderFlags_AlwaysClamp))
    moved = shown;
  if (ImGui::IsItemActivated()) ui.slider_focused = true;
  else if (ImGui::IsMouseClicked(0) && !ImGui::IsItemHovered()) ui.slider_focused = false;
  if (fixed) {
    ImGui::EndDisabled();
    ui.slider_focused = false;
  }
  if (ui.slider_focused && (ui.keys.lower || ui.keys.higher || ui.keys.home || ui.keys.end))
    moved = position_after(start, ui.keys);
  ui.keys = {};
  ImGui::SameLine();
  text(sideways ? "Right" : "Bottom", ROW_NAME, colour::DIM);
  if (!fixed) {
    ImGui::SameLine();
    if (act("Center", colour::PLAIN).clicked) moved = 500;
  }
  text(fixed ? "The whole picture is shown." : "Choose which part of the picture the video shows.",
       DIM_LINE, colour::DIM);
  // The value is written and kept for the picture only when something moved it, clamped to 0 to
  // 1000.
  if (moved != start) {
    value = std::clamp<std::int64_t>(moved, 0, 1000);
    box.choices.keep_for_picture();
  }
}

// Verra is shown as "Dark", matching its button in the Colors row.
std::string theme_shown(ThemeName t) {
  switch (t) {
    case ThemeName::Warm: return "Warm";
    case ThemeName::Light: return "Light";
    case ThemeName::Verra: break;
  }
  return "Dark";
}

// Returns `Press::Make` for Make, `Press::Keep` for Cancel, or nothing.
std::optional<std::uint8_t> choosing(video::hand::VideoBox& box, VideoBoxUi& ui, Textures* textures,
                                     const PictureChooser& choose, const ColourChooser& pick,
                                     const std::string& file) {
  using video::hand::Press;
  std::optional<std::uint8_t> press;
  auto& c = box.choices;
  const std::string name(product::current().name);
  text(
      file + " \xC2\xB7 the whole song: the video is " + video_length(box.length, c.card) + " long",
      DIM_LINE, colour::DIM);
  space(8.0f);
  // When the request carries a set `folder`, the credit names the other program before this one.
  const bool composer = box.request.folder && *box.request.folder;
  const std::string credit = composer ? "ScoreVerra + " + name : name;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));
  if (ImGui::BeginTable("##video-grid", 2, ImGuiTableFlags_None)) {
    ImGui::TableSetupColumn("names", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("controls", ImGuiTableColumnFlags_WidthStretch);
    row_name("Title");
    edit_line("##title", box.title, 440.0f);
    row_name("Under the title");
    edit_line("##second", c.second, 440.0f, "Your name or channel (optional)");
    row_name("Colors");
    const std::pair<const char*, ThemeName> themes[] = {
        {"Dark", ThemeName::Verra}, {"Warm", ThemeName::Warm}, {"Light", ThemeName::Light}};
    for (std::size_t i = 0; i < 3; ++i) {
      if (i) ImGui::SameLine();
      if (choice(themes[i].first, c.theme == themes[i].second)) c.theme = themes[i].second;
    }
    row_name("Shape");
    if (choice("Tall, for phones", !c.landscape)) c.landscape = false;
    ImGui::SameLine();
    if (choice("Wide, for YouTube", c.landscape)) c.landscape = true;
    row_name("Background");
    // Choosing None also clears any picture error message.
    if (choice("None", !c.picture)) {
      c.picture.reset();
      box.picture_note.reset();
    }
    if (c.picture) {
      ImGui::SameLine();
      (void)choice(video::backdrop::name_of(*c.picture), true);
    }
    if (choose) {
      ImGui::SameLine();
      // A new chooser is started only when no picture answer is pending. It opens in the folder
      // chosen by `picture_folder`.
      if (choice("Choose picture\xE2\x80\xA6", false) && !ui.picture_answer)
        ui.picture_answer = choose(picture_folder(c.picture));
    }
    text(
        "A JPEG or PNG photo. It fills the space behind the falling notes; the title and the "
        "keyboard stay on "
        "the plain background.",
        DIM_LINE, colour::DIM, 440.0f);
    // The picture rows exist only while a thumbnail can be made. `thumb_of` may clear a picture
    // that fails to open.
    if (const video::hand::Thumb* t = thumb_of(box, ui)) {
      row_name("Picture position");
      position_row(box, ui, *t);
      row_name("Note color");
      const std::pair<const char*, Way> ways[] = {{"From the picture", Way::Eyedropper},
                                                  {"Choose color\xE2\x80\xA6", Way::Picker},
                                                  {"From Colors", Way::Theme}};
      const Way way = c.note ? c.note->way : Way::Theme;
      for (std::size_t i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        // Switching the way keeps the current colour. Picker also opens the colour dialog unless
        // one is pending, and its answer is applied by `video_body` on a later frame.
        if (choice(ways[i].first, way == ways[i].second)) {
          const video::hand::Rgb held = c.note ? c.note->colour : video::hand::Rgb{};
          c.note = video::hand::NoteColour{ways[i].second, held};
          c.keep_for_picture();
          if (ways[i].second == Way::Picker && pick && !ui.colour_answer)
            ui.colour_answer = pick(held);
        }
      }
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(1);
      thumbnail(box, ui, *t, textures);
      const Way now = c.note ? c.note->way : Way::Theme;
      if (now == Way::Eyedropper)
        text("Click or drag over the picture to take a color from it.", DIM_LINE, colour::DIM);
      else if (now == Way::Theme)
        hint("The notes in " + theme_shown(c.theme) + "'s three colors, as without a picture.");
    }
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(1);
    if (tick(c.bar, "Show a progress bar at the top", 1)) c.bar = !c.bar;
    text(
        "A line under the title that fills as the song plays. YouTube Shorts shows no timeline of "
        "its own.",
        DIM_LINE, colour::DIM, 440.0f);
    const std::string made =
        "Show \"Made with " + credit + "\" and " + std::string(product::current().help_address);
    if (tick(c.tag, made + " along the bottom", 2)) c.tag = !c.tag;
    if (tick(c.card, made + " at the end, for 3 seconds", 3)) c.card = !c.card;
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  space(4.0f);
  if (box.picture_note) text(*box.picture_note, DIM_LINE, GOLD, 580.0f);
  text(c.landscape ? "Saved in the videos folder in Documents/" + name +
                         ", as an .mp4 for YouTube and websites."
                   : "Saved in the videos folder in Documents/" + name +
                         ", as an .mp4 for YouTube Shorts, Instagram Reels and TikTok.",
       DIM_LINE, colour::DIM, 580.0f);
  space(8.0f);
  if (act("Make", colour::GO).clicked) press = Press::Make;
  ImGui::SameLine();
  if (act("Cancel", colour::PLAIN).clicked) press = Press::Keep;
  ImGui::SameLine();
  hint("Tab: next \xC2\xB7 Enter: make \xC2\xB7 Esc: cancel");
  return press;
}

}  // namespace

// Adds a 2-second tail, or 3.5 seconds with the 3-second end card, then rounds and prints m:ss.
// For example, 57.4 s with the card gives 60.9, which rounds to 61 and prints "1:01". An absent or
// non-finite length gives "unknown", and the 1e15 cap keeps the cast in range.
std::string video_length(std::optional<double> seconds, bool card) {
  if (!seconds || !std::isfinite(*seconds)) return "unknown";
  const double whole = std::max(0.0, std::round(*seconds + (card ? 3.5 : 2.0)));
  const auto s = static_cast<std::uint64_t>(std::min(whole, 1e15));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                static_cast<unsigned long long>(s % 60));
  return buf;
}

// The time-left text is appended only when it is not empty.
std::string making_line(std::string_view file, std::uint32_t percent, std::string_view left) {
  std::string line =
      "Making your video of " + std::string(file) + "\xE2\x80\xA6 " + std::to_string(percent) + "%";
  if (!left.empty()) line += ", " + std::string(left);
  return line;
}

// Caps the bar at full even when the percent goes past 100.
float made_fraction(std::uint32_t percent) {
  return std::min(1.0f, static_cast<float>(percent) / 100.0f);
}

// Each key step moves the position by 50 on the 0 to 1000 scale, and higher and lower cancel each
// other out. When both Home and End are pressed, End wins. For example, 980 plus one higher step
// gives 1030, which clamps to 1000.
std::int64_t position_after(std::int64_t start, const PositionKeys& keys) {
  std::int64_t v = start + 50 * (static_cast<std::int64_t>(keys.higher) - keys.lower);
  if (keys.home) v = 0;
  if (keys.end) v = 1000;
  return std::clamp<std::int64_t>(v, 0, 1000);
}

// Tries, in order: the current picture's folder, XDG_PICTURES_DIR, and HOME/Pictures. Each must
// exist as a directory, and the error_code makes a filesystem error count as not a directory.
std::optional<std::filesystem::path> picture_folder(
    const std::optional<std::filesystem::path>& picture) {
  std::error_code ec;
  if (picture && !picture->parent_path().empty() &&
      std::filesystem::is_directory(picture->parent_path(), ec))
    return picture->parent_path();
  const char* xdg = std::getenv("XDG_PICTURES_DIR");
  if (xdg && *xdg && std::filesystem::is_directory(xdg, ec)) return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home && std::filesystem::is_directory(std::filesystem::path(home) / "Pictures", ec))
    return std::filesystem::path(home) / "Pictures";
  return std::nullopt;
}

// Dialog answers are applied before drawing, so a new colour or picture shows on the same frame it
// arrives.
std::optional<std::uint8_t> video_body(
    video::hand::VideoBox& box, VideoBoxUi& ui, Textures* textures, const PictureChooser& choose,
    const ColourChooser& pick, std::chrono::steady_clock::time_point now,
    const std::function<std::optional<std::string>(const std::string&)>& copy, bool& soon) {
  using video::hand::Press;
  // The colour dialog's answer: a colour becomes the note colour, kept for the picture.
  if (auto answer = answer_of(ui.colour_answer, soon)) {
    if (*answer) {
      box.choices.note = video::hand::NoteColour{Way::Picker, **answer};
      box.choices.keep_for_picture();
    }
  }
  // The picture chooser's answer: a picture that opens becomes the background with what was
  // kept for it; one that does not leaves its message and the choices as they were.
  if (auto answer = answer_of(ui.picture_answer, soon)) {
    if (const std::optional<std::filesystem::path>& chosen = *answer) {
      if (auto opened = video::backdrop::open(video::system_imaging(), *chosen); opened) {
        box.choices.picture = *chosen;
        box.picture_note.reset();
        box.choices.bring_back();
      } else {
        box.picture_note = opened.error();
      }
    }
  }
  ImGui::PushItemWidth(600.0f);
  // When the MIDI path has no file name, the file name shown is empty.
  const std::string file =
      box.request.midi.has_filename() ? box.request.midi.filename().string() : std::string();
  std::optional<std::uint8_t> press;
  // While making, Cancel video gives Stop and Close gives Close. Done is drawn by `saved_ui`,
  // which returns its own press. Failed shows the stored message with a Close button.
  if (std::holds_alternative<Stage::Choosing>(box.stage.now)) {
    press = choosing(box, ui, textures, choose, pick, file);
  } else if (const auto* making = std::get_if<Stage::Making>(&box.stage.now)) {
    text(making_line(file, making->percent, making->left), Font{Family::Proportional, 14.0f},
         colour::TEXT);
    space(8.0f);
    ImGui::ProgressBar(made_fraction(making->percent), ImVec2(560.0f, 0.0f), "");
    space(8.0f);
    if (act("Cancel video", colour::PLAIN).clicked) press = Press::Stop;
    ImGui::SameLine();
    if (act("Close", colour::PLAIN).clicked) press = Press::Close;
    ImGui::SameLine();
    hint("Close: the video goes on, and Make video\xE2\x80\xA6 shows how far it is");
  } else if (const auto* done = std::get_if<Stage::Done>(&box.stage.now)) {
    press = saved_ui("Video saved", done->path.string(), std::nullopt, ui.copy_note, "Open", now,
                     copy, soon);
  } else if (const auto* failed = std::get_if<Stage::Failed>(&box.stage.now)) {
    text("The video wasn't made", Font{Family::Proportional, 15.0f}, colour::TEXT);
    space(6.0f);
    text(failed->message, ROW_NAME, GOLD, 580.0f);
    space(8.0f);
    if (act("Close", colour::PLAIN).clicked) press = Press::Close;
    ImGui::SameLine();
    hint("Esc: close");
  }
  // Pairs with the `PushItemWidth` before the stage is drawn.
  ImGui::PopItemWidth();
  return press;
}

}  // namespace fretverra::live::gui
