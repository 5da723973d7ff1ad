// A recording levelled to -14 LUFS and written as a float WAV file, measured by ffmpeg's own
// BS.1770 meter as an independent check of the levelling and the writer together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/audio/audio_file.h"
#include "dsp/levelling.h"
#include "testing/audio_test_files.h"
#include "testing/note_signal.h"

namespace fretverra {
namespace {

using LevelledFile = audio_tests::ScratchFolder;

TEST_F(LevelledFile, FfmpegMeasuresTheTarget) {
  if (!audio_tests::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Notes with sharp starts, which the limiter has to hold.
  auto [left, right] = verra::testing::note_signal(8 * 48000, 48000.0, 11, 0.1, 0.4, 0.9997);
  const auto r = fretverra_core::loudness::level_to(left, right, 48000.0, -14.0);
  ASSERT_TRUE(r);
  const auto path = dir / "levelled.wav";
  ASSERT_TRUE(write_audio(path, left, right, 48000, Format::F32));
  const auto [lufs, peak] = audio_tests::ffmpeg_loudness(path);
  EXPECT_NEAR(lufs, -14.0, 0.1) << r->says();
  EXPECT_LE(peak, -0.7) << r->says();
  EXPECT_GT(r->limited, 0.05) << "the case should make the limiter work: " << r->says();
}

}  // namespace
}  // namespace fretverra
