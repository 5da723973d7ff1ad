// The make-video options and the checks shared with the composer's video request.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/args.h"
#include "app/product.h"
#include "app/video/hand/request.h"

namespace fretverra::video::hand {
namespace {

namespace fs = std::filesystem;

// Passed to choices_sent and backdrop::allowed as the file system lookup; it answers ext4 whatever
// the path, so the picture checks here do not depend on the machine.
std::optional<std::string> local_fs(const std::string&) { return std::string("ext4"); }

// Creates a .png in the temp folder, named by process id, that holds only text; the checks here
// use its path and name and do not decode it. The destructor removes it.
struct Picture {
  fs::path path =
      fs::temp_directory_path() / ("request_test_" + std::to_string(::getpid()) + ".png");
  Picture() { std::ofstream(path) << "not decoded here"; }
  ~Picture() { fs::remove(path); }
};

using Opt = std::optional<std::string>;

TEST(VideoChecks, SwitchesAndFolders) {
  // Words are matched without regard to case, but a leading space, an empty word, 2 or another
  // language's yes is refused, with the word quoted in the error.
  for (const char* on : {"on", "YES", "True", "1"}) EXPECT_EQ(on_off(on).value(), true) << on;
  for (const char* off : {"off", "No", "FALSE", "0"}) EXPECT_EQ(on_off(off).value(), false) << off;
  for (const char* bad : {"", " on", "2", "ja"}) {
    EXPECT_EQ(
        on_off(bad).error(),
        std::string("The video's --tag, --end-card and --progress-bar take on or off, not “") +
            bad + "”.");
  }
  // An absent or empty folder, or the product's own name, gives false and ScoreVerra gives true.
  // Any other name is refused, and the message shows both the product name and the given word in
  // lower case.
  EXPECT_EQ(folder_sent(std::nullopt).value(), false);
  EXPECT_EQ(folder_sent("").value(), false);
  EXPECT_EQ(folder_sent("ScoreVerra").value(), true);
  const std::string own(product::current().name);
  EXPECT_EQ(folder_sent(own).value(), false);
  std::string lower = own;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(folder_sent("Desktop").error(),
            "The video's folder must be scoreverra or " + lower + ", not “desktop”.");
}

TEST(VideoChecks, LookChoices) {
  Picture pic;
  const std::string p = pic.path.string();
  struct Case {
    Opt colors, shape, picture, note;
    std::optional<int64_t> position;
    std::string refusal;  // empty: accepted
  };
  // Each case gives colors, shape, picture, note colour and position. Dark is accepted as a theme,
  // and a note colour needs the leading # and six hex digits. When colors and the note colour are
  // both bad, the note colour's error is the one reported.
  const Case cases[] = {
      {"WARM", "Landscape", {}, {}, {}, ""},
      {"Dark", {}, {}, {}, {}, ""},
      {"Purple", {}, {}, {}, {}, "The video's colors must be Verra, Warm or Light, not “Purple”."},
      {{}, "Tall", {}, {}, {}, "The video's shape must be vertical or landscape, not “tall”."},
      {{}, {}, p, "#00ff7F", {}, ""},
      {{}, {}, p, "COLORS", {}, ""},
      {{}, {}, p, "#00ff7", {}, "The video's note color must be colors or #RRGGBB, not “#00ff7”."},
      {{}, {}, p, "00ff7F", {}, "The video's note color must be colors or #RRGGBB, not “00ff7F”."},
      {{},
       {},
       p,
       "#00ff7G",
       {},
       "The video's note color must be colors or #RRGGBB, not “#00ff7G”."},
      {{}, {}, {}, "#00ff7F", {}, ""},  // valid without a picture: no note colour
      {"Purple", {}, {}, "#12", {}, "The video's note color must be colors or #RRGGBB, not “#12”."},
  };
  for (const Case& c : cases) {
    auto r = choices_sent(std::nullopt, c.colors, c.shape, std::nullopt, std::nullopt, std::nullopt,
                          c.picture, c.note, c.position, local_fs);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
  // Arguments in order: second line, colors, shape, tag, end card, progress bar, picture, note
  // colour, position and the file system lookup. Left out, the three switches default to on.
  auto warm = choices_sent({}, "WARM", "Landscape", {}, {}, {}, {}, {}, {}, local_fs);
  EXPECT_EQ(warm->theme, draw::ThemeName::Warm);
  EXPECT_TRUE(warm->landscape);
  EXPECT_TRUE(warm->tag && warm->card && warm->bar);
  EXPECT_EQ(choices_sent({}, "Dark", {}, {}, {}, {}, {}, {}, {}, local_fs)->theme,
            draw::ThemeName::Verra);
  EXPECT_EQ(choices_sent({}, "light", {}, {}, {}, {}, {}, {}, {}, local_fs)->theme,
            draw::ThemeName::Light);

  auto green = choices_sent({}, {}, {}, {}, {}, {}, p, "#00ff7F", {}, local_fs);
  ASSERT_TRUE(green);
  // A #RRGGBB colour is parsed without regard to case into a Picker colour. A picture with no note
  // colour gives Theme, and with no picture there is no note colour at all.
  EXPECT_EQ(green->note, (NoteColour{Way::Picker, Rgb{0x00, 0xFF, 0x7F}}));
  EXPECT_EQ(green->picture, pic.path);
  EXPECT_EQ(choices_sent({}, {}, {}, {}, {}, {}, p, {}, {}, local_fs)->note->way, Way::Theme);
  EXPECT_FALSE(choices_sent({}, {}, {}, {}, {}, {}, {}, "#00ff7F", {}, local_fs)->note);

  // The position: clamped, 500 when left out, in the direction the shape crops.
  struct At {
    std::optional<int64_t> given;
    Opt shape;
    int64_t tall, wide;
  };
  // Given positions are clamped to 0..1000 and an absent one becomes 500. The value goes to the
  // tall position unless the shape is landscape, which sends it to the wide position and leaves
  // tall at 500.
  for (const At& a : {At{-5, {}, 0, 500}, At{5000, {}, 1000, 500}, At{{}, {}, 500, 500},
                      At{250, "landscape", 500, 250}}) {
    auto c = choices_sent({}, {}, a.shape, {}, {}, {}, {}, {}, a.given, local_fs);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tall_position, a.tall);
    EXPECT_EQ(c->wide_position, a.wide);
  }
  // A picture the picture check refuses: its own words.
  auto gif = choices_sent({}, {}, {}, {}, {}, {}, "/tmp/x.gif", {}, {}, local_fs);
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error(), backdrop::allowed("/tmp/x.gif", local_fs).error());
  // Switches off, and a second line of 300 characters keeps 200.
  auto off = choices_sent(std::string(300, 'x'), {}, {}, false, false, false, {}, {}, {}, local_fs);
  // The 300-character second line is cut to its first 200 characters.
  EXPECT_EQ(off->second, std::string(200, 'x'));
  EXPECT_FALSE(off->tag || off->card || off->bar);
}

// The options as the window program's parser reads them.
std::variant<args::Parsed, args::Exit> parse(std::vector<std::string> words) {
  // A one-command program whose run command takes MakeVideoArgs' rows; parse puts the program and
  // command words in front of the test's words.
  args::Program program{"LowVerra", "1", "", {args::Command{"run", "", MakeVideoArgs::rows()}}};
  words.insert(words.begin(), {"LowVerra", "run"});
  return args::parse(program, words);
}

MakeVideoArgs options(std::vector<std::string> words) {
  auto r = parse(std::move(words));
  // A parser exit fails the test but still returns default options, so the caller goes on to its
  // next checks.
  if (auto* e = std::get_if<args::Exit>(&r)) ADD_FAILURE() << e->err;
  if (auto* p = std::get_if<args::Parsed>(&r)) return MakeVideoArgs::from(p->matches);
  return {};
}

TEST(MakeVideoOptions, MakeTheRequest) {
  // --title alone makes the parser exit, and options without --make-video give no request.
  EXPECT_TRUE(std::holds_alternative<args::Exit>(parse({"--title", "Song"})));
  EXPECT_FALSE(options({"--shape", "landscape", "--reply-port", "9000"}).request());

  auto r = options({"--make-video", "/music/my_song.mid"}).request(local_fs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->midi, fs::path("/music/my_song.mid"));
  // The title comes from the file name without its extension, with underscores turned into spaces.
  EXPECT_EQ(r->title, "my song");
  EXPECT_FALSE(r->preset);
  EXPECT_EQ(r->folder.value(), false);
  ASSERT_TRUE(r->choices && *r->choices);
  EXPECT_FALSE(r->reply);

  EXPECT_EQ(options({"--make-video", "/m.mid", "--folder", ""}).request(local_fs)->folder.value(),
            false);
  r = options({"--make-video", "/m.mid", "--title", "", "--tag", "YES", "--colors", "Dark",
               "--picture-position", "-5", "--reply-port", "9000", "--folder", "ScoreVerra"})
          .request(local_fs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "");
  EXPECT_EQ(r->folder.value(), true);
  EXPECT_EQ((*r->choices)->tall_position, 0);
  ASSERT_TRUE(r->reply);
  EXPECT_EQ(r->reply->port(), 9000);

  r = options({"--make-video", "/m.mid", "--title", std::string(300, 't')}).request(local_fs);
  EXPECT_EQ(r->title, std::string(200, 't'));
  // A bad switch refuses the choices, before a bad colour.
  r = options({"--make-video", "/m.mid", "--tag", "maybe", "--colors", "Purple"}).request(local_fs);
  // The bad switch is reported and the bad colour is not, so the switches are checked first.
  ASSERT_FALSE(*r->choices);
  EXPECT_EQ(r->choices->error(),
            "The video's --tag, --end-card and --progress-bar take on or off, not “maybe”.");
  r = options({"--make-video", "/m.mid", "--folder", "Home"}).request(local_fs);
  // A bad folder fails only the folder field, and the choices are still accepted on their own.
  EXPECT_FALSE(r->folder);
  EXPECT_TRUE(*r->choices);
}

}  // namespace
}  // namespace fretverra::video::hand
