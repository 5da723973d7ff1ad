// Take files: the FLAC and MIDI pair, its names, and what a full disk, a crash or a second
// writer leave behind.
#include "app/audio/take_files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/midi_file_reader.h"
#include "testing/audio_test_files.h"
#include "testing/part_files.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using audio_tests::have_tool;
using audio_tests::slurp;
using audio_tests::tool_output;
using fretverra_core::loudness::FileLevel;
using fretverra_core::midi::EventKind;

// Every take in this file is written and read back at this sample rate, so 48000 frames are one
// second and 2400 frames are 50 ms.
constexpr double RATE = 48000.0;
// A fixed stamp passed to save_take_stamped, so every expected file name can be built ahead of
// time as STAMP plus the note count.
const std::string STAMP = "2025-03-14_091502";

// A take of `seconds` of a quiet decaying tone in chunks of 480 frames, with `notes` note-ons
// spread over its first half.
Take tone_take(double seconds, int notes, double rate = RATE) {
  Take t;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> chunk;
  for (std::size_t i = 0; i < frames; ++i) {
    // The envelope falls from 1 to e^-8 across the whole take, and the 0.3 factor keeps peaks well
    // below full scale.
    const double x = 0.3 * std::sin(2.0 * M_PI * 220.0 * double(i) / rate) *
                     std::exp(-8.0 * double(i) / double(frames));
    chunk.push_back(float(x));
    // The second channel is the first one negated, so each chunk is interleaved stereo: 960 floats
    // make 480 frames.
    chunk.push_back(float(-x));
    if (chunk.size() == 960) t.sound.push_back(std::move(chunk)), chunk.clear();
  }
  // This keeps the final short chunk when the frame count is not a multiple of 480; a 0.5 s take
  // at 48000 is exactly 50 chunks.
  if (!chunk.empty()) t.sound.push_back(std::move(chunk));
  for (int n = 0; n < notes; ++n) {
    // Note n starts n/notes of the way through the first half. For example, a 1 s take with 2
    // notes gives frames 0 and 12000.
    const auto at = static_cast<std::uint64_t>(double(n) * seconds * 0.5 * rate / notes);
    t.events.push_back({at, 0, EventKind::NoteOn(uint8_t(60 + n % 12), 90)});
    // Each note-off comes 2400 frames after its note-on, so every note adds two events; the tests
    // below count 2 × notes events.
    t.events.push_back({at + 2400, 0, EventKind::NoteOff(uint8_t(60 + n % 12))});
  }
  return t;
}

