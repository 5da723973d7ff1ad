// The window program as a user meets it: keys that choose in a choice list, the Play button
// after the song has ended, driven through the real program with xdotool; and the status line
// when no chooser program is installed.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/presets.h"
#include "app/product.h"
#include "window/chooser.h"
#include "window/tests/real_program.h"

namespace fs = std::filesystem;

namespace {

using namespace fretverra::window::testing;
using fretverra::live::Action;

// The tools the real program is driven and watched with; the test skips without them.
std::optional<std::string> cannot_drive() {
  if (!have_display()) return "no X display (run under xvfb-run)";
  if (auto missing = missing_tool({"xwd", "xdotool"})) return *missing + " is not installed";
  return std::nullopt;
}

TEST(ChoiceKeys, EnterAndSpaceChooseTheHighlightedPreset) {
  if (auto why = cannot_drive()) GTEST_SKIP() << *why;
  // The list opens on Default; Down moves past the next heading to the first built-in preset,
  // kept under its name.
  const auto built_in = fretverra::detail::built_ins_of(fretverra::product::BASS.name);
  ASSERT_FALSE(built_in.empty());
  const std::string second = "set:" + built_in.front().name;
  for (const char* choose : {"Return", "space"}) {
    std::optional<std::string> kept;
    {
      Program p("1");
      ASSERT_TRUE(p.shown()) << "the window did not show";
      // The list is open once the top bar is dimmed under its backdrop.
      p.key("p");
      const Pixel dimmed = p.at_when(4, 4, [](const Pixel& b) { return b && (*b)[2] < 22; });
      ASSERT_TRUE(dimmed && (*dimmed)[2] < 22) << choose << ": no list opened";
      // The highlighted row, the first of its colour down the middle of the screen, has moved
      // down before the key that chooses it.
      auto highlight = [&] { return p.first_down(p.width() / 2, 0, {70, 84, 112}); };
      std::optional<double> first, moved;
      ASSERT_TRUE(when([&] { return (first = highlight()).has_value(); }))
          << choose << ": no highlighted row";
      p.key("Down");
      ASSERT_TRUE(when([&] { return (moved = highlight()) && *moved > *first; }))
          << choose << ": the highlight did not move from " << *first;
      p.key(choose);
      // The box has closed: the top bar shows undimmed again.
      const Pixel bar = p.at_when(4, 4, [](const Pixel& b) { return near(b, {30, 34, 44}); });
      EXPECT_TRUE(near(bar, {30, 34, 44})) << choose << ": " << show(bar);
      ASSERT_EQ(p.quit(), 0) << choose;
      kept = fretverra::live::setting(p.settings(), "preset");
    }
    EXPECT_EQ(kept, second) << choose;
  }
}

TEST(PlayButton, ReadsPlayOnceTheSongHasEnded) {
  if (auto why = cannot_drive()) GTEST_SKIP() << *why;
  // A song of one note, two seconds long: time enough to see Stop while it plays.
  const fs::path song = one_note_song("play-song", "two seconds.mid", 1920);
  Program p("1", {song.string()});
  ASSERT_TRUE(p.shown()) << "the window did not show";
  // The Play button spans 8..100 by 88..112 points; its fill shows left of its text.
  const std::array<int, 3> green{30, 92, 50}, red{120, 30, 20};
  auto fill = [&] { return p.at(14, 100); };
  const Pixel before = fill();
  EXPECT_TRUE(near(before, green)) << show(before);
  // Enter plays the file from its start (the pointer stays off the button, which it would
  // light).
  p.key("Return");
  bool stop_shown = false, play_again = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!play_again && std::chrono::steady_clock::now() < end) {
    const auto px = fill();
    stop_shown = stop_shown || near(px, red);
    play_again = stop_shown && near(px, green);
    if (!play_again) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(stop_shown) << "the button never read Stop while the song played";
  EXPECT_TRUE(play_again) << "the button still reads Stop after the song ended: " << show(fill());
  fs::remove_all(song.parent_path());
}

// A PATH that holds no chooser program: the MIDI file's Browse and the color chooser say on the
// status line which program to install, and no dialog is waited for.
TEST(Choosers, WithoutTheirProgramTheStatusLineNamesIt) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const fs::path home = temp_folder("no-chooser");
  fs::create_directories(home / "empty-bin");
  struct PathFor {
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathFor(const fs::path& only) { ::setenv("PATH", only.c_str(), 1); }
    ~PathFor() { ::setenv("PATH", old.c_str(), 1); }
  };
  std::optional<PathFor> path_set(std::in_place, home / "empty-bin");
  fretverra::live::LiveArgs args;
  args.settings = home / "settings.json";
  args.home = home / "data";
  args.silent = true;
  fretverra::live::Platform platform;
  fretverra::window::add_choosers(platform, [] { return std::uint64_t{0}; });
  {
    auto made = fretverra::live::App::create(args, std::move(platform));
    ASSERT_TRUE(made) << made.error();
    fretverra::live::App& app = **made;
    app.run_action(Action::of(Action::Kind::OpenMidi));
    ASSERT_TRUE(app.dialog);
    auto& list = std::get<fretverra::live::Dialog::Choose>(app.dialog->kind);
    ASSERT_EQ(list.rows[0].first, "browse");
    list.selected = 0;
    app.run_action(Action::of(Action::Kind::Ok));
    EXPECT_EQ(app.status,
              "No file chooser can open: install zenity (sudo apt-get install zenity), the program "
              "that shows it.");
    EXPECT_FALSE(app.file_answer);
    auto colour = app.colour_chooser()({1, 2, 3});
    ASSERT_EQ(colour.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(colour.get());
    EXPECT_EQ(app.status,
              "No color chooser can open: install zenity (sudo apt-get install zenity), the "
              "program that shows it.");
  }
  path_set.reset();
  fs::remove_all(home);
}

}  // namespace
