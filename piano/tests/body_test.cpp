// The body's impulse responses: the modal renderer against a direct sum, its pool, the disk
// cache's trust rules, the side builder's choices and the body path's spectra.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "piano/dsp/body.h"
#include "piano/dsp/modal.h"
#include "piano/pool/work_pool.h"
#include "testing/env_var.h"

namespace ivorykit::dsp {
namespace {

namespace fs = std::filesystem;
using verra::testing::EnvVar;

// A fresh per-user cache folder for one test.
struct CacheHome {
  fs::path root;
  EnvVar home;
  // The cache home is built from a comma expression that first deletes anything a previous run
  // left at root, then sets XDG_CACHE_HOME to it. Members initialise in declaration order, so root
  // is already set when it is removed.
  explicit CacheHome(const std::string& name)
      : root(fs::path(::testing::TempDir()) / ("ivory_cache_" + name + "_" + std::to_string(::getpid()))),
        home("XDG_CACHE_HOME", (fs::remove_all(root), root.string())) {}
  ~CacheHome() { fs::remove_all(root); }
  // The folder under the cache home where the tests expect modal_ir_cached to write its response
  // files.
  fs::path folder() const { return root / "verrawork" / "keyverra_ir_cache"; }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // A folder that was never created counts as no files, so tests can assert that nothing was
    // written.
    if (fs::exists(folder()))
      for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path());
    return out;
  }
};

// Modes spread over the spectrum, some ringing long, some short.
std::vector<Partial> some_modes(std::size_t count) {
  std::vector<Partial> m;
  for (std::size_t j = 0; j < count; ++j) {
    // x runs from 0 up to just under 1. The first value 40 + 9000x² therefore crowds the low end:
    // for count 70 and j 35, x = 0.5 gives 2290. The second value 0.2 + frac(0.37j) stays in [0.2,
    // 1.2).
    const double x = double(j) / double(count);
    m.push_back({40.0 + 9000.0 * x * x, 0.2 + std::fmod(0.37 * double(j), 1.0),
                 1.5 + 200.0 * x, 0.0, 0.3 * double(j)});
  }
  return m;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  // Truncation makes a shorter write replace the whole old file; the empty string leaves a
  // zero-length file.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModalIr, EqualsDirectSumUpToEachModesCut) {
  const double rate = 48000.0;
  const std::size_t n = 30000;
  const std::vector<Partial> modes = some_modes(70);  // three chunks, the last one short
  const std::vector<double> got = modal_ir(modes, n, rate);
  std::vector<double> want(n, 0.0);
  for (const Partial& m : modes) {
    // The mode sounds up to and including the first test sample (a multiple of 512) after
    // which it lies 100 dB down.
    std::size_t end = n;
    // The test mirrors the renderer's check: every 512 samples it tests the envelope one sample
    // ahead. For the fastest decay, 1.5 + 200·69/70 ≈ 198.6 at 48 kHz, 100 dB is reached after
    // about 2783 samples. The first qualifying i is 3072, so end = 3073.
    for (std::size_t i = 0; i < n; i += 512) {
      if (m.amp * std::exp(-m.decay * double(i + 1) / rate) < m.amp * 1e-5) {
        end = i + 1;
        break;
      }
    }
    for (std::size_t i = 0; i < end; ++i)
      want[i] += m.amp * std::exp(-m.decay * double(i) / rate) *
                 std::sin(2.0 * std::numbers::pi * m.freq * double(i) / rate + m.phase);
  }
  double peak = 0.0, err = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    err = std::max(err, std::fabs(got[i] - want[i]));
  }
  // The bound is relative to the loudest sample, so only rounding differences between recursion
  // and direct evaluation may remain.
  EXPECT_LT(err, 1e-9 * peak);
}