// Sorted, so the expected lists do not depend on the order the directory is listed in.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A parse failure is recorded as a test failure and gives an empty Parsed, so later size checks
// fail instead of reading a bad result.
fretverra_core::midi::Parsed read_midi(const fs::path& path) {
  const std::string bytes = slurp(path);
  auto parsed = fretverra_core::midi::parse(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : fretverra_core::midi::Parsed{};
}

class TakeFiles : public audio_tests::ScratchFolder {};

TEST_F(TakeFiles, OneNoteTakeIsAFlacAndAMidiFileThatOtherToolsRead) {
  const Take take = tone_take(2.0, 1);
  // A cut of 0 keeps every frame. The name is the stamp, then the note count, then "notes".
  auto msg = save_take_stamped(take, 0, RATE, dir / "rec", FileLevel::Engine(), STAMP);
  ASSERT_TRUE(msg.ok()) << msg.error();
  const std::string stem = STAMP + "_1_notes";
  EXPECT_EQ(names(dir / "rec"), (std::vector<std::string>{stem + ".flac", stem + ".mid"}));
  // Only the text before the '(' is compared here; the duration and note count inside the brackets
  // are checked next.
  EXPECT_EQ(msg->substr(0, msg->find('(')),
            "Recorded " + stem + ".flac and its MIDI file in the recordings folder ");
  // 96000 frames at 48000 gives 2 seconds, shown in tenths as 0:02.0.
  EXPECT_NE(msg->find("(0:02.0, 1 note"), std::string::npos) << *msg;
  EXPECT_EQ(msg->back(), '.');

  const fs::path flac = dir / "rec" / (stem + ".flac");
  if (have_tool("flac")) {
    EXPECT_EQ(tool_output("flac -t -s '" + flac.string() + "'"), "");
  }
  if (have_tool("soxi")) {
    EXPECT_EQ(tool_output("soxi -c '" + flac.string() + "'"), "2");
    EXPECT_EQ(tool_output("soxi -b '" + flac.string() + "'"), "24");
    EXPECT_EQ(tool_output("soxi -r '" + flac.string() + "'"), "48000");
    // 2 s × 48000 = 96000 samples per channel, so the encoder kept every frame.
    EXPECT_EQ(tool_output("soxi -s '" + flac.string() + "'"), "96000");
  }
  const auto midi = read_midi(dir / "rec" / (stem + ".mid"));
  ASSERT_EQ(midi.events.size(), 2u);
  EXPECT_EQ(midi.events[0].kind, EventKind::NoteOn(60, 90));
  // The MIDI reader gives times in seconds: 2400 / 48000 = 0.05 s, with a tolerance of 1/960 s.
  EXPECT_NEAR(midi.events[1].time, 2400.0 / RATE, 1.0 / 960.0);
}

TEST_F(TakeFiles, TakenNamesMoveToTheNextNumber) {
  const std::string stem = STAMP + "_3_notes";
  struct Case {
    std::vector<std::string> present;
    std::string want;
  } cases[] = {
      {{stem + ".flac"}, stem + "_2.flac"},
      {{stem + ".mid"}, stem + "_2.flac"},
      {{stem + ".flac", stem + "_2.mid"}, stem + "_3.flac"},
  };
  const Take take = tone_take(0.5, 3);
  for (const Case& c : cases) {
    fs::remove_all(dir / "rec");
    fs::create_directories(dir / "rec");
    // Each present file holds "mine", so the loop below can prove the writer never overwrote it.
    for (const auto& p : c.present) std::ofstream(dir / "rec" / p) << "mine";
    auto msg = save_take_stamped(take, 0, RATE, dir / "rec", FileLevel::Engine(), STAMP);
    ASSERT_TRUE(msg.ok()) << msg.error();
    EXPECT_NE(msg->find("Recorded " + c.want + " "), std::string::npos) << *msg;
    for (const auto& p : c.present) EXPECT_EQ(slurp(dir / "rec" / p), "mine") << p;
  }
}

TEST_F(TakeFiles, EventsPastTheCutStayOutOfTheMidiFileButCount) {
  Take take = tone_take(1.0, 2);
  take.events.push_back({47000, 3, EventKind::NoteOn(70, 64)});  // within the dropped tail
  // Cutting 2000 frames from the 48000-frame take keeps 46000, so the note-on at frame 47000 lies
  // in the dropped tail. It still counts in the name (_3_notes), but not in the file.
  auto msg = save_take_stamped(take, 2000, RATE, dir, FileLevel::Engine(), STAMP);
  ASSERT_TRUE(msg.ok()) << msg.error();
  const auto midi = read_midi(dir / (STAMP + "_3_notes.mid"));
  // 4 events are the two tone notes and their note-offs; the third note-on is absent.
  EXPECT_EQ(midi.events.size(), 4u);
  if (have_tool("soxi")) {
    EXPECT_EQ(tool_output("soxi -s '" + (dir / (STAMP + "_3_notes.flac")).string() + "'"), "46000");
  }
}

TEST_F(TakeFiles, ATakeAbove96kHzKeepsItsNotesAndItsSoundAsFloatWav) {
  // The take is made at 192000 so its frame count matches the rate passed to the writer.
  const Take take = tone_take(0.5, 2, 192000.0);
  auto msg = save_take_stamped(take, 0, 192000.0, dir, FileLevel::Engine(), STAMP);
  ASSERT_TRUE(msg.ok()) << msg.error();
  const std::string stem = STAMP + "_2_notes";
  // At this rate the sound is written as .wav, not .flac, and the MIDI file is still written.
  EXPECT_EQ(names(dir), (std::vector<std::string>{stem + ".mid", stem + ".wav"}));
  EXPECT_NE(msg->find(".wav (a 32-bit float WAV file"), std::string::npos) << *msg;
  EXPECT_EQ(read_midi(dir / (stem + ".mid")).events.size(), 4u);
  if (have_tool("soxi")) {
    EXPECT_EQ(tool_output("soxi -r '" + (dir / (stem + ".wav")).string() + "'"), "192000");
  }
}

TEST_F(TakeFiles, WritersInTheSameSecondNeverShareAName) {
  const Take take = tone_take(1.0, 4);
  constexpr int WRITERS = 6;
  std::vector<std::thread> threads;
  threads.reserve(WRITERS);
  std::vector<std::string> results(WRITERS);
  for (int i = 0; i < WRITERS; ++i) {
    // All six writers use the same stamp and note count, so only the numbering can keep their
    // names apart.
    threads.emplace_back([&, i] {
      auto r = save_take_stamped(take, 0, RATE, dir, FileLevel::Engine(), STAMP);
      results[i] = r.ok() ? *r : "error " + r.error();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> sounds;
  for (const auto& r : results) {
    ASSERT_EQ(r.rfind("Recorded ", 0), 0u) << r;
    // 9 is the length of "Recorded ", so this takes the sound file's name up to the next space.
    sounds.insert(r.substr(9, r.find(' ', 9) - 9));
  }
  EXPECT_EQ(sounds.size(), std::size_t(WRITERS));
  // Each writer leaves one sound file and one MIDI file, and no temporaries remain.
  EXPECT_EQ(names(dir).size(), std::size_t(2 * WRITERS));
  // One of the clashing writers must have moved to number 2.
  EXPECT_TRUE(sounds.count(STAMP + "_4_notes_2.flac"));
}

// Runs `body` in a forked child and gives its exit status.
template <typename F>
int in_fork(F body) {
  // The child runs body, then exits with status 0 if body returns; the parent waits for it and
  // returns the raw wait status.
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(TakeFiles, AFullDiskLeavesNothingHalfWrittenUnderAKeptName) {
  const Take take = tone_take(3.0, 5);
  in_fork([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);  // the notes fit, the sound does not
    auto r = save_take_stamped(take, 0, RATE, dir, FileLevel::Engine(), STAMP);
    ::_exit(r.ok() ? 1 : 0);
  });
  // The notes are whole and kept; no sound file carries a name.
  const std::string stem = STAMP + "_5_notes";
  // Only the MIDI file, written within the 4096-byte limit, is left. The failed sound leaves
  // neither its name nor a temporary file.
  EXPECT_EQ(names(dir), (std::vector<std::string>{stem + ".mid"}));
  // 10 events are the 5 note-ons and their 5 note-offs.
  EXPECT_EQ(read_midi(dir / (stem + ".mid")).events.size(), 10u);
}

// Killed while it encodes, the moment its first temporary name is made (the MIDI file's), and
// the moment its second is (the sound's, just before both take their names).
TEST_F(TakeFiles, AWriterKilledMidwayLeavesOnlyWholeFiles) {
  // 20 seconds of audio keeps the encoder busy long enough to be killed partway through.
  const Take take = tone_take(20.0, 8);
  // For case 0, the parent kills the child a few milliseconds after the pipe shows it has started.
  // For cases 1 and 2, PartWatch sends SIGKILL when the first or second temporary name appears in
  // dir.
  for (int at_part : {0, 1, 2}) {
    SCOPED_TRACE("at temporary name " + std::to_string(at_part));
    fs::remove_all(dir);
    fs::create_directories(dir);
    verra::testing::PartWatch parts(dir);
    ASSERT_TRUE(parts.watching());
    int begun[2];
    // The child writes one byte before it starts saving, so poll tells the parent the writer has
    // begun.
    ASSERT_EQ(::pipe(begun), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(begun[0]);
      (void)!::write(begun[1], "b", 1);
      ::close(begun[1]);
      (void)save_take_stamped(take, 0, RATE, dir, FileLevel::Engine(), STAMP);
      ::_exit(0);
    }
    ::close(begun[1]);
    if (at_part == 0) {
      pollfd p{begun[0], POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the writer never began";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a moment into its work
      ::kill(pid, SIGKILL);
    } else {
      EXPECT_EQ(parts.signal_at(at_part, pid, SIGKILL, 60000), at_part);
    }
    ::close(begun[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Whatever the moment of the kill, each name left must be a whole MIDI or FLAC file or a .part
    // temporary.
    for (const auto& n : names(dir)) {
      const fs::path p = dir / n;
      if (n.ends_with(".mid")) {
        // 16 events are the 8 note-ons and their 8 note-offs.
        EXPECT_EQ(read_midi(p).events.size(), 16u) << n;
      } else if (n.ends_with(".flac")) {
        if (have_tool("flac")) {
          EXPECT_EQ(tool_output("flac -t -s '" + p.string() + "'"), "") << n;
        }
      } else if (!n.ends_with(".part")) {  // a file being named when the writer was killed
        ADD_FAILURE() << "left behind: " << n;
      }
    }
  }
}

TEST_F(TakeFiles, NumberedCountsEveryExtensionAndOnlyNumbers) {
  for (const char* n : {"render_001.flac", "render_007.mid", "render_take.flac", "render_+9x.flac",
                        "renders_50.flac", "render_4294967296.flac"})
    std::ofstream(dir / n) << "x";
  // Numbers 001 and 007 count across extensions, so the next is 008. Non-digit suffixes, the other
  // prefix and the oversized number are all ignored.
  EXPECT_EQ(numbered(dir, "render"), "render_008.flac");
  std::ofstream(dir / "render_+0999.wav") << "x";
  // A leading '+' is accepted, so "+0999" counts as 999. The next number, 1000, grows past three
  // digits.
  EXPECT_EQ(numbered(dir, "render"), "render_1000.flac");
  // A folder that does not exist has no numbers in it, so numbering starts at 001.
  EXPECT_EQ(numbered(dir / "missing", "render"), "render_001.flac");
}

TEST_F(TakeFiles, ClaimNumberedTakesTheNextNumberOnAClash) {
  // With 012 present, both outputs would next choose 013.
  std::ofstream(dir / "song_piano_012.mid") << "x";
  verra::AtomicOutput a, b;
  ASSERT_FALSE(a.open(dir / "x.flac"));
  ASSERT_FALSE(a.write("first"));
  ASSERT_FALSE(a.prepare());
  ASSERT_FALSE(b.open(dir / "x.flac"));
  ASSERT_FALSE(b.write("second"));
  ASSERT_FALSE(b.prepare());
  // Both chose 013; the second finds it taken.
  std::ofstream(dir / "song_piano_013.flac") << "other";
  // 013 is now taken by another file, so the first claim moves on to 014. The second claim sees
  // 014 taken and gets 015.
  auto first = claim_numbered(a, dir, "song_piano");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "song_piano_014.flac");
  auto second = claim_numbered(b, dir, "song_piano");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "song_piano_015.flac");
  // A clash never overwrites the other file.
  EXPECT_EQ(slurp(dir / "song_piano_013.flac"), "other");
  EXPECT_EQ(slurp(dir / "song_piano_014.flac"), "first");
}

TEST(Mmss, TenthsFirst) {
  // Seconds are rounded to tenths before minutes are split off, so 59.96 carries to 1:00.0.
  // Negative and NaN give zero, and minutes do not wrap at 60.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0:00.0"}, {59.5, "0:59.5"},  {8.04, "0:08.0"},  {125.0, "2:05.0"},
      {59.96, "1:00.0"}, {-3.0, "0:00.0"}, {NAN, "0:00.0"},   {3600.0, "60:00.0"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(mmss(s), want) << s;
}

TEST(TakeStamp, ZeroPaddedLocalTime) {
  // Only the length and the separator positions are checked, since local time depends on the time
  // zone.
  const std::string s = take_stamp(0);
  ASSERT_EQ(s.size(), 17u) << s;
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[7], '-');
  EXPECT_EQ(s[10], '_');
}

}  // namespace
}  // namespace fretverra::live
