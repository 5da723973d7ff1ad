// The render subcommand's files, byte for byte: the demo song with LowVerra's default sound and
// long generated songs over the small test sound, in every file form, levelled and as band
// parts, against the SHA-256 of the files the render has always written. A change to how the
// samples travel from the engine to the file must leave every byte where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/band_render.h"
#include "app/cli/render.h"
#include "app/cli/tests/render_fake_sound.h"
#include "app/product.h"
#include "testing/audio_test_files.h"
#include "testing/in_child.h"
#include "testing/sample_hash.h"
#include "testing/smf_builder.h"

namespace fretverra {
namespace {

namespace fs = std::filesystem;
using render_tests::fake_sound;

// A note of a quarter second every `every` seconds for `seconds`, on the channels given in turn
// (0-based), at 120 beats a minute with 480 ticks a quarter (960 ticks a second).
std::string sparse_song(double seconds, double every, std::vector<std::uint8_t> channels = {0}) {
  verra::testing::TrackBuilder t;
  const int count = static_cast<int>(seconds / every);
  const auto gap = static_cast<std::uint32_t>(every * 960.0) - 240;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t ch = channels[static_cast<std::size_t>(i) % channels.size()];
    const auto key = static_cast<std::uint8_t>(33 + (i * 7) % 30);
    t.note_on(i == 0 ? 0 : gap, ch, key, static_cast<std::uint8_t>(60 + (i * 13) % 60))
        .note_off(240, ch, key);
  }
  t.end();
  const auto b = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
  return std::string(b.begin(), b.end());
}

std::string file_hash(const fs::path& p) {
  const std::string bytes = audio_tests::slurp(p);
  return verra::testing::sha256_hex(bytes.data(), bytes.size());
}

class RenderBits : public audio_tests::ScratchFolder {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    EXPECT_FALSE(verra::write_file_atomic(p, bytes));
    return p;
  }
  // Renders `input` to `name` in the scratch folder and gives the file's hash.
  std::string render(RenderArgs a, const std::string& name, const SoundSource& sound) {
    a.output = dir / name;
    std::string printed;
    const auto outcome = render_tests::render_printing(std::move(a), sound, printed);
    EXPECT_FALSE(outcome) << (outcome ? outcome->message : "");
    return file_hash(dir / name);
  }
};

// The demo song through the bass's default sound, as 32-bit float WAV and 24-bit FLAC.
TEST_F(RenderBits, DemoSongWithTheDefaultSound) {
  const fs::path demo = fs::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid";
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    RenderArgs a;
    a.input = demo;
    EXPECT_EQ(render(a, "demo.wav", sound_source()),
              "ff7a62e6679cb6719f0e285d785f209f520b61193a5adb149ee596bc54648626");
    a.format = Format::S24;
    EXPECT_EQ(render(a, "demo.flac", sound_source()),
              "1323e43637c1d6a66c53336437739fc5d4a67bb88828c8dd052a2fb2bc88d30e");
  });
}

// Ten minutes of sparse notes over the small test sound: the long render's every frame, as
// 16-bit WAV (the file form with the most rounding). The small sound keeps this render cheap;
// the FLAC writer's bytes are held by the other files here and by its own tests.
TEST_F(RenderBits, TenMinuteSongOverTheTestSound) {
  RenderArgs a;
  a.input = put("long.mid", sparse_song(600.0, 4.0));
  a.format = Format::S16;
  EXPECT_EQ(render(a, "long.wav", fake_sound()),
            "770c9c2618f8ab14b69f7d18b01462e0ca965794bee9ebbd548c040b6e181643");
}

// Levelled and normalised renders, and the band parts through the live limiter.
TEST_F(RenderBits, LevelledNormalisedAndBandFiles) {
  RenderArgs a;
  a.input = put("song.mid", sparse_song(40.0, 0.5, {0, 1}));
  a.loudness = -14.0;
  EXPECT_EQ(render(a, "levelled.wav", fake_sound()),
            "4697219e7ac981c9501a6ac619fad4358be5ee24eb21f192716f123635d39c5d");
  a.loudness.reset();
  a.normalize = -1.0;
  EXPECT_EQ(render(a, "normalised.wav", fake_sound()),
            "5c28545204049e7236f44c8c0bde8f04b67100c87804fca92dc5bd3972ead1ba");
  a.normalize.reset();
  a.band_level_db = -6.0f;
  EXPECT_EQ(render(a, "band-level.wav", fake_sound()),
            "39227c35a16d24c38117502041c4ef71e9a3351feb252a1c3aa29b31b03a97d9");
  a.band_level_db.reset();

  RenderArgs band;
  band.input = a.input;
  band.format = Format::S24;
  band.band_part = {{1, 0.0f, dir / "part1.wav"}, {2, -3.0f, dir / "part2.flac"}};
  band.part_preset = {{2, "loud"}};
  std::FILE* err = std::tmpfile();
  const auto outcome = run_band_render(band, err, fake_sound());
  std::fclose(err);
  ASSERT_FALSE(outcome) << outcome->message;
  EXPECT_EQ(file_hash(dir / "part1.wav"),
            "19b7491c7f1f95eca82fc6b5587d84ca4c48c12ae6ca5d3e2aef37767fc63ff5");
  EXPECT_EQ(file_hash(dir / "part2.flac"),
            "b2727f2fff30b9fe76eb1a6c24a48220a265245b06641836f6e84673c45f8695");
}

}  // namespace
}  // namespace fretverra