// The renderer as written down: each mode of a chunk in turn, one sample after the other.
std::vector<double> one_mode_at_a_time(const std::vector<Partial>& modes, std::size_t n,
                                       double rate) {
  std::vector<double> out(n, 0.0);
  // Modes are taken in chunks of 32, each summed into its own buffer before being added to out.
  // That order of additions is what the bitwise comparisons below depend on.
  for (std::size_t c = 0; c < modes.size(); c += 32) {
    std::vector<double> buf(n, 0.0);
    for (std::size_t j = c; j < std::min(modes.size(), c + 32); ++j) {
      const Partial& m = modes[j];
      const double w = 2.0 * std::numbers::pi * m.freq / rate;
      const double r = std::exp(-m.decay / rate);
      const double zr = r * std::cos(w), zi = r * std::sin(w);
      // The phasor p = amp·e^{i·phase} is multiplied each sample by z = r·e^{iw}. Its imaginary
      // part is amp·e^{−decay·n/rate}·sin(w·n + phase).
      double pr = m.amp * std::cos(m.phase), pi = m.amp * std::sin(m.phase);
      for (std::size_t i = 0; i < n; ++i) {
        // The sample is taken before the phasor advances, so sample 0 is amp·sin(phase).
        buf[i] += pi;
        const double nr = pr * zr - pi * zi, ni = pr * zi + pi * zr;
        pr = nr;
        pi = ni;
        // Here p already holds the state for sample i + 1. Stopping at i therefore keeps sample i
        // as the mode's last, matching end = i + 1 in the direct sum.
        if (i % 512 == 0 && std::sqrt(pr * pr + pi * pi) < m.amp * 1e-5) break;
      }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] += buf[i];
  }
  return out;
}

TEST(ModalIr, SameBitsWithOnePoolThreadOrMany) {
  // 320 modes make ten full chunks. Equal bits across zero, seven and the default pool threads
  // require the chunks to be combined in a fixed order.
  const std::vector<Partial> modes = some_modes(320);
  pool::WorkPool alone(0), many(7);
  const auto a = modal_ir(modes, 20000, 44100.0, alone);
  const auto b = modal_ir(modes, 20000, 44100.0, many);
  const auto c = modal_ir(modes, 20000, 44100.0);
  ASSERT_EQ(a.size(), 20000u);
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(double)));
  const auto d = one_mode_at_a_time(modes, 20000, 44100.0);
  EXPECT_EQ(0, std::memcmp(a.data(), d.data(), a.size() * sizeof(double)));
}

TEST(ModalIr, NoModesGiveSilence) {
  std::vector<double> x = modal_ir({}, 500, 48000.0);
  EXPECT_EQ(x, std::vector<double>(500, 0.0));
  // Normalising a silent response must leave it all zeros; a division by its zero energy would not
  // compare equal.
  unit_energy(x);
  EXPECT_EQ(x, std::vector<double>(500, 0.0));
}

TEST(ModalIrCached, HitEqualsMissAndTheFileHoldsTheSamples) {
  CacheHome home("hit");
  const auto modes = some_modes(40);
  const auto miss = modal_ir_cached(modes, 4000, 48000.0);
  const auto files = home.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), ir_cache_name(modes, 4000, 48000.0));
  EXPECT_EQ(files[0].filename().string().size(), 16u + 4u);
  // 4000 samples × 8 bytes: the file holds the raw doubles and nothing else.
  EXPECT_EQ(fs::file_size(files[0]), 4000u * 8u);
  const auto hit = modal_ir_cached(modes, 4000, 48000.0);
  EXPECT_EQ(0, std::memcmp(miss.data(), hit.data(), miss.size() * sizeof(double)));
  EXPECT_EQ(miss, modal_ir(modes, 4000, 48000.0));

  // Another damper increment is the same file; another length or rate is another.
  auto damped = modes;
  // The value set here is left out of the name, while the length and the rate are part of it.
  for (Partial& m : damped) m.damp = 3.0;
  EXPECT_EQ(ir_cache_name(damped, 4000, 48000.0), ir_cache_name(modes, 4000, 48000.0));
  EXPECT_NE(ir_cache_name(modes, 4001, 48000.0), ir_cache_name(modes, 4000, 48000.0));
  EXPECT_NE(ir_cache_name(modes, 4000, 44100.0), ir_cache_name(modes, 4000, 48000.0));
}

