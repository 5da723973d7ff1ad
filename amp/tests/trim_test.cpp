/*
 * Checks the trim machinery from end to end: the text key built from parameter values, the byte
 * layout of a trim file and which files are refused, the weighted loudness measure and the
 * synthesized reference phrase, and how Amp::make gets its output and direct gains. Those gains
 * come from memory, from a cached file or from a fresh measurement. The TrimFiles fixture points
 * XDG_CACHE_HOME at a private temporary directory for the whole suite, so tests that go through
 * Amp::make read and write their trim files there.
 */
#include "amp/trim.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "amp/tests/amp_getter.h"
#include "base/files.h"

namespace tubeverra {
namespace {

using testing_support::Getter;

// A private cache folder for the trim files of this test program.
class TrimFiles : public ::testing::Test {
 protected:
  // Runs once before the first TrimFiles test. It remembers any existing XDG_CACHE_HOME, makes a
  // fresh directory and sets the variable to it, overwriting the old value. mkdtemp fills in the
  // XXXXXX in place, which is why the template is a writable array.
  static void SetUpTestSuite() {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
    char tmpl[] = "/tmp/trim_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  // Runs once after the last TrimFiles test. Errors from remove_all go into ec instead of
  // throwing. The earlier XDG_CACHE_HOME is put back, or unset if there was none.
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (old_) {
      setenv("XDG_CACHE_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  static std::string dir_;
  // Empty when XDG_CACHE_HOME was unset, which tells the teardown to unset it rather than restore
  // it.
  static std::optional<std::string> old_;
};
// Static data members declared in the class need these out-of-class definitions.
std::string TrimFiles::dir_;
std::optional<std::string> TrimFiles::old_;

TEST(Trim, KeyText) {
  // With an empty Getter every value is a default. The expected text fixes the parameter order,
  // the one-decimal formatting and the trailing version and format tags.
  EXPECT_EQ(trim_key(Getter{}, 48000),
            "amp_voice=0.0;amp_gain=5.0;amp_bass=5.0;amp_middle=5.0;amp_treble=5.0;"
            "amp_presence=5.0;amp_resonance=5.0;amp_master=5.0;amp_sag=0.4;amp_bright=0.0;"
            "amp_input=0.0;amp_di=0.0;amp_tight=0.0;cab_speakers=2.0;cab_size=1.0;cab_back=0.0;"
            "cab_cone=0.5;cab_mic=0.0;cab_mic_distance=3.0;cab_mic_place=0.3;pickup_level=0.0;"
            "sr=48000.0;v0.1.0;trim2");
  // Formatting edge cases: 0.00001 is written as 1e-5, and -0.0 keeps its sign, so it gives a
  // different key from 0.0.
  const std::string k = trim_key(Getter{{{"amp_bass", 0.00001}, {"pickup_level", -0.0}}}, 44100);
  EXPECT_NE(k.find(";amp_bass=1e-5;"), std::string::npos) << k;
  EXPECT_NE(k.find(";pickup_level=-0.0;sr=44100.0;"), std::string::npos) << k;
  // amp_level and amp_on are not in the key; amp_resonance is.
  EXPECT_EQ(trim_key(Getter{{{"amp_level", 6}, {"amp_on", 0.7}}}, 48000),
            trim_key(Getter{}, 48000));
  // amp_resonance does feed the key, so changing it must change the text.
  EXPECT_NE(trim_key(Getter{{{"amp_resonance", 6}}}, 48000), trim_key(Getter{}, 48000));
}

TEST(Trim, FileAcceptance) {
  const std::string key = "k=1.0;trim2";
  const std::string good = trim_file_bytes(key, {0.5, 2.0});
  // The key, one newline and two 8-byte doubles: 11 + 1 + 16 = 28 bytes here.
  ASSERT_EQ(good.size(), key.size() + 17);
  EXPECT_EQ(accept_trim_file(good, key), (TrimPair{0.5, 2.0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Same length as good, since one byte is inserted and one dropped. The first newline now sits at
  // offset 3 instead of 11, so only the newline-position check can reject it.
  std::string two_lines = good;
  two_lines.insert(3, "\n");
  two_lines.pop_back();
  // Each entry breaks one rule: a wrong length, a different key, or a gain that is zero, negative,
  // not finite, or outside 0.01 to 100.
  const std::vector<std::string> bad = {
      good.substr(0, good.size() - 1),  // key length + 16
      good + "x",
      two_lines,
      trim_file_bytes("k=2.0;trim2", {0.5, 2.0}),
      trim_file_bytes(key, {0.0, 2.0}),
      trim_file_bytes(key, {-0.5, 2.0}),
      trim_file_bytes(key, {inf, 2.0}),
      trim_file_bytes(key, {nan, 2.0}),
      trim_file_bytes(key, {0.5, 0.0}),
      trim_file_bytes(key, {1e9, 1.0}),  // beyond any sane trim
      trim_file_bytes(key, {1e6, 1.0}),  // beyond what a measurement gives
      trim_file_bytes(key, {0.5, 1e3}),
      trim_file_bytes(key, {1e-3, 1.0}),
      std::string(),
  };
  for (const auto& b : bad) EXPECT_FALSE(accept_trim_file(b, key).has_value()) << b.size();
}

TEST(Trim, LoudnessAndPhrase) {
  // An empty signal divides a zero sum by a count clamped to 1 and lands on the 1e-30 floor: 10
  // log10(1e-30) = -300.
  EXPECT_DOUBLE_EQ(loudness({}, 48000), -300.0);
  EXPECT_TRUE(reference_phrase::make(0).empty());
  // A full-scale 1 kHz sine: mean square 0.5 and the K-weighting's +0.69 dB at 1 kHz.
  std::vector<double> s(48000);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = std::sin(2 * std::numbers::pi * 1000 * i / 48000.0);
  // 10 log10(0.5) is about -3.01, so the expected reading is about -2.32, within 0.05.
  EXPECT_NEAR(loudness(s, 48000), 10 * std::log10(0.5) + 0.69, 0.05);

  // The phrase against its definition, summed directly at a low rate.
  const double R = 3000;
  const std::vector<double> p = reference_phrase::make(R);
  ASSERT_EQ(p.size(), 4800u);
  std::vector<double> ref(p.size(), 0.0);
  // Rebuilds one note the slow way, following the same note rule as the library, so a mismatch
  // beyond 1e-9 means the phrase synthesis has drifted.
  auto note = [&](double t, int m, double a) {
    const double f0 = 440 * std::pow(2.0, (m - 69) / 12.0);
    const std::size_t start = static_cast<std::size_t>(t * R);
    if (start >= ref.size()) return;
    const std::size_t len = std::min(ref.size() - start, static_cast<std::size_t>(1.2 * R));
    std::vector<double> b(len, 0.0);
    for (int k = 1; k <= 39 && k * f0 <= 8000; ++k) {
      const double f = k * f0;
      for (std::size_t j = 0; j < len; ++j)
        b[j] += std::fabs(std::sin(0.12 * std::numbers::pi * k)) / k *
                std::pow(std::exp(-(1.5 + 0.0009 * f) / R), j) *
                std::sin(2 * std::numbers::pi * f / R * j);
    }
    // The same 1e-12 floor the library uses for a silent note.
    double peak = 1e-12;
    for (double v : b) peak = std::fmax(peak, std::fabs(v));
    for (std::size_t j = 0; j < len; ++j) ref[start + j] += b[j] * a / peak;
  };
  const int chord[] = {40, 47, 52, 56, 59, 64};
  const int run[] = {52, 55, 57, 59, 62, 64, 67, 69, 71, 74, 76};
  const int bass[] = {40, 40, 43, 40, 45, 40, 47, 45};
  for (int i = 0; i < 6; ++i) note(0.01 * i, chord[i], 0.4);
  for (int i = 0; i < 11; ++i) note(0.55 + 0.05 * i, run[i], 0.3);
  for (int i = 0; i < 8; ++i) note(1.05 + 0.065 * i, bass[i], 0.45);
  for (std::size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], ref[i], 1e-9) << i;
  // get caches per rate, so two calls hand back the same shared vector.
  EXPECT_EQ(reference_phrase::get(R).get(), reference_phrase::get(R).get());
}

TEST_F(TrimFiles, SwitchAndLoudnessMatch) {
  // amp_on switches at 0.5: 0.49 gives no amplifier, and 0.5 gives one.
  EXPECT_FALSE(Amp::make(Getter{{{"amp_on", 0.49}}}, 48000).has_value());
  auto a = Amp::make(Getter{{{"amp_on", 0.5}, {"amp_master", 6.5}}}, 48000);
  ASSERT_TRUE(a.has_value());
  const auto phrase = reference_phrase::get(48000);
  std::vector<double> y = *phrase;
  a->process(y);
  // The trim gain brings the processed phrase to the dry phrase's loudness, within 0.01 dB.
  EXPECT_NEAR(loudness(y, 48000), loudness(*phrase, 48000), 0.01);

  // Another level reuses the trim and differs by the level gain alone.
  auto louder = Amp::make(Getter{{{"amp_master", 6.5}, {"amp_level", 6}}}, 48000);
  ASSERT_TRUE(louder.has_value());
  // amp_level is left out of the key, so this amplifier finds the same trim and only adds its
  // level: 6 dB is a factor of 10^0.3, about 1.995.
  EXPECT_DOUBLE_EQ(louder->out_gain, a->out_gain * std::pow(10.0, 6.0 / 20));

  // With the direct blend the mix is matched, and the direct signal as loud as the cabinet.
  auto di = Amp::make(Getter{{{"amp_master", 6.5}, {"amp_di", 0.5}}}, 48000);
  ASSERT_TRUE(di.has_value());
  std::vector<double> m = *phrase;
  di->process(m);
  EXPECT_NEAR(loudness(m, 48000), loudness(*phrase, 48000), 0.01);
  // The direct gain has been measured rather than left at unity.
  EXPECT_NE(di->di_gain, 1.0);
}

// Walks keys through each source a make can take its gains from: a file already present, a fresh
// measurement, and memory.
TEST_F(TrimFiles, MeasuredOnceThenFromMemoryOrFile) {
  const Getter g{{{"amp_bass", 3.25}}};
  const std::string key = trim_key(g, 48000);
  const auto path = trim_file(key);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path().filename(), "tubeverra-trim");
  EXPECT_EQ(path->extension(), ".trim");
  // The file name is 16 hex digits, hashed from the key and the module stamp.
  EXPECT_EQ(path->stem().string().size(), 16u);

  // A file that is there before any measurement is taken as it is.
  ASSERT_FALSE(verra::write_file_atomic(*path, trim_file_bytes(key, {0.5, 2.0})));
  auto a = Amp::make(g, 48000);
  ASSERT_TRUE(a.has_value());
  // Exact equality: the values in the pre-existing file are used unchanged, with no measurement.
  EXPECT_EQ(a->out_gain, 0.5);
  EXPECT_EQ(a->di_gain, 2.0);

  // A broken file is measured over and rewritten; the next make takes memory, not the file.
  const Getter h{{{"amp_bass", 3.5}}};
  const std::string key2 = trim_key(h, 48000);
  // A NaN trim fails the range check, so this file is refused, measured over and replaced.
  ASSERT_FALSE(
      verra::write_file_atomic(*trim_file(key2), trim_file_bytes(key2, {std::nan(""), 2.0})));
  // With TUBEVERRA_TIMING set, even to an empty value, make reports its stages on stderr. That
  // shows which stages each call ran.
  setenv("TUBEVERRA_TIMING", "", 1);
  testing::internal::CaptureStderr();
  auto b = Amp::make(h, 48000);
  const std::string first = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  auto c = Amp::make(h, 48000);
  const std::string second = testing::internal::GetCapturedStderr();
  unsetenv("TUBEVERRA_TIMING");
  ASSERT_TRUE(b && c);
  EXPECT_NE(first.find("\nphrase "), std::string::npos) << first;
  EXPECT_NE(first.find("\ntrim "), std::string::npos) << first;
  // The second make finds the pair in memory: no trim stage runs, only a build.
  EXPECT_EQ(second.find("trim "), std::string::npos) << second;
  EXPECT_NE(second.find("build "), std::string::npos) << second;
  EXPECT_EQ(b->out_gain, c->out_gain);
  // The measured pair was written back and now reads as valid.
  const auto stored = read_trim_file(key2);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->first, b->out_gain);
  EXPECT_EQ(stored->second, b->di_gain);
  // No temporary file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(path->parent_path()))
    EXPECT_EQ(e.path().extension(), ".trim") << e.path();

  // The made amplifier holds its built state: it renders like a fresh build with its gains.
  auto fresh = Amp::build(h, 48000);
  ASSERT_TRUE(fresh.ok());
  fresh->out_gain = b->out_gain;
  fresh->di_gain = b->di_gain;
  std::vector<double> x(2000), y;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3 * std::sin(0.02 * i);
  y = x;
  b->process(x);
  fresh->process(y);
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace tubeverra
