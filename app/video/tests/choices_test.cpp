// The Make video box's remembered choices: defaults, each stored key falling back alone, picture
// entries read leniently and kept whole, exact file bytes, and programs sharing the file.
#include "app/video/hand/choices.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "testing/audio_test_files.h"

namespace fretverra::video::hand {
namespace {

using Json = nlohmann::json;

// Points XDG_CONFIG_HOME at the scratch folder, so the choices file resolves to
// dir/Verrawork/video.json. TearDown restores the variable so later tests in the same process see
// the real setting.
class ChoicesFile : public audio_tests::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    // An unset variable leaves saved_ empty, so TearDown unsets it again rather than setting it to
    // an empty string.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    file = dir / "Verrawork" / "video.json";
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ScratchFolder::TearDown();
  }
  void put(const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // Binary mode writes the text byte for byte, including BOMs and invalid UTF-8, with no newline
    // translation.
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string text() const { return audio_tests::slurp(file); }
  Json json() const { return Json::parse(text()); }
  std::filesystem::path file;

 private:
  std::optional<std::string> saved_;
};

// The exact bytes keep writes for defaults: keys sorted, two-space indent, no trailing newline.
// Positions appear only inside picture entries, never at the top level.
const char* const DEFAULT_FILE =
    "{\n"
    "  \"bar\": true,\n"
    "  \"card\": true,\n"
    "  \"colours\": {},\n"
    "  \"landscape\": false,\n"
    "  \"note\": null,\n"
    "  \"picture\": null,\n"
    "  \"second\": \"\",\n"
    "  \"tag\": true,\n"
    "  \"theme\": \"Verra\",\n"
    "  \"version\": 1\n"
    "}";

TEST_F(ChoicesFile, DefaultsAndTheirFile) {
  EXPECT_EQ(choices_file(), file);
  const Choices c = Choices::load();
  EXPECT_EQ(c.second, "");
  EXPECT_EQ(c.theme, draw::ThemeName::Verra);
  EXPECT_TRUE(c.tag && c.card && c.bar);
  EXPECT_FALSE(c.landscape);
  EXPECT_FALSE(c.picture);
  EXPECT_FALSE(c.note);
  // Positions run from 0 to 1000, and 500 is the middle.
  EXPECT_EQ(c.tall_position, 500);
  EXPECT_EQ(c.wide_position, 500);
  c.keep();
  EXPECT_EQ(text(), DEFAULT_FILE);
  // A file that is an array, or that starts with a byte-order mark, is no file: replaced whole.
  for (const char* bad : {"[1, 2]", "\xEF\xBB\xBF{\"theme\": \"Warm\"}", "{\"theme\": \"Warm\"} x",
                          "{\"theme\": \"Warm\",}", "// note\n{}", "\xff"}) {
    put(bad);
    // An array, a BOM, trailing text, a trailing comma, a comment or invalid UTF-8 each make the
    // whole file unreadable, so every key takes its default.
    EXPECT_EQ(Choices::load().theme, draw::ThemeName::Verra) << bad;
    // A default-constructed Choices writes the same bytes as the loaded defaults, overwriting the
    // unreadable file.
    Choices{}.keep();
    EXPECT_EQ(text(), DEFAULT_FILE) << bad;
  }
}

TEST_F(ChoicesFile, EntriesAndNotesWrittenExactly) {
  Choices c;
  c.second = "Live at \"home\"\n";
  c.theme = draw::ThemeName::Light;
  c.landscape = true;
  c.picture = "/p/sea.jpg";
  c.note = NoteColour{Way::Eyedropper, {1, 2, 3}};
  c.tall_position = 250;
  // keep_for_picture copies the note and both positions into colours under the picture path; it
  // must run before keep for the entry to reach the file.
  c.keep_for_picture();
  c.keep();
  EXPECT_EQ(text(),
            "{\n"
            "  \"bar\": true,\n"
            "  \"card\": true,\n"
            "  \"colours\": {\n"
            "    \"/p/sea.jpg\": {\n"
            "      \"colour\": [\n"
            "        1,\n"
            "        2,\n"
            "        3\n"
            "      ],\n"
            "      \"position_tall\": 250,\n"
            "      \"position_wide\": 500,\n"
            "      \"way\": \"Eyedropper\"\n"
            "    }\n"
            "  },\n"
            "  \"landscape\": true,\n"
            "  \"note\": {\n"
            "    \"colour\": [\n"
            "      1,\n"
            "      2,\n"
            "      3\n"
            "    ],\n"
            "    \"way\": \"Eyedropper\"\n"
            "  },\n"
            "  \"picture\": \"/p/sea.jpg\",\n"
            "  \"second\": \"Live at \\\"home\\\"\\n\",\n"
            "  \"tag\": true,\n"
            "  \"theme\": \"Light\",\n"
            "  \"version\": 1\n"
            "}");
  const Choices back = Choices::load();
  EXPECT_EQ(back.colours, c.colours);
  EXPECT_EQ(back.note, c.note);
  EXPECT_EQ(back.second, c.second);
  // A freshly loaded Choices has no entries in touched.
  EXPECT_TRUE(back.touched.empty());

  // A picture path that is not text writes nothing.
  c.picture = "/p/\xff.jpg";
  c.second = "changed";
  c.keep();
  EXPECT_EQ(Choices::load().second, "Live at \"home\"\n");
}

TEST_F(ChoicesFile, BadKeysFallBackAlone) {
  struct Case {
    const char* text;
    // theme is the enum's number: Verra 0, Warm 1, Light 2.
    const char* expect;  // fields as "theme tag version second"
  } cases[] = {
      {R"({"theme": "Warm", "other": 3})", "1 true 1 "},
      {R"({"theme": "warm", "second": "s"})", "0 true 1 s"},
      {R"({"theme": 2, "tag": false})", "0 false 1 "},
      {R"({"theme": {"Light": null}, "tag": "no"})", "2 true 1 "},
      {R"({"theme": {"Light": 1}})", "0 true 1 "},
      {R"({"version": -1, "second": "x"})", "0 true 1 x"},
      {R"({"version": 1.5})", "0 true 1 "},
      {R"({"version": 7, "theme": "Warm", "theme": "Light"})", "2 true 7 "},
  };
  // Names match case-sensitively ("warm" falls back). A wrong type falls back for that key alone.
  // A theme may also be an object whose key names it with a null value. version must be a
  // non-negative integer. Of duplicate keys, the last wins.
  for (const Case& c : cases) {
    put(c.text);
    const Choices k = Choices::load();
    const std::string got = std::to_string(int(k.theme)) + (k.tag ? " true " : " false ") +
                            std::to_string(k.version) + " " + k.second;
    EXPECT_EQ(got, c.expect) << c.text;
  }
  // A foreign key survives keep, in its sorted place; versions 7 and 0.
  put(R"({"theme": "Warm", "mine": {"a": [1, 2]}, "version": 7})");
  // "mine" is unknown but is written back unchanged, in sorted order just after "landscape".
  // Version 7 is kept as it was read, while version 0 is rewritten as 1.
  Choices::load().keep();
  EXPECT_EQ(json()["mine"], Json::parse(R"({"a": [1, 2]})"));
  EXPECT_EQ(json()["theme"], "Warm");
  EXPECT_EQ(json()["version"], 7);
  EXPECT_NE(text().find("\"landscape\": false,\n  \"mine\": {"), std::string::npos);
  put(R"({"version": 0})");
  Choices::load().keep();
  EXPECT_EQ(json()["version"], 1);
}

TEST_F(ChoicesFile, PictureEntries) {
  put(R"({"colours": {
    "a": {"way": "Picker", "colour": [9, 8, 7], "position_tall": 350.5, "position_wide": 2000},
    "b": {"way": "Picker", "colour": [9, 8, 7], "position_tall": -350.5, "extra": 1},
    "c": ["Theme", [1, 1, 1], "x"],
    "d": {"way": "Brush", "colour": [1, 2, 3]},
    "e": {"way": "Picker", "colour": [1, 2]},
    "f": {"way": "Picker", "colour": [1, 2, 256]},
    "g": {"way": "Picker", "colour": [1, 2, 3.5]},
    "h": ["Theme"],
    "i": ["Theme", [1, 1, 1], 1, 2, 3]},
    "note": ["Picker", [5, 6, 7]]})");
  // An entry is an object or a two-or-three-element array. Ways must be known, and a colour needs
  // three integers from 0 to 255. a and b fit, and c's third element is ignored. d to i each break
  // one of these rules.
  Choices c = Choices::load();
  ASSERT_EQ(c.colours.size(), 3u);
  // 350.5 rounds to 351, 2000 is clamped to 1000, -350.5 is clamped to 0 and a missing position
  // becomes 500.
  EXPECT_EQ(c.colours["a"], (Kept{Way::Picker, {9, 8, 7}, 351, 1000}));
  EXPECT_EQ(c.colours["b"], (Kept{Way::Picker, {9, 8, 7}, 0, 500}));
  EXPECT_EQ(c.colours["c"], (Kept{Way::Theme, {1, 1, 1}, 500, 500}));
  EXPECT_EQ(c.note, (NoteColour{Way::Picker, {5, 6, 7}}));
  // Bad entries stay in the file, unchanged; good ones are written back in normal form.
  const Json before = Json::parse(text());
  // keep rewrites the good entries in normal form, dropping "extra", and copies the bad ones
  // across unchanged.
  c.keep();
  const Json after = json();
  for (const char* bad : {"d", "e", "f", "g", "h", "i"}) {
    EXPECT_EQ(after["colours"][bad], before["colours"][bad]) << bad;
  }
  EXPECT_EQ(after["colours"]["a"]["position_tall"], 351);
  EXPECT_FALSE(after["colours"]["b"].contains("extra"));
  // A note array needs exactly two elements, so one or three is rejected.
  for (const char* note : {R"({"note": ["Picker"]})", R"({"note": ["Picker", [1, 2, 3], 4]})"}) {
    put(note);
    EXPECT_FALSE(Choices::load().note) << note;
  }
}