TEST(ModalIrCached, FilesThatCannotHoldTheResponseAreReplaced) {
  CacheHome home("bad");
  const auto modes = some_modes(40);
  const std::size_t n = 3000;
  const auto right = modal_ir(modes, n, 48000.0);
  // The expected bytes are exactly the file layout checked above, built from the uncached render.
  const std::string good(reinterpret_cast<const char*>(right.data()), n * 8);
  const fs::path file = home.folder() / ir_cache_name(modes, n, 48000.0);
  (void)modal_ir_cached(modes, n, 48000.0);
  ASSERT_TRUE(fs::exists(file));

  // Copies the good bytes and overwrites the eight bytes of sample i with v.
  auto with_sample = [&](std::size_t i, double v) {
    std::string b = good;
    std::memcpy(b.data() + i * 8, &v, 8);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"one sample short", good.substr(0, (n - 1) * 8)},
      {"one sample long", good + std::string(8, '\0')},
      {"a NaN", with_sample(17, std::numeric_limits<double>::quiet_NaN())},
      {"an infinity", with_sample(n - 1, std::numeric_limits<double>::infinity())},
      {"a huge value", with_sample(100, 1e6)},
      {"empty", ""},
  };
  // Each case corrupts the file again, because the previous call rewrote it with the good bytes.
  // Every bad file must be rendered anew and replaced, never returned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file, c.bytes);
    const auto got = modal_ir_cached(modes, n, 48000.0);
    EXPECT_EQ(got, right);
    EXPECT_EQ(read_bytes(file), good);
  }
}

TEST(ModalIrCached, NoCacheEvenWhenEmptyTouchesNoFile) {
  CacheHome home("off");
  // The variable is set but empty; its presence alone must switch the cache off, down to creating
  // no folder.
  EnvVar off("KEYVERRA_NO_CACHE", "");
  const auto modes = some_modes(10);
  EXPECT_EQ(modal_ir_cached(modes, 1000, 48000.0), modal_ir(modes, 1000, 48000.0));
  EXPECT_FALSE(fs::exists(home.root / "verrawork" / "keyverra_ir_cache"));
}

TEST(BodyModes, DrawnAsDescribed) {
  const auto m = body_modes(200, 1.0, 1.0, 1.0, 42);
  ASSERT_EQ(m.size(), 200u);
  for (const Partial& p : m) {
    EXPECT_GE(p.freq, 45.0);
    EXPECT_LT(p.freq, 6000.0);
    EXPECT_EQ(p.damp, 0.0);
    // pos places the frequency on a log scale from 0 at 45 Hz to 1 at 6000 Hz.
    const double pos = std::log(p.freq / 45.0) / std::log(6000.0 / 45.0);
    // ln 1000 ≈ 6.9078, so this is the time to fall 60 dB. It must lie within ±30% of 0.1^pos: at
    // pos 0.5 (about 520 Hz) that is 0.221 to 0.411 s.
    const double t60 = 6.9078 / p.decay;
    EXPECT_GE(t60, 0.7 * std::pow(0.1, pos) - 1e-12);
    EXPECT_LE(t60, 1.3 * std::pow(0.1, pos) + 1e-12);
  }
  // The same seed gives the same modes; another seed gives others.
  EXPECT_EQ(body_modes(200, 1.0, 1.0, 1.0, 42), m);
  EXPECT_NE(body_modes(200, 1.0, 1.0, 1.0, 43), m);
  // Size 0 starts at 105 Hz.
  for (const Partial& p : body_modes(100, 0.0, 1.0, 1.0, 5)) EXPECT_GE(p.freq, 105.0);
}

