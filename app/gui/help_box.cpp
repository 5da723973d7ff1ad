// The Help box (the key table) and the About box.
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "app/gui/boxes.h"
#include "app/gui/popup.h"
#include "app/product.h"

namespace fretverra::live::gui {
namespace {

// One credit line and its link; an empty link draws no link under the words.
struct Credit {
  std::string_view words, link;
};

// What the sound was measured against, and the faces and libraries the program shows.
constexpr std::array<Credit, 18> CREDITS{{
    {"Open Sans, by Steve Matteson: the interface's letters (SIL Open Font License 1.1).", "https://github.com/googlefonts/opensans"},
    {"DejaVu fonts: signs, arrows and the monospace figures (Bitstream Vera licence).", "https://dejavu-fonts.github.io/"},
    {"Dear ImGui, by Omar Cornut: the window's toolkit (MIT licence).", "https://github.com/ocornut/imgui"},
    {"GLFW: the window and its input (zlib licence).", "https://www.glfw.org/"},
    {"FreeType: the letters' outlines (FreeType licence).", "https://freetype.org/"},
    {"stb_image, by Sean Barrett: the pictures (public domain).", "https://github.com/nothings/stb"},
    {"nlohmann/json: presets and settings (MIT licence).", "https://github.com/nlohmann/json"},
    {"FFmpeg's libraries: the videos' sound and pictures (LGPL 2.1).", "https://ffmpeg.org/"},
    {"ALSA: MIDI in and out, and the sound card (LGPL 2.1).", "https://www.alsa-project.org/"},
    {"PulseAudio: the shared sound output (LGPL 2.1).", "https://www.freedesktop.org/wiki/Software/PulseAudio/"},
    {"JACK: the sound server output (LGPL 2.1).", "https://jackaudio.org/"},
    {"GoogleTest and Google Benchmark: the checks behind each build (BSD licence).", ""},
    {"Measured guitar string decays of the string-physics literature, used for the partials' damping.", ""},
    {"Published pickup and cabinet measurements, used for the tone stacks and speakers.", ""},
    {"Valve data sheets of the common triodes and pentodes, used for the amplifier's circuit.", ""},
    {"Room impulse measurements of the open acoustics literature, used for the spaces.", ""},
    {"Piano string and soundboard measurements of the acoustics literature, for the piano engine.", ""},
    {"Everyone who played it and said what they heard.", ""},
}};

// Draws the address as clickable text: an invisible button the width of the text (at least 1
// point) and size + 2 tall, with the text painted over it from the cursor position taken before
// the button. It returns true on the frame it is clicked.
bool link(std::string_view address, float size) {
  const Font font{Family::Proportional, size};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = text_width(address, font);
  // The ID comes from the address bytes, so every link can use the same "##link" label without two
  // links sharing an ID.
  ImGui::PushID(address.data(), address.data() + address.size());
  const bool pressed = ImGui::InvisibleButton("##link", ImVec2(std::max(w, 1.0f), size + 2.0f));
  const bool over = ImGui::IsItemHovered();
  ImGui::PopID();
  const ImU32 c = over ? rgb(140, 190, 255) : rgb(98, 160, 240);
  ImGui::GetWindowDrawList()->AddText(face(font.family), size, at, c, address.data(),
                                      address.data() + address.size());
  // While the pointer is over the link, it brightens and the mouse cursor becomes a hand.
  if (over) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return pressed;
}

}  // namespace

// Returns which button was pressed this frame, or None when none was. The key table scrolls inside
// its own child window, so the buttons and hint below it stay in place.
HelpPress help_body(const std::vector<HelpRow>& rows, std::string_view about) {
  HelpPress press = HelpPress::None;
  const float width = ImGui::CalcItemWidth();
  const Font body{Family::Proportional, 13.5f};
  text(about, body, colour::TEXT, width);
  text("Play it from a MIDI keyboard (MIDI in at the top), from ScoreVerra, or from a MIDI file. "
       "Press User guide for the whole guide, in your browser.",
       body, colour::TEXT, width);
  space(6.0f);
  if (act("User guide", colour::CHOSEN).clicked) press = HelpPress::Guide;
  ImGui::SameLine();
  if (act("About", colour::PLAIN).clicked) press = HelpPress::About;
  space(4.0f);
  const float screen = ImGui::GetIO().DisplaySize.y;
  // The table takes what the body limit leaves after 110 points for the text and buttons, held to
  // 80..790: a limit of 600 gives 490.
  const float table_height = std::min(790.0f, std::max(80.0f, body_limit(screen) - 110.0f));
  ImGui::BeginChild("##keys", ImVec2(width, table_height), false);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9.0f, 3.0f));
  if (ImGui::BeginTable("##key table", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    // The middle column takes the width left after 150 for the keys and 270 for the third column,
    // at most 520, and every column is at least 96 wide: a width of 800 gives 380.
    const float key_w = 150.0f, what_w = std::min(520.0f, width - key_w - 270.0f), where_w = 250.0f;
    ImGui::TableSetupColumn("Key", ImGuiTableColumnFlags_WidthFixed, std::max(96.0f, key_w));
    ImGui::TableSetupColumn("What it does", ImGuiTableColumnFlags_WidthFixed, std::max(96.0f, what_w));
    ImGui::TableSetupColumn("On the screen", ImGuiTableColumnFlags_WidthFixed, std::max(96.0f, where_w));
    ImGui::TableNextRow();
    // The header is drawn as an ordinary first row in the strong face and DIM colour.
    for (std::string_view t : {"Key", "What it does", "On the screen"}) {
      ImGui::TableNextColumn();
      text(t, Font{Family::Strong, 12.5f}, colour::DIM);
    }
    // Each row puts the keys in gold, then the action wrapped at the middle column's width, then
    // the screen place wrapped at 250.
    for (const HelpRow& row : rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text(row.keys, Font{Family::Proportional, 13.0f}, GOLD);
      ImGui::TableNextColumn();
      text(row.action, Font{Family::Proportional, 13.0f}, colour::TEXT, what_w);
      ImGui::TableNextColumn();
      text(row.screen, Font{Family::Proportional, 13.0f}, colour::DIM, where_w);
    }
    ImGui::EndTable();
  }
  // Pops the cell padding pushed before the table, after EndTable.
  ImGui::PopStyleVar();
  ImGui::EndChild();
  space(8.0f);
  if (act("Close", colour::PLAIN).clicked) press = HelpPress::Close;
  ImGui::SameLine();
  hint("Enter or Esc: close \xC2\xB7 A: About");
  return press;
}