TEST_F(ChoicesFile, KeepForPictureAndBringBack) {
  Choices c;
  c.picture = "/p/a.png";
  // With no note colour, keep_for_picture records nothing and marks nothing touched.
  c.keep_for_picture();  // no note colour: nothing remembered
  EXPECT_TRUE(c.colours.empty());
  EXPECT_TRUE(c.touched.empty());
  c.note = NoteColour{Way::Picker, {1, 2, 3}};
  c.tall_position = 10;
  c.wide_position = 990;
  c.keep_for_picture();
  c.picture = "/p/b.png";
  // bring_back loads the entry for the current picture. With no entry, or with no picture at all,
  // the note is cleared and both positions return to 500.
  c.bring_back();
  EXPECT_FALSE(c.note);
  EXPECT_EQ(c.tall_position, 500);
  EXPECT_EQ(c.wide_position, 500);
  c.picture = "/p/a.png";
  c.bring_back();
  EXPECT_EQ(c.note, (NoteColour{Way::Picker, {1, 2, 3}}));
  EXPECT_EQ(c.tall_position, 10);
  EXPECT_EQ(c.wide_position, 990);
  c.picture.reset();
  c.bring_back();
  EXPECT_FALSE(c.note);
}

TEST_F(ChoicesFile, TwoProgramsKeepEachOthersEntries) {
  Choices::load().keep();
  // mine is loaded before the child writes, so it holds a stale view of the file.
  Choices mine = Choices::load();
  // Another program reads the same file, sets picture B's entry and writes first.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Choices other = Choices::load();
    other.picture = "/p/b.png";
    other.note = NoteColour{Way::Eyedropper, {2, 2, 2}};
    other.keep_for_picture();
    // _exit ends the child without returning into the test runner, so only the parent reports
    // results and removes the scratch folder.
    other.keep();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  mine.picture = "/p/a.png";
  mine.note = NoteColour{Way::Picker, {1, 1, 1}};
  mine.keep_for_picture();
  // keep merges with what is now on disk: B from the child survives beside mine's A, so stale
  // loads do not drop other programs' entries.
  mine.keep();
  Choices both = Choices::load();
  EXPECT_EQ(both.colours.size(), 2u);
  EXPECT_EQ(both.colours["/p/b.png"].colour, (Rgb{2, 2, 2}));
  EXPECT_EQ(both.colours["/p/a.png"].colour, (Rgb{1, 1, 1}));
  // When both changed B, the later writer's entry wins.
  mine.picture = "/p/b.png";
  mine.note = NoteColour{Way::Picker, {3, 3, 3}};
  mine.keep_for_picture();
  mine.keep();
  // Both programs touched B, so the later keep overwrites the child's entry.
  EXPECT_EQ(Choices::load().colours["/p/b.png"].colour, (Rgb{3, 3, 3}));
}

}  // namespace
}  // namespace fretverra::video::hand
