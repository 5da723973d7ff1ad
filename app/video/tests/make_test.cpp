/*
 * Tests the making of a video, from frame conversion to whole jobs. to_nv12 turns RGB pictures
 * into NV12 bytes. picture_count and encode drive the frame loop against FakeEncoders, which
 * record picture and sound timestamps, hashes and which attempts used hardware. finish_sound
 * fades, dithers and levels the sound. JobTest writes a one-note MIDI file into a scratch folder
 * and passes a fixed date, a space query and the encoders through System, so make's naming,
 * refusals, hardware retry, sweeping and concurrency can be checked on real files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/video/draw/painter.h"
#include "app/video/make/encode.h"
#include "app/video/make/make.h"
#include "app/video/make/sound.h"
#include "app/video/mf/fake_encoders.h"
#include "testing/fake_engine.h"
#include "testing/sample_hash.h"
#include "testing/smf_builder.h"

namespace fretverra::video::make {
namespace {

namespace fs = std::filesystem;
using draw::Picture;

using mf::FakeEncoders;
using mf::Seen;
using mf::hash_of;

// A song of a single note starting at 0 whose length in seconds is also the song's length.
song::Song one_note_song(double seconds) {
  song::Song s;
  s.notes.push_back({0.0, seconds, 60, 0, 100});
  s.seconds = seconds;
  return s;
}

// Landscape frames are 1920×1080, the size the end-card checks below paint into. EXPECT rather
// than ASSERT is used because a gtest ASSERT cannot return from a function that returns a value.
draw::Painter painter_of(double seconds, bool end_card) {
  draw::Look look;
  look.title = "Test";
  look.end_card = end_card;
  look.landscape = true;
  auto p = draw::Painter::make(one_note_song(seconds), look);
  EXPECT_TRUE(p.ok());
  return std::move(*p);
}

// The expected bytes match limited-range BT.709. White gives Y 235 and black Y 16, both with
// neutral chroma 128. Pure red gives Y 63, U 102, V 240.
TEST(Nv12, WhiteBlackAndAColour) {
  const struct {
    draw::Colour rgb;
    uint8_t y, u, v;
  } cases[] = {
      {{255, 255, 255}, 235, 128, 128},
      {{0, 0, 0}, 16, 128, 128},
      {{255, 0, 0}, 63, 102, 240},
      {{0, 0, 255}, 32, 240, 118},
  };
  for (const auto& c : cases) {
    const Picture p = Picture::make(4, 2, c.rgb);
    std::vector<uint8_t> nv12;
    to_nv12(p, nv12);
    // A 4×2 picture has 8 luma bytes, then one U,V pair per 2×2 block, interleaved: 8 + 2×2 = 12
    // bytes.
    ASSERT_EQ(nv12.size(), 12u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nv12[i], c.y);
    EXPECT_EQ(nv12[8], c.u);
    EXPECT_EQ(nv12[9], c.v);
    EXPECT_EQ(nv12[10], c.u);
  }
  // The chroma of a block is the average of its four pixels.
  Picture half = Picture::make(2, 2, {0, 0, 0});
  half.fill(0, 0, 1, 0, {255, 255, 255});
  std::vector<uint8_t> nv12;
  to_nv12(half, nv12);
  // Bytes 4 and 5 are the block's U and V. A mix of white and black pixels is grey, so the average
  // stays at neutral 128.
  EXPECT_EQ(nv12[4], 128);
  EXPECT_EQ(nv12[5], 128);
}

TEST(FrameLoop, PictureCountsSlicesAndTheEndCard) {
  // The counts fit round((seconds + 2 + 1.5 if card) × 30). 10 s with a card gives 13.5 × 30 =
  // 405, and without one 12 × 30 = 360. 1.25 s with a card gives 4.75 × 30 = 142.5, which rounds
  // to 143.
  EXPECT_EQ(picture_count(10.0, true), 405u);
  EXPECT_EQ(picture_count(10.0, false), 360u);
  EXPECT_EQ(picture_count(1.25, true), 143u);  // 142.5 rounds away from zero

  const double s = 1.0;
  const draw::Painter painter = painter_of(s, true);
  const uint64_t n = picture_count(s, true);  // 135
  ASSERT_EQ(n, 135u);
  const draw::Painter short_song = painter_of(0.2, false);
  // shorter = 0 supplies exactly 1600 frames per picture. 800 leaves the last picture with half
  // its sound. -5000 supplies extra sound, which is dropped, so every chunk stays 3200. The 0.2 s
  // song without a card has (0.2 + 2) × 30 = 66 pictures.
  for (int64_t shorter : {0, 800, -5000}) {
    const bool card = shorter == 0;
    const uint64_t pictures = card ? n : picture_count(0.2, false);
    // 1600 frames per picture is 48,000 Hz / 30 fps; the sound is interleaved stereo, hence 2 ×
    // frames samples.
    const auto frames = static_cast<std::size_t>(int64_t(pictures * 1600) - shorter);
    std::vector<int16_t> sound(2 * frames, 7);
    FakeEncoders enc;
    enc.keep = card;
    Progress progress;
    const Encoded e = encode(card ? painter : short_song, sound, -1, false, progress, enc);
    ASSERT_EQ(e.kind, Encoded::Kind::Done) << e.text;
    const Seen& seen = enc.attempts.front();
    ASSERT_EQ(seen.picture_times.size(), pictures);
    // Timestamps are in 100 ns units: picture 1 is at 1/30 s = 333,333.
    EXPECT_EQ(seen.picture_times[1], 333'333);
    EXPECT_EQ(seen.picture_times[65], 65 * 10'000'000LL / 30);
    ASSERT_EQ(seen.sound_samples.size(), pictures);
    for (uint64_t j = 0; j + 1 < pictures; ++j) EXPECT_EQ(seen.sound_samples[j], 3200u);
    EXPECT_EQ(seen.sound_samples.back(), shorter == 800 ? 1600u : 3200u);
    // Sound chunk 3 starts after 3 × 1600 frames at 48 kHz, which is 1,000,000 units.
    EXPECT_EQ(seen.sound_times[3], 3 * 1600 * 10'000'000LL / 48000);
    if (shorter == 800) {
      const int64_t j = 65;
      // The last duration runs from the real end of the sound to the start of chunk 65.
      // (65×1600+800) frames is 21,833,333 units, and 65 × 333,333.3 is 21,666,666, leaving about
      // 166,667.
      EXPECT_EQ(seen.sound_durations.back(),
                (j * 1600 + 800) * 10'000'000LL / 48000 - j * 16'000'000'000LL / 48000);
    }
    EXPECT_TRUE(seen.finished);
    EXPECT_EQ(progress.per_mille.load(), 1000u);
    if (shorter != 0) continue;
    // Before S + 0.6 the scene runs; at t = S + 0.6 it is the frozen scene itself; from
    // S + 1.2 (picture 66) on every picture is the end card.
    Picture frame = Picture::make(1920, 1080, {0, 0, 0});
    std::vector<uint8_t> expected;
    painter.scene(40.0 / 30.0, frame);
    to_nv12(frame, expected);
    EXPECT_TRUE(seen.pictures[40] == hash_of(expected));
    painter.scene(s + 0.6, frame);
    to_nv12(frame, expected);
    EXPECT_TRUE(seen.pictures[48] == hash_of(expected));
    EXPECT_FALSE(seen.pictures[50] == hash_of(expected));
    to_nv12(painter.card, expected);
    // With S = 1 the song holds 135 pictures, and pictures 66 to 134 must all hash equal to the
    // painted end card.
    for (uint64_t j = 66; j < n; ++j) EXPECT_TRUE(seen.pictures[j] == hash_of(expected)) << j;
    EXPECT_FALSE(seen.pictures[65] == hash_of(expected));
  }
}

TEST(FrameLoop, CancelStopsBeforeTheNextPicture) {
  const draw::Painter painter = painter_of(1.0, false);
  FakeEncoders enc;
  Progress progress;
  // The hook runs after each picture with the count so far. Setting cancel at 10 stops encode
  // before picture 11 and leaves the output unfinished.
  enc.after = [&](uint64_t pictures) {
    if (pictures == 10) progress.cancel.store(true);
  };
  const Encoded e = encode(painter, {}, -1, false, progress, enc);
  EXPECT_EQ(e.kind, Encoded::Kind::Failed);
  EXPECT_EQ(e.text, CANCELLED);
  EXPECT_EQ(enc.attempts.front().picture_times.size(), 10u);
  EXPECT_FALSE(enc.attempts.front().finished);
  // Pictures fill progress from 250 to 1000 per mille. A 1 s song without a card has 90 pictures,
  // so after 10 the value is (10/90 × 0.75 + 0.25) × 1000 = 333.
  EXPECT_EQ(progress.per_mille.load(), uint32_t((10.0 / 90.0 * 0.75 + 0.25) * 1000.0));
  // No encoder at all.
  FakeEncoders none;
  // present_ = false means no encoder exists, which encode reports as NoEncoder rather than
  // Failed.
  none.present_ = false;
  EXPECT_EQ(encode(painter, {}, -1, false, progress, none).kind, Encoded::Kind::NoEncoder);
}

TEST(Sound, FadeDitherAndLevel) {
  // 13.5 s of a steady tone: the fade covers the last 57,600 frames.
  const uint64_t n = 648'000;
  // The channels carry 100 frames beyond n; the output holds exactly 2n interleaved samples, so
  // the extra frames are cut. The 57,600-frame fade is 1.2 s at 48 kHz.
  std::vector<float> left(n + 100), right(n + 100);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.25f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    right[i] = left[i];
  }
  const Sound a = finish_sound(left, right, n, Levelling::Tool);
  ASSERT_EQ(a.samples.size(), 2 * n);
  // Tool levelling reports the loudness it reached in the note.
  EXPECT_NE(a.note.find("-14.0 LUFS"), std::string::npos) << a.note;
  // Same channels, same samples: the dither starts afresh in every call.
  const Sound b = finish_sound(left, right, n, Levelling::Tool);
  EXPECT_EQ(a.samples, b.samples);
  // A SHA-256 over the raw bytes (2 per sample) pins the exact output, dither included.
  EXPECT_EQ(verra::testing::sha256_hex(a.samples.data(), a.samples.size() * 2),
            "9b89dd30360a951b08f5af2e9b71f2e35a9d5a4cc8f78d73731e039347969e96");
  // The last frames fade to nearly nothing; before the fade the tone is whole.
  int peak_end = 0, peak_before = 0;
  for (uint64_t f = n - 48; f < n; ++f) peak_end = std::max(peak_end, std::abs(int(a.samples[2 * f])));
  for (uint64_t f = n - 57'600 - 480; f < n - 57'600; ++f) {
    peak_before = std::max(peak_before, std::abs(int(a.samples[2 * f])));
  }
  // The peak of the last 48 frames (1 ms) must be under 1/500 of the peak just before the fade;
  // the +2 leaves room for dither.
  EXPECT_LT(peak_end, peak_before / 500 + 2);
  // Silence stays silence, said so; shorter channels are padded.
  const Sound quiet = finish_sound(std::vector<float>(10), std::vector<float>(10), 100, Levelling::Tool);
  EXPECT_EQ(quiet.note, "silence");
  ASSERT_EQ(quiet.samples.size(), 200u);
  for (int16_t v : quiet.samples) EXPECT_LE(std::abs(v), 1);
}

// A job's folder with a MIDI file and the job's surroundings.
struct JobTest : ::testing::Test {
  fs::path dir;
  FakeEncoders enc;
  System system;
  Progress progress;
  // The folder name joins the process id and test name, so concurrent test runs never share a
  // folder.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("make_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    system.encoders = &enc;
    // A fixed date makes file names predictable; a space query returning nothing means "unknown",
    // so no space check happens.
    system.today = [] { return Date{2025, 3, 7}; };
    system.space = [](const fs::path&) { return std::optional<uint64_t>(); };
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path midi(bool notes = true) {
    verra::testing::TrackBuilder t;
    if (notes) {
      // At 480 ticks per quarter this is one quarter note. The no-notes file holds only two
      // controller 64 events, so it has length but nothing to draw.
      t.note_on(0, 0, 60, 100).note_off(480, 0, 60);
    } else {
      t.controller(0, 0, 64, 127).controller(480, 0, 64, 0);
    }
    t.end();
    verra::testing::SmfBuilder f(0, 1, 480);
    f.track(t);
    fs::path p = dir / "song.mid";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes().data()),
               static_cast<std::streamsize>(f.bytes().size()));
    return p;
  }
  Job job(const std::string& title = "My Song!") {
    Job j;
    j.midi = midi();
    j.folder = dir / "videos";
    // Each job gets a new idle FakeEngine with logging off.
    j.engine = [](double) -> verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> {
      verra::testing::FakeEngine::Options o;
      o.log = false;
      o.idle = true;
      return std::unique_ptr<fretverra_core::stream::Engine>(
          std::make_unique<verra::testing::FakeEngine>(o));
    };
    j.look.title = title;
    j.look.landscape = true;
    j.look.end_card = false;
    j.hardware = false;
    j.levelling = Levelling::Tool;
    return j;
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "videos")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(JobTest, NamesFromTitleAndDateThenTheNextFree) {
  // The title is made into a file name by turning spaces into underscores and dropping '!', then
  // the date is appended.
  auto made = make(job(), progress, system);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, dir / "videos" / "My_Song_2025-03-07.mp4");
  EXPECT_FALSE(made->software);
  EXPECT_DOUBLE_EQ(made->seconds, 0.5 + 2.0);  // a quarter note at 120 bpm and the tail
  EXPECT_EQ(progress.per_mille.load(), 1000u);
  auto second = make(job(), progress, system);
  ASSERT_TRUE(second) << second.error();
  // A second video with the same name gets the next free suffix, _2.
  EXPECT_EQ(second->path, dir / "videos" / "My_Song_2025-03-07_2.mp4");
  auto third = make(job("?!"), progress, system);
  ASSERT_TRUE(third) << third.error();
  // When nothing usable is left of the title, as with "?!", the name falls back to "video".
  EXPECT_EQ(third->path.filename(), "video_2025-03-07.mp4");
  EXPECT_EQ(files(), (std::vector<std::string>{"My_Song_2025-03-07.mp4",
                                                "My_Song_2025-03-07_2.mp4",
                                                "video_2025-03-07.mp4"}));
  // The saved file has its index first.
  std::ifstream f(made->path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  // "moov" before "mdat" means the index sits at the front of the MP4.
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  // Index 1 adds no suffix. Non-ASCII letters are kept, each space becomes an underscore and the
  // check mark is dropped.
  EXPECT_EQ(candidate(dir, "Ünïcode ✓ 名前", {2025, 3, 7}, 1).filename(),
            "Ünïcode__名前_2025-03-07.mp4");
}

TEST_F(JobTest, RefusalsLeaveNothingBehind) {
  Job no_notes = job();
  no_notes.midi = midi(false);
  auto r = make(std::move(no_notes), progress, system);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This MIDI file has no notes, so there's nothing to make a video of.");
  EXPECT_FALSE(fs::exists(dir / "videos"));

  Job gone = job();
  gone.midi = dir / "gone.mid";
  r = make(std::move(gone), progress, system);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The MIDI file couldn't be read (No such file or directory).");

  Job missing = job();
  missing.no_encoder = true;
  r = make(std::move(missing), progress, system);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NO_ENCODER);

  // The 60 s song's size estimate is just above 202,371,199 bytes, so make refuses, though both
  // figures print as 202 MB.
  system.space = [](const fs::path&) { return std::optional<uint64_t>(202'371'199); };
  Job sixty = job();
  {
    verra::testing::TrackBuilder t;
    // 480 × 120 ticks is 120 quarter notes, which is 60 s at 120 bpm.
    t.note_on(0, 0, 60, 100).note_off(480 * 120, 0, 60).end();  // 60 s at 120 bpm
    verra::testing::SmfBuilder f(0, 1, 480);
    f.track(t);
    std::ofstream(dir / "long.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes().data()),
               static_cast<std::streamsize>(f.bytes().size()));
  }
  sixty.midi = dir / "long.mid";
  r = make(std::move(sixty), progress, system);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "There isn't enough free space on the drive for this video: it needs about 202 MB, "
            "and 202 MB is free.");
  EXPECT_TRUE(files().empty());

  Job refused = job();
  refused.engine = [](double) -> verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> {
    return verra::err("no such preset");
  };
  system.space = [](const fs::path&) { return std::optional<uint64_t>(); };
  r = make(std::move(refused), progress, system);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such preset");
  EXPECT_TRUE(files().empty());

  // Cancelling before the job starts stops it before the picture phase, which begins at 250 per
  // mille, and writes no file.
  Job cancelled = job();
  progress.cancel.store(true);
  r = make(std::move(cancelled), progress, system);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CANCELLED);
  EXPECT_LT(progress.per_mille.load(), 250u);
  EXPECT_TRUE(files().empty());
}

TEST_F(JobTest, HardwareFailureRetriesInSoftwareOnlyWhenAllowed) {
  Job hw = job();
  hw.hardware = true;
  // The hardware attempt fails after 5 pictures, so make retries in software. enc.hardware records
  // both attempts and the result is marked software.
  hw.fail_hardware_after = 5;
  auto made = make(std::move(hw), progress, system);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->software);
  EXPECT_EQ(enc.hardware, (std::vector<bool>{true, false}));
  EXPECT_EQ(files(), std::vector<std::string>{"My_Song_2025-03-07.mp4"});

  enc.hardware.clear();
  // A failure on a software attempt is not retried: enc.hardware shows one attempt, the encoder's
  // own text is wrapped in the error, and the earlier video is left alone.
  enc.fail_open = true;
  auto failed = make(job(), progress, system);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The video couldn't be made: the picture's encoder: no such device.");
  EXPECT_EQ(enc.hardware, std::vector<bool>{false});
  EXPECT_EQ(files(), std::vector<std::string>{"My_Song_2025-03-07.mp4"});
}

TEST_F(JobTest, StaleWorkFilesAreSwept) {
  fs::create_directories(dir / "videos");
  const auto now = fs::file_time_type::clock::now();
  // Only names ending .mp4.part or .mp4.part2 are swept, and only when old: the 200 s files go,
  // the 10 s one stays. .partial and a bare .part survive even at 100 hours.
  for (const char* name : {"x.mp4.part", "y.mp4.part2", "z.partial", "w.mp4.part2", "v.part"}) {
    std::ofstream(dir / "videos" / name) << "x";
  }
  fs::last_write_time(dir / "videos" / "x.mp4.part", now - std::chrono::seconds(200));
  fs::last_write_time(dir / "videos" / "w.mp4.part2", now - std::chrono::seconds(200));
  fs::last_write_time(dir / "videos" / "y.mp4.part2", now - std::chrono::seconds(10));
  fs::last_write_time(dir / "videos" / "z.partial", now - std::chrono::hours(100));
  fs::last_write_time(dir / "videos" / "v.part", now - std::chrono::hours(100));
  auto made = make(job(), progress, system);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(files(), (std::vector<std::string>{"My_Song_2025-03-07.mp4", "v.part",
                                                "y.mp4.part2", "z.partial"}));
}

// Two jobs with the same title run at once, each with its own encoders and progress, and must
// still claim different names, so one gets _2.
TEST_F(JobTest, TwoJobsOfOneTitleAtOnceMakeTwoVideos) {
  FakeEncoders second;
  System other = system;
  other.encoders = &second;
  Progress p2;
  // Result has no empty state, so error placeholders are written until the threads fill in real
  // results.
  verra::Result<Made> a = verra::err(""), b = verra::err("");
  // Both jobs are set up first: each job() writes the fixture's MIDI file again.
  Job first = job();
  Job twin = job();
  std::thread t([&] { a = make(std::move(first), progress, system); });
  b = make(std::move(twin), p2, other);
  t.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->path, b->path);
  EXPECT_EQ(files(), (std::vector<std::string>{"My_Song_2025-03-07.mp4",
                                                "My_Song_2025-03-07_2.mp4"}));
}

}  // namespace
}  // namespace fretverra::video::make
