// The video subcommand: the options' checks in their order, the names it saves under, and one
// real video read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/cli/tests/cli_run.h"
#include "app/cli/tests/render_fake_sound.h"
#include "app/cli/video.h"
#include "app/product.h"
#include "app/video/draw/painter.h"
#include "app/video/song.h"
#include "app/video/mf/fake_encoders.h"
#include "testing/smf_builder.h"

namespace fretverra::video {
namespace {

namespace fs = std::filesystem;

// The product name appears in the expected messages and in the path of the default videos folder.
std::string name() { return std::string(product::current().name); }

// Runs a shell command and gives what it wrote to stdout; stderr is included only when the command
// redirects it, and a failed popen gives "".
std::string capture(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct VideoCli : ::testing::Test {
  fs::path dir;
  mf::FakeEncoders enc;
  make::System system;
  // Handed to the fake sound, which records into it; a test that finds it empty knows no sound was
  // rendered.
  std::vector<std::string> asked;
  // The preset of each call to sound.params, recorded by the wrapper that SetUp puts around the
  // fake sound.
  std::vector<std::string> params_asked;
  SoundSource sound;

  void SetUp() override {
    // The process id and the test's name keep folders apart when tests run in parallel.
    dir = fs::temp_directory_path() /
          ("cli_video_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
    system.encoders = &enc;
    // A fixed date keeps the saved file names predictable.
    system.today = [] { return make::Date{2026, 1, 2}; };
    // An empty optional means the free space is unknown, so no space check can refuse a run.
    system.space = [](const fs::path&) { return std::optional<uint64_t>(); };
    sound = render_tests::fake_sound(&asked);
    auto params = sound.params;
    // The original params function is copied into the lambda, so the wrapper records the preset
    // and then forwards to it without calling itself.
    sound.params = [this, params](const SoundArgs& a) {
      params_asked.push_back(a.preset);
      return params(a);
    };
    write_song(dir / "s.mid");
  }
  void TearDown() override { fs::remove_all(dir); }

  static void write_song(const fs::path& p) {
    verra::testing::TrackBuilder t;
    // Two notes on channel 0 one after the other, each held for 240 ticks: pitch 45, then pitch
    // 52.
    t.note_on(0, 0, 45, 100).note_off(240, 0, 45).note_on(0, 0, 52, 110).note_off(240, 0, 52);
    t.end();
    verra::testing::SmfBuilder f(0, 1, 480);
    f.track(t);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes().data()),
               static_cast<std::streamsize>(f.bytes().size()));
  }
  // The end card is turned off, so every test starts from the input alone with all other options
  // at their defaults.
  VideoArgs args(const fs::path& input) {
    VideoArgs a;
    a.input = input;
    a.no_end_card = true;
    return a;
  }
  // The message of a refused run, or "" when it ran.
  std::string refusal(VideoArgs a, std::string* printed = nullptr) {
    std::FILE* out = std::tmpfile();
    auto s = run(std::move(a), out, system, sound);
    const std::string text = clitest::drain(out);
    if (printed) *printed = text;
    // The run's result holds an error only when it refused; success maps to "".
    return s ? "" : s.error();
  }
};

TEST_F(VideoCli, RefusalsInTheirOrder) {
  const fs::path s = dir / "s.mid";
  // A folder and a FIFO with picture-like names, used to check that picture and output paths are
  // refused when they are not regular files.
  fs::create_directories(dir / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  // 252 + 4 = 256 bytes, one past the 255-byte file-name limit in the expected message.
  const std::string long_name = std::string(252, 'n') + ".mp4";
  const struct {
    const char* what;
    std::function<void(VideoArgs&)> change;
    std::string error;
  } cases[] = {
      {"theme with a blank", [](VideoArgs& a) { a.theme = " warm"; },
       "no theme \" warm\": verra, warm or light"},
      {"relative path", [](VideoArgs& a) { a.input = "song.mid"; },
       "The MIDI file song.mid must be named by its whole path on this computer."},
      {"network path", [](VideoArgs& a) { a.input = "//server/share/x.mid"; },
       "The MIDI file x.mid is on the network. Copy it to this computer first."},
      {"wrong extension", [&](VideoArgs& a) { a.input = dir / "song.mid.txt"; },
       "That isn't a MIDI file " + name() + " can open: " + (dir / "song.mid.txt").string() + "."},
      {"dot name", [&](VideoArgs& a) { a.input = dir / ".mid"; },
       "That isn't a MIDI file " + name() + " can open: " + (dir / ".mid").string() + "."},
      {"missing", [&](VideoArgs& a) { a.input = dir / "gone.mid"; },
       "That isn't a MIDI file " + name() + " can open: " + (dir / "gone.mid").string() + "."},
      {"picture look", [&](VideoArgs& a) {
         // p.jpg does not exist, yet the look error is expected, so the look is checked before the
         // picture file.
         a.picture = dir / "p.jpg";
         a.picture_look = "soft";
       },
       "no picture look \"soft\": as-is, dimmed or blurred"},
      {"relative picture", [](VideoArgs& a) { a.picture = "p.jpg"; },
       "The background picture p.jpg must be named by its whole path on this computer."},
      {"picture a folder", [&](VideoArgs& a) { a.picture = dir / "folder.jpg"; },
       "The background picture folder.jpg is a folder. Choose a JPEG or PNG photo."},
      {"picture a pipe", [&](VideoArgs& a) { a.picture = dir / "pipe.jpg"; },
       "The background picture pipe.jpg isn't a file but a device, a pipe or a socket. Choose a "
       "JPEG or PNG photo."},
      {"picture a device", [](VideoArgs& a) { a.picture = "/dev/zero"; },
       "The background picture zero isn't a file but a device, a pipe or a socket. Choose a JPEG "
       "or PNG photo."},
      {"picture missing", [&](VideoArgs& a) { a.picture = dir / "gone.jpg"; },
       "The background picture gone.jpg isn't there any more."},
      {"six letters, no #", [](VideoArgs& a) { a.note_color = "ff8800"; },
       "The video's note color must be colors or #RRGGBB, not \u201cff8800\u201d."},
      {"bad hex", [](VideoArgs& a) { a.note_color = "#ff88zz"; },
       "The video's note color must be colors or #RRGGBB, not \u201c#ff88zz\u201d."},
      {"empty output", [](VideoArgs& a) { a.output = fs::path(); },
       "cannot make an empty path absolute"},
      {"output is the input", [&](VideoArgs& a) { a.output = s; },
       "cannot write " + s.string() + ": it is the input file"},
      {"output a folder", [&](VideoArgs& a) { a.output = dir / "folder.jpg"; },
       "The output " + (dir / "folder.jpg").string() +
           " names a folder. Name the video file to write in it."},
      {"output ends in a separator", [&](VideoArgs& a) { a.output = dir.string() + "/new/"; },
       "The output " + dir.string() + "/new/ names a folder. Name the video file to write in it."},
      {"output a device", [](VideoArgs& a) { a.output = "/dev/null"; },
       "The output /dev/null isn't a file but a device, a pipe or a socket, which a video can't "
       "replace."},
      {"output name too long", [&](VideoArgs& a) { a.output = dir / long_name; },
       "The output " + (dir / long_name).string() +
           " has a file name longer than its folder allows (255 bytes)."},
      {"preset refused", [](VideoArgs& a) { a.sound.preset = "nonesuch"; },
       "unknown preset 'nonesuch' (see `fretverra-cli presets`)"},
      {"engine refused", [](VideoArgs& a) { a.sound.preset = "broken"; },
       "the engine could not be built"},
  };
  // Each case changes one field of otherwise valid arguments, and the table follows the order in
  // which the checks run: theme, input, picture, note color, output, then preset and engine.
  for (const auto& c : cases) {
    VideoArgs a = args(s);
    c.change(a);
    params_asked.clear();
    std::string printed;
    EXPECT_EQ(refusal(std::move(a), &printed), c.error) << c.what;
    // A refused run prints nothing to its output stream.
    EXPECT_TRUE(printed.empty()) << c.what;
    // An empty output is refused before the sound's params are asked for, so output paths are
    // checked before any sound setup.
    if (std::string(c.what) == "empty output") {
      EXPECT_TRUE(params_asked.empty());
    }
  }
  // Accepted spellings.
  for (const char* ok : {"WARM", "Dark", "light"}) {
    VideoArgs a = args(s);
    a.theme = ok;
    a.output = dir / "t.mp4";
    EXPECT_EQ(refusal(std::move(a)), "") << ok;
  }
  VideoArgs upper = args(s);
  // An upper-case .MIDI extension is accepted, and so is "Colors" as a note color in any case.
  fs::copy_file(s, dir / "S2.MIDI");
  upper.input = dir / "S2.MIDI";
  upper.note_color = "Colors";
  upper.output = dir / "u.mp4";
  EXPECT_EQ(refusal(std::move(upper)), "");
  // The song, the two inputs above and their three videos: no work file.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}).size(), 6u);
}

TEST_F(VideoCli, NamesInTheVideosFolderThenTheNext) {
  const fs::path docs = dir / "docs";
  ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
  std::string first, second;
  EXPECT_EQ(refusal(args(dir / "s.mid"), &first), "");
  EXPECT_EQ(refusal(args(dir / "s.mid"), &second), "");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  const fs::path folder = docs / name() / "videos";
  // With no output named, the video is saved in the product's videos folder under the song's name
  // and the date, and the printed line starts with that path and the length.
  EXPECT_EQ(first.rfind((folder / "s_2026-01-02.mp4").string() + " (2.5 s, made in ", 0), 0u)
      << first;
  // A second run with the same name does not replace the first but adds _2.
  EXPECT_EQ(second.rfind((folder / "s_2026-01-02_2.mp4").string() + " (", 0), 0u) << second;
  // The report gives the making time to one decimal and the loudness, here -14.0 LUFS.
  EXPECT_TRUE(std::regex_search(first, std::regex(R"(made in \d+\.\d s\): -14\.0 LUFS)"))) << first;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"s_2026-01-02.mp4", "s_2026-01-02_2.mp4"}));
}

