// The window program's Render (key W) with the file ending "ring out", as a user meets it: a
// short song's file keeps its own decay, the same as the command-line tool's render of it, and
// is not faded out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/decode.h"
#include "testing/smf_builder.h"
#include "window/tests/real_program.h"

namespace fs = std::filesystem;

namespace {

using namespace fretverra::window::testing;

// A two-second song of four notes of a quarter second each, a half second apart (480 ticks at
// the default tempo), written as `file`. Its sound dies away within a tenth of a second from
// -80 to -90 dBFS: the end of its file sounds above -80 dBFS, though nothing was cut there.
void four_notes(const fs::path& file) {
  verra::testing::TrackBuilder track;
  const std::uint8_t keys[] = {48, 49, 50, 51};
  for (std::size_t i = 0; i < 4; ++i)
    track.note_on(i == 0 ? 0 : 240, 0, keys[i], 110).note_off(240, 0, keys[i]);
  track.end();
  const auto bytes = verra::testing::SmfBuilder(0, 1, 480).track(track).bytes();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The peak of each half second of a decoded file, in dB (both channels).
std::vector<double> half_second_peaks(const fretverra_core::audio::Decoded& audio) {
  const std::size_t span = 2 * static_cast<std::size_t>(audio.rate / 2);
  std::vector<double> out;
  for (std::size_t at = 0; span > 0 && at < audio.samples.size(); at += span) {
    float peak = 0.0f;
    for (std::size_t i = at; i < std::min(at + span, audio.samples.size()); ++i)
      peak = std::max(peak, std::fabs(audio.samples[i]));
    out.push_back(20.0 * std::log10(std::max(peak, 1e-12f)));
  }
  return out;
}

// The written FLAC in the folder (not a temporary one), if any.
std::optional<fs::path> flac_in(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".flac" && e.path().filename().string().front() != '.')
      return e.path();
  return std::nullopt;
}

TEST(RenderEnding, RingOutKeepsTheSongsOwnDecay) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (auto missing = missing_tool({"xdotool"})) GTEST_SKIP() << *missing << " is not installed";
  const fs::path folder = temp_folder("ring-out");
  const fs::path song = folder / "four notes.mid";
  four_notes(song);

  const fs::path rendered = folder / "rendered.flac";
  const fs::path reference = folder / "reference.flac";
  {
    // The program at its first settings: files at -14 LUFS that ring out.
    Program p("1", {song.string()});
    ASSERT_TRUE(p.shown()) << "the window did not show";
    p.key("w");
    const fs::path recordings = p.home() / "data" / "recordings";
    std::optional<fs::path> written;
    when([&] { return (written = flac_in(recordings)).has_value(); }, std::chrono::minutes(2),
         std::chrono::milliseconds(100));
    ASSERT_TRUE(written) << "nothing was rendered into " << recordings;
    fs::copy_file(*written, rendered);
    // The tool's render in the same home, at the same level.
    run_to_text({LOWVERRA_CLI, "render", song.string(), "-o", reference.string(), "--loudness",
                 "-14"});
  }
  auto wanted = fretverra_core::audio::decode(reference);
  ASSERT_TRUE(wanted.ok()) << wanted.error();
  auto got = fretverra_core::audio::decode(rendered);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->rate, wanted->rate);

  const auto want_peaks = half_second_peaks(*wanted);
  const auto got_peaks = half_second_peaks(*got);
  ASSERT_GE(want_peaks.size(), 5u);  // the song and its decay
  EXPECT_EQ(got_peaks.size(), want_peaks.size());
  for (std::size_t i = 0; i < std::min(got_peaks.size(), want_peaks.size()); ++i) {
    if (want_peaks[i] < -80.0) break;  // the last of the decay, where the file ends
    EXPECT_NEAR(got_peaks[i], want_peaks[i], 1.0) << "at " << 0.5 * double(i) << " s";
  }
  fs::remove_all(folder);
}

}  // namespace