TEST(SoundboardModes, FromTheFloorToSixKilohertz) {
  const auto grand = soundboard_modes(3, 1.0);
  ASSERT_FALSE(grand.empty());
  EXPECT_EQ(grand.front().freq, 50.0);
  // The second argument moves the lowest mode from 90 Hz at 0 to 50 Hz at 1.
  EXPECT_EQ(soundboard_modes(3, 0.0).front().freq, 90.0);
  for (std::size_t i = 1; i < grand.size(); ++i) EXPECT_GT(grand[i].freq, grand[i - 1].freq);
  EXPECT_LT(grand.back().freq, 6000.0);
}

// The board modes are filled into the caller's vector, which each test keeps alive next to the
// inputs.
BodyInputs inputs(std::vector<BoardMode>& board) {
  board = soundboard_modes(9, 1.0);
  BodyInputs in;
  // At 8000 Hz, 8000 samples are one second: 16000 below is two seconds, 48000 six.
  in.rate = 8000.0;  // short responses
  in.seed = 9;
  in.count = 40;
  in.body = 0.45;
  in.soundboard = 0.5;
  in.stereo_spread = 1.0;
  in.body_ring = 1.0;
  in.board = board;
  return in;
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += double(v) * double(v);
  return e;
}

TEST(BodySide, GeneratedSidesAndSoundboard) {
  CacheHome home("sides");
  std::vector<BoardMode> board;
  BodyInputs in = inputs(board);
  in.soundboard = 0.0;
  const auto l = body_side(in, 0), r = body_side(in, 1);
  EXPECT_EQ(l.size(), 16000u);
  EXPECT_EQ(r.size(), 16000u);
  // The amplitude scale is 0.45 · 0.8 = 0.36, and energy goes with its square, 0.1296.
  EXPECT_NEAR(energy(l), 0.36 * 0.36, 1e-5);  // unit energy times body · 0.8
  EXPECT_NE(l, r);
  EXPECT_TRUE(home.files().empty()) << "no soundboard, no cache file";
  // With spread the right side is the left side's modes moved a little: close in level.
  EXPECT_NEAR(energy(r), energy(l), 1e-5);

  // No spread: two independently drawn sets (seed ^ 0xb0d1 and seed ^ 0xb0d2).
  in.stereo_spread = 0.0;
  // Rebuilds each side from body_ir with the seed XOR a per-side salt, scaled and rounded to
  // float. Exact equality means body_side must scale in the same order.
  auto want = [&](std::uint64_t salt) {
    const auto x = body_ir(in.rate, in.count, in.size, in.body_ring, in.tone_match, in.seed ^ salt);
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = float(x[i] * in.body * 0.8);
    return out;
  };
  EXPECT_EQ(body_side(in, 0), want(0xb0d1));
  EXPECT_EQ(body_side(in, 1), want(0xb0d2));

  // body_ring 3: six seconds, the 1.2 s soundboard added to the start only.
  in.body_ring = 3.0;
  in.soundboard = 0.0;
  const auto plain = body_side(in, 0);
  in.soundboard = 1.0;
  const auto with_board = body_side(in, 0);
  ASSERT_EQ(plain.size(), 48000u);
  ASSERT_EQ(with_board.size(), 48000u);
  // The soundboard response goes through the disk cache, leaving one file.
  EXPECT_EQ(home.files().size(), 1u);
  // 9600 samples are the soundboard's 1.2 s at 8000 Hz; everything after must be untouched.
  EXPECT_NE(std::vector<float>(plain.begin(), plain.begin() + 9600),
            std::vector<float>(with_board.begin(), with_board.begin() + 9600));
  EXPECT_EQ(std::vector<float>(plain.begin() + 9600, plain.end()),
            std::vector<float>(with_board.begin() + 9600, with_board.end()));
}