TEST_F(VideoCli, OutputReplacesOnlyARegularFile) {
  fs::create_directories(dir / "taken.mp4");
  VideoArgs a = args(dir / "s.mid");
  a.output = dir / "taken.mp4";
  a.title = "T";
  EXPECT_EQ(refusal(std::move(a)), "The output " + (dir / "taken.mp4").string() +
                                       " names a folder. Name the video file to write in it.");
  EXPECT_TRUE(asked.empty());  // refused before any sound was rendered
  // The refusal does not fall back to a name made from the title.
  EXPECT_FALSE(fs::exists(dir / "T_2026-01-02.mp4"));
  std::ofstream(dir / "old.mp4") << "old";
  VideoArgs b = args(dir / "s.mid");
  b.output = dir / "old.mp4";
  std::string printed;
  EXPECT_EQ(refusal(std::move(b), &printed), "");
  EXPECT_EQ(printed.rfind((dir / "old.mp4").string() + " (", 0), 0u);
  // The new file is larger than the 3 bytes of "old", so the video took its place.
  EXPECT_GT(fs::file_size(dir / "old.mp4"), 3u);
}

// A title longer than any file name: the video is saved all the same, under the title's first
// 200 bytes, or under the output's name.
TEST_F(VideoCli, LongTitleStillSaves) {
  std::string title;
  while (title.size() < 2000) title += "Long title \u00e9t\u00e9 ";
  VideoArgs a = args(dir / "s.mid");
  a.title = title;
  a.output = dir / "long.mp4";
  EXPECT_EQ(refusal(std::move(a)), "");
  EXPECT_TRUE(fs::is_regular_file(dir / "long.mp4"));

  const fs::path docs = dir / "docs";
  ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
  VideoArgs b = args(dir / "s.mid");
  b.title = title;
  std::string printed;
  EXPECT_EQ(refusal(std::move(b), &printed), "");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(docs / name() / "videos")) {
    names.push_back(e.path().filename());
  }
  ASSERT_EQ(names.size(), 1u);
  // Blanks in the title become underscores in the file name.
  EXPECT_EQ(names[0].rfind("Long_title_", 0), 0u);
  // At most 200 bytes of title come before the date and extension.
  EXPECT_LE(names[0].size(), 200u + std::string("_2026-01-02.mp4").size());
  // No ".part" work file is left after either save.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }
}