// Returns a Link press carrying its address, or only the kind for Copy, Credits and Close; with no
// press its kind stays at the default.
AboutPress about_body(const Dialog::About& box, bool plugin, ImTextureID icon_texture) {
  AboutPress press;
  const float width = ImGui::CalcItemWidth();
  const auto& product = product::current();
  space(6.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The 64-point space is reserved even when there is no icon texture, so the name and the lines
  // below it sit in the same place either way.
  ImGui::Dummy(ImVec2(64, 64));
  if (icon_texture) ImGui::GetWindowDrawList()->AddImage(icon_texture, at, ImVec2(at.x + 64, at.y + 64));
  ImGui::SameLine(0.0f, 14.0f);
  text(product.name, Font{Family::Strong, 28.0f}, colour::TEXT);
  space(10.0f);
  const Font f14{Family::Proportional, 14.0f};
  text(std::string("Version ") + std::string(VERSION), f14, colour::TEXT);
  text("\xC2\xA9 2026 Verrawork", f14, colour::TEXT);
  if (link("https://verrawork.example", 14.0f)) {
    press = AboutPress{AboutPress::Kind::Link, "https://verrawork.example"};
  }
  text("Every message is read. An answer comes within a few days, sooner for a fault with its "
       "details attached.",
       f14, colour::TEXT, width);
  space(14.0f);
  if (act("Copy details", colour::PLAIN).clicked) press.kind = AboutPress::Kind::Copy;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("The version, this build, the operating system and how it is playing, as text for a fault report.");
  ImGui::SameLine();
  // The Credits button shows as chosen while the credits are open; pressing it only reports
  // Credits, and the caller sets the box's `more`.
  if (act("Credits", box.more ? colour::CHOSEN : colour::PLAIN).clicked)
    press.kind = AboutPress::Kind::Credits;
  // "Copied" appears beside the buttons while the box's `copied` flag is set.
  if (box.copied) {
    ImGui::SameLine();
    text("Copied", Font{Family::Proportional, 13.0f}, rgb(60, 210, 90));
  }
  ImGui::SameLine();
  if (act("Close", colour::PLAIN).clicked) press.kind = AboutPress::Kind::Close;
  space(8.0f);
  if (box.more) {
    const float screen = ImGui::GetIO().DisplaySize.y;
    // The credits panel takes the body limit minus 220, held to 80..220, plus 16 for its 8-point
    // padding on each side: a limit of 500 gives 220 + 16.
    const float h = std::clamp(body_limit(screen) - 220.0f, 80.0f, 220.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(16, 18, 22));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    ImGui::BeginChild("##credits", ImVec2(width, h + 16.0f), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    const Font small{Family::Proportional, 12.5f};
    // Each credit wraps 24 points inside the panel width; a clicked link replaces whatever was
    // pressed earlier in the frame.
    auto row = [&](std::string_view words, std::string_view address) {
      text(words, small, colour::DIM, width - 24.0f);
      if (!address.empty() && link(address, 12.5f)) press = AboutPress{AboutPress::Kind::Link, std::string(address)};
      space(3.0f);
    };
    for (const Credit& c : CREDITS) row(c.words, c.link);
    // The plug-in adds one more credit row, with no link.
    if (plugin) row("VST\xC2\xAE is a registered trademark of Steinberg Media Technologies GmbH.", "");
    ImGui::EndChild();
    // Pops the two style variables and the colour pushed for the panel, after EndChild.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
  } else {
    // The Esc hint shows only while the credits are closed.
    hint("Esc: close");
  }
  return press;
}

}  // namespace fretverra::live::gui