TEST(BodySide, MeasuredGuitarBodies) {
  CacheHome home("guitar");
  std::vector<BoardMode> board;
  BodyInputs in = inputs(board);
  in.voicing = "steel";
  const auto l = body_side(in, 0), r = body_side(in, 1);
  // At 8000 Hz this is one second; both sides share one response, so they are equal.
  EXPECT_EQ(l.size(), 8000u);  // one second
  EXPECT_EQ(l, r);
  EXPECT_NEAR(energy(l), 0.36 * 0.36, 1e-5);
  in.voicing = "electric";
  EXPECT_EQ(body_side(in, 0).size(), 16000u);
}

TEST(BodyResponse, BinsMatchADirectTransform) {
  // Short sides, so N = 65536; compare a few bins against a direct DFT.
  std::vector<float> l(3000), r(2000);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = float(std::sin(0.01 * double(i)) * std::exp(-0.001 * double(i)));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = float(std::cos(0.3 * double(i)) * std::exp(-0.002 * double(i)));
  const LowCut cut = LowCut::at(48000.0);
  const auto plain = body_response(l, r, cut, 0.0f, 48000.0);
  const std::size_t N = 65536;
  ASSERT_EQ(plain.full_left.size(), N / 2 + 1);
  EXPECT_DOUBLE_EQ(plain.bin_hz, 48000.0 / double(N));
  // k = 0 is DC and 32768 the Nyquist bin of N = 65536. The transform has N/2 + 1 bins, each
  // 48000/65536 ≈ 0.732 Hz wide.
  for (std::size_t k : {0u, 1u, 100u, 5000u, 32768u}) {
    auto dft = [&](const std::vector<float>& x) {
      std::complex<double> s = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i)
        s += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * i % N) / double(N));
      return s;
    };
    const auto dl = dft(l), dr = dft(r);
    EXPECT_NEAR(plain.full_left[k].real(), dl.real(), 1e-3 * (1.0 + std::abs(dl)));
    EXPECT_NEAR(plain.full_left[k].imag(), dl.imag(), 1e-3 * (1.0 + std::abs(dl)));
    EXPECT_NEAR(plain.full_right[k].real(), dr.real(), 1e-3 * (1.0 + std::abs(dr)));
    // With a zero bypass the base spectrum is empty in every bin tested.
    EXPECT_EQ(plain.base[k], std::complex<float>(0.0f, 0.0f));
  }
  // With a bypass: at DC the high-pass passes nothing, so Y = keep and X = X(1 − keep) + keep.
  const auto mixed = body_response(l, r, cut, 0.5f, 48000.0);
  EXPECT_NEAR(mixed.base[0].real(), 0.5f, 1e-5f);
  EXPECT_NEAR(mixed.full_left[0].real(), plain.full_left[0].real() * 0.5f + 0.5f, 1e-3f);
  // Elsewhere the bypass is keep · (1 − H) of the low cut.
  for (std::size_t k : {50u, 400u, 20000u}) {
    // z here is e^{−iω}, so the quotient evaluates the biquad's response H at bin k.
    const auto z = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(N));
    const auto h = (double(cut.b0) + double(cut.b1) * z + double(cut.b2) * z * z) /
                   (1.0 + double(cut.a1) * z + double(cut.a2) * z * z);
    const auto y = 0.5 * (1.0 - h);
    EXPECT_NEAR(mixed.base[k].real(), y.real(), 1e-4);
    EXPECT_NEAR(mixed.base[k].imag(), y.imag(), 1e-4);
  }
  // Bin 400 is about 293 Hz and bin 20000 about 14650 Hz. The high-pass passes the latter, so
  // keep·(1 − H) is smaller there.
  EXPECT_LT(std::abs(mixed.base[20000]), std::abs(mixed.base[400]));
}

}  // namespace
}  // namespace ivorykit::dsp