// One real video through FFmpeg, read back by ffprobe and ffmpeg's loudness meter.
TEST_F(VideoCli, RealVideoReadsBack) {
  if (std::system("ffprobe -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
  const fs::path here = fs::current_path();
  // Working in the scratch folder makes the relative "clip.mp4" land there; the old folder is
  // restored before any assertion can end the test.
  fs::current_path(dir);
  auto r = clitest::run({"video", (dir / "s.mid").string(), "-o", "clip.mp4", "--landscape",
                         "--no-end-card"});
  fs::current_path(here);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // The report names the output as given, relative, then the length and loudness.
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(clip\.mp4 \(2\.5 s, made in \d+\.\d s\): .*LUFS.*\n)")))
      << r.out;
  const fs::path clip = dir / "clip.mp4";
  const std::string probe = capture(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_name,profile,width,height,r_frame_rate,pix_fmt,color_space,color_range,"
      "color_primaries,color_transfer,has_b_frames,nb_read_frames,sample_rate,channels "
      "-of default=nw=1 '" + clip.string() + "'");
  // 75 frames at 30 frames per second is the 2.5 s reported; landscape gives 1920 by 1080.
  for (const char* want :
       {"codec_name=h264", "profile=High", "width=1920", "height=1080", "has_b_frames=0",
        "pix_fmt=yuv420p", "color_range=tv", "color_space=bt709", "color_transfer=bt709",
        "color_primaries=bt709", "r_frame_rate=30/1", "nb_read_frames=75", "codec_name=aac",
        "sample_rate=48000", "channels=2"}) {
    EXPECT_NE(probe.find(std::string(want) + "\n"), std::string::npos) << want << "\n" << probe;
  }
  std::ifstream f(clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), {});
  // The moov index comes before the media data, and no edit list is written.
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  EXPECT_EQ(bytes.find("edts"), std::string::npos);
  const std::string meter = capture("ffmpeg -nostats -hide_banner -i '" + clip.string() +
                                    "' -filter_complex ebur128 -f null - 2>&1");
  // ffmpeg may print a summary for a first, empty run of the filter: the last one counts.
  const std::regex integrated(R"(I:\s+(-?\d+\.\d) LUFS\s+Threshold)");
  std::string last;
  // Every match is read and the last one is kept, because the final summary is the one that
  // counts.
  for (std::sregex_iterator it(meter.begin(), meter.end(), integrated), end; it != end; ++it) {
    last = (*it)[1].str();
  }
  ASSERT_FALSE(last.empty()) << meter;
  // The file plays at the loudness the tool reported (-14 LUFS unless the limiter held a
  // peaky sound below it).
  std::smatch said;
  ASSERT_TRUE(std::regex_search(r.out, said, std::regex(R"(\): (-?\d+\.\d) LUFS)"))) << r.out;
  // The measured loudness must be within 0.3 LU of the loudness the tool printed.
  EXPECT_NEAR(std::stod(last), std::stod(said[1].str()), 0.3) << r.out;
  // The -14 LUFS target is checked only when the report does not mention the limiter.
  if (r.out.find("limiter") == std::string::npos) {
    EXPECT_NEAR(std::stod(last), -14.0, 0.3);
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }

  // Pictures decoded back at three times look like the painter's own, within the encoder's
  // tolerance: the background, the falling notes and keyboard, and the still last picture.
  std::ifstream song_file(dir / "s.mid", std::ios::binary);
  const std::string song_bytes((std::istreambuf_iterator<char>(song_file)), {});
  auto song = song::Song::read(std::span(reinterpret_cast<const uint8_t*>(song_bytes.data()),
                                         song_bytes.size()));
  ASSERT_TRUE(song);
  draw::Look look;
  look.title = "s";
  look.credit = "Made with " + name();
  look.end_card = false;
  look.landscape = true;
  auto painter = draw::Painter::make(std::move(*song), look);
  ASSERT_TRUE(painter);
  draw::Picture painted = draw::Picture::make(1920, 1080, {0, 0, 0});
  for (double t : {0.1, 0.4, 2.4}) {
    painter->scene(t, painted);
    // The frame number is round(t * 30): 0.1 s gives 3, 0.4 s gives 12, 2.4 s gives 72; the comma
    // is escaped for ffmpeg's filter parser.
    const std::string raw = capture("ffmpeg -v error -i '" + clip.string() + "' -vf select='eq(n\\," +
                                    std::to_string(int(std::lround(t * 30))) +
                                    ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    // rgb24 holds 3 bytes per pixel, 1920 * 1080 * 3, which must equal the size of the painter's
    // picture.
    ASSERT_EQ(raw.size(), painted.data.size()) << t;
    double difference = 0.0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      difference += std::abs(double(uint8_t(raw[i])) - double(painted.data[i]));
    }
    // The mean absolute difference per byte must stay under 3 of 255, which allows for compression
    // loss but not a wrong scene.
    EXPECT_LT(difference / double(raw.size()), 3.0) << t;
  }
}

}  // namespace
}  // namespace fretverra::video
