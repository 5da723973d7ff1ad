// Render requests read from the composer's arguments: the numbers, the band's refusals and the
// rules for the files the instrument reads and writes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/remote/requests.h"

namespace fretverra::osc {
namespace {

namespace fs = std::filesystem;

// A folder for one test in the system's temporary directory, named by the process id, with a part
// file "song.kvevents" in it; it is removed with all it holds when the test ends. Calling it with
// a name gives the whole path of that name inside.
struct Folder {
  fs::path dir;
  Folder() {
    dir = fs::temp_directory_path() / ("remote_requests_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "song.kvevents") << "0 /kv/note_on 60 100\n";
  }
  ~Folder() { fs::remove_all(dir); }
  std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

Arg S(const std::string& s) { return Arg::Str(s); }
Arg I(int32_t i) { return Arg::Int(i); }
Arg F(float f) { return Arg::Float(f); }

// Reads as if from a composer at loopback port 9000, with `plain_local` deciding what lies on this
// computer.
RenderRead read(const std::vector<Arg>& args, bool band) {
  return read_render(args, band, PeerAddress::loopback(9000), plain_local);
}

// A single render takes the part file and the output, then an optional id, rate and level; when
// they are left out, the id is 0 and the rate and level stay unset.
TEST(RenderRequest, SingleRenderNumbers) {
  Folder d;
  const std::string part = d("song.kvevents");
  auto r = read({S(part), S(d("a.wav"))}, false);
  ASSERT_TRUE(r.ask) << r.refusal;
  EXPECT_EQ(r.ask->id, 0u);
  EXPECT_FALSE(r.ask->rate);
  EXPECT_FALSE(r.ask->level);
  EXPECT_TRUE(r.ask->parts.empty());
  EXPECT_EQ(r.ask->asker.port(), 9000);

  r = read({S(part), S(d("a.wav")), I(7), I(96000), I(-70)}, false);
  ASSERT_TRUE(r.ask);
  EXPECT_EQ(r.ask->id, 7u);
  EXPECT_EQ(r.ask->rate, 96000.0);
  // A level of -70 is held to -60.
  EXPECT_EQ(r.ask->level, -60.0f);
  // A rate of 4000 or 200000 is dropped without refusing the request.
  for (int32_t rate : {4000, 200000}) {
    r = read({S(part), S(d("a.wav")), F(2.5f), I(rate)}, false);
    ASSERT_TRUE(r.ask);
    EXPECT_FALSE(r.ask->rate);
    EXPECT_EQ(r.ask->id, 3u);  // halves away from zero
  }
  r = read({S(part), S(d("a.wav")), I(-1)}, false);
  ASSERT_TRUE(r.ask);
  // A negative id keeps its bits, so -1 comes back as 0xFFFFFFFF.
  EXPECT_EQ(static_cast<int32_t>(r.ask->id), -1);
}

TEST(RenderRequest, BandPartsAndRefusals) {
  Folder d;
  const std::string part = d("song.kvevents");
  // The band order is the part file, id and rate, then a channel, band level and file for each
  // part; the float 2.0 counts as channel 2, while 2.5 is refused below.
  auto r = read(
      {S(part), I(3), I(48000), I(1), I(0), S(d("bass.wav")), F(2.0f), I(-3), S(d("keys.wav"))},
      true);
  ASSERT_TRUE(r.ask) << r.refusal;
  EXPECT_EQ(r.ask->id, 3u);
  EXPECT_EQ(r.ask->rate, 48000.0);
  ASSERT_EQ(r.ask->parts.size(), 2u);
  EXPECT_EQ(r.ask->parts[1].channel, 2);
  EXPECT_EQ(r.ask->parts[1].level, -3.0f);
  // The request's output is the first part's file, and the parts' own levels leave the overall
  // level unset.
  EXPECT_EQ(r.ask->output, fs::path(d("bass.wav")));
  EXPECT_FALSE(r.ask->level);

  // Five complete parts, one more than a band may have.
  std::vector<Arg> five = {S(part), I(1), I(48000)};
  for (int ch = 1; ch <= 5; ++ch) {
    five.insert(five.end(), {I(ch), I(0), S(d("p" + std::to_string(ch) + ".wav"))});
  }
  struct Case {
    std::vector<Arg> args;
    std::string refusal;
  };
  const Case cases[] = {
      {{S(part), I(3), I(48000), I(1), I(0)},
       "after the rate, a channel, a band level and a file for each part"},
      {{S(part), I(3), I(48000)},
       "after the rate, a channel, a band level and a file for each part"},
      {{S(part), I(3), I(48000), F(2.5f), I(0), S(d("a.wav"))},
       "a channel that isn't a whole number from 1 to 16"},
      {{S(part), I(3), I(48000), I(17), I(0), S(d("a.wav"))},
       "a channel that isn't a whole number from 1 to 16"},
      {{S(part), I(3), I(48000), S("1"), I(0), S(d("a.wav"))},
       "a channel that isn't a whole number from 1 to 16"},
      {{S(part), I(3), I(48000), I(2), S("loud"), S(d("a.wav"))},
       "channel 2's band level is not a number"},
      {{S(part), I(3), I(48000), I(2), I(0), I(5)}, "channel 2's file is not a path"},
      {{S(part), I(3), I(48000), I(2), I(0), S(d("a.wav")), I(2), I(0), S(d("b.wav"))},
       "channel 2 is given twice"},
      {five, "5 parts: at most 4"},
  };
  // A refusal still carries the id when the second argument is an integer, so that the refused
  // answer can name it; here that is 3, or 1 for the five parts.
  for (const Case& c : cases) {
    r = read(c.args, true);
    EXPECT_FALSE(r.ask) << c.refusal;
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.id,
              c.args.size() > 1 && c.args[1].is_int() ? static_cast<uint32_t>(c.args[1].i) : 0u);
  }
}

TEST(RenderRequest, OnlyWholeLocalWavPathsAreWritten) {
  Folder d;
  const std::string part = d("song.kvevents");
  fs::create_directories(d("folder"));
  // A named pipe, readable only by its owner, used as a part file that is not a plain file.
  ASSERT_EQ(::mkfifo(d("pipe").c_str(), 0600), 0);
  struct Case {
    std::vector<Arg> args;
    bool band;
    std::string refusal;  // empty: accepted
  };
  // An uppercase .WAV passes; a relative path, another extension or a bare ".wav" name is refused,
  // and "//server/share" is not local by `plain_local`.
  const Case cases[] = {
      {{S(part), S(d("out.WAV"))}, false, ""},
      {{S(part), S("out.wav")},
       false,
       "the output file “out.wav” is not a whole path ending in .wav"},
      {{S(part), S(d("out.flac"))},
       false,
       "the output file “" + d("out.flac") + "” is not a whole path ending in .wav"},
      {{S(part), S(d(".wav"))},
       false,
       "the output file “" + d(".wav") + "” is not a whole path ending in .wav"},
      {{S(part), S("//server/share/out.wav")},
       false,
       "the output file “//server/share/out.wav” is not on this computer"},
      {{S("song.kvevents"), S(d("out.wav"))},
       false,
       "the part file “song.kvevents” is not a whole path to a file"},
      // Whether a whole path names a file the render finds out, answering a missing file and
      // one that cannot be used alike.
      {{S(d("pipe")), S(d("out.wav"))}, false, ""},
      {{S(d("folder")), S(d("out.wav"))}, false, ""},
      {{S(d("missing.mid")), S(d("out.wav"))}, false, ""},
      {{S(d("song.wav")), S(d("folder/../song.wav"))},
       false,
       "the output file “" + d("folder/../song.wav") + "” is the part file"},
      {{S(part), I(1), I(48000), I(1), I(0), S(d("a.wav")), I(2), I(0), S(d("./a.wav"))},
       true,
       "channels 1 and 2 are written to one file “" + d("./a.wav") + "”"},
      {{S(part), I(1), I(48000), I(1), I(0), S("a.wav")},
       true,
       "the output file “a.wav” is not a whole path ending in .wav"},
  };
  for (const Case& c : cases) {
    const auto r = read(c.args, c.band);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ask) << r.refusal;
    } else {
      EXPECT_FALSE(r.ask) << c.refusal;
      EXPECT_EQ(r.refusal, c.refusal);
    }
  }
  // The part file itself, by another spelling (whether it is there or not, as above), or
  // through a link.
  std::ofstream(d("song.wav")) << "x";
  // Now that song.wav exists, the other spelling is refused in the same way.
  auto r = read({S(d("song.wav")), S(d("folder/../song.wav"))}, false);
  EXPECT_FALSE(r.ask);
  EXPECT_EQ(r.refusal, "the output file “" + d("folder/../song.wav") + "” is the part file");
  // A link to the part file is refused too.
  fs::create_symlink(d("song.wav"), d("link.wav"));
  r = read({S(d("song.wav")), S(d("link.wav"))}, false);
  EXPECT_FALSE(r.ask);
  // An output on a network file system, by the program's check.
  const std::vector<Arg> args = {S(part), S(d("out.wav"))};
  // A local check that says no to everything turns away even an output in the temporary folder.
  r = read_render(args, false, PeerAddress::loopback(9000), [](const fs::path&) { return false; });
  EXPECT_EQ(r.refusal, "the output file “" + d("out.wav") + "” is not on this computer");
}

// With a capacity of 256, puts of 0 to 255 succeed and the rest fail; taking the oldest, 0, frees
// one place for 1000. Once the queue is closed, put fails and take gives nothing, though 255 items
// still wait.
TEST(RequestQueue, HoldsAtMostItsCapacity) {
  Requests<int> q;
  for (int i = 0; i < 300; ++i) EXPECT_EQ(q.put(i), i < 256);
  EXPECT_EQ(q.take(), 0);
  EXPECT_TRUE(q.put(1000));
  q.close();
  EXPECT_FALSE(q.put(1));
  EXPECT_FALSE(q.take());
}

}  // namespace
}  // namespace fretverra::osc
