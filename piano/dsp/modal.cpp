/*
 * Renders sums of exponentially damped sinusoids into impulse responses and caches them on disk.
 * Each mode is a complex phasor multiplied by r·e^(iω) once per sample, and its imaginary part is
 * added to the output. Modes are rendered in 32-mode chunks on a work pool, and the chunk buffers
 * are summed afterwards in chunk order. Cached files are raw native doubles named by an FNV-1a
 * hash of the inputs. They are checked for length and plausibility before reuse, and are otherwise
 * rendered again and rewritten. Seeded SplitMix64 streams also generate the body's modes and the
 * soundboard's modes.
 */
#include "piano/dsp/modal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "base/convert.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/random.h"

namespace ivorykit::dsp {

namespace {

// Modes per pool task. Changing it changes how the per-chunk sums are grouped, and so the result's
// rounding.
constexpr std::size_t CHUNK = 32;
// About ln(1000), so a decay rate of LN_1000/t60 makes the amplitude fall 60 dB in t60 seconds;
// for example, t60 = 2 s gives a decay of 3.45 per second.
constexpr double LN_1000 = 6.9078;

// The cache is written from x.data() as bytes and read back with memcpy, so the stored layout is
// the machine's own; this assertion pins that layout to little-endian.
static_assert(std::endian::native == std::endian::little, "cache files hold little-endian samples");

// A mode's running phasor and its step.
struct Running {
  // Im(p) is the mode's current output sample.
  double pr, pi;  // amplitude · e^(iφ), advanced one sample per step
  double zr, zi;  // r · e^(iω)
  // Magnitude below which the mode is dropped: amp·1e-5, which is 100 dB under the starting
  // amplitude.
  double stop;
};

// w is radians per sample and r the per-sample decay factor, so Im(p) at sample i is
// amp·r^i·sin(w·i + phase); for example, 1000 Hz at 48 kHz gives w ≈ 0.1309.
Running start(const Partial& m, double rate) {
  const double w = 2.0 * std::numbers::pi * m.freq / rate;
  const double r = std::exp(-m.decay / rate);
  return {m.amp * std::cos(m.phase), m.amp * std::sin(m.phase), r * std::cos(w), r * std::sin(w),
          m.amp * 1e-5};
}


// One complex step of a phasor (pr, pi) by (zr, zi).
inline void step(double& pr, double& pi, double zr, double zi) {
  // Both parts are computed before either is stored, because ni needs the old pr.
  const double nr = pr * zr - pi * zi;
  const double ni = pr * zi + pi * zr;
  pr = nr;
  pi = ni;
}

// Samples [from, to) of one mode.
void run_one(Running& s, double* out, std::size_t from, std::size_t to) {
  // Local copies keep the chain in registers; they are written back so the next block continues
  // from where this one stopped.
  double pr = s.pr, pi = s.pi;
  const double zr = s.zr, zi = s.zi;
  for (std::size_t i = from; i < to; ++i) {
    // The sample is added before stepping, so sample `from` gets the phasor as it stood on entry.
    out[i] += pi;
    step(pr, pi, zr, zi);
  }
  s.pr = pr;
  s.pi = pi;
}

// Samples [from, to) of four modes at once: the same sums, in mode order, as one mode after the
// other, with four independent phasor chains held in registers.
void run_four(Running* s, double* out, std::size_t from, std::size_t to) {
  // The sum in the loop is evaluated left to right, ((out+a)+b)+c)+d. Each sample therefore
  // receives the same additions in the same order as four run_one calls in mode order.
  double ar = s[0].pr, ai = s[0].pi, br = s[1].pr, bi = s[1].pi;
  double cr = s[2].pr, ci = s[2].pi, dr = s[3].pr, di = s[3].pi;
  const double azr = s[0].zr, azi = s[0].zi, bzr = s[1].zr, bzi = s[1].zi;
  const double czr = s[2].zr, czi = s[2].zi, dzr = s[3].zr, dzi = s[3].zi;
  for (std::size_t i = from; i < to; ++i) {
    out[i] = out[i] + ai + bi + ci + di;
    step(ar, ai, azr, azi);
    step(br, bi, bzr, bzi);
    step(cr, ci, czr, czi);
    step(dr, di, dzr, dzi);
  }
  s[0].pr = ar, s[0].pi = ai, s[1].pr = br, s[1].pi = bi;
  s[2].pr = cr, s[2].pi = ci, s[3].pr = dr, s[3].pi = di;
}

// The modes of one chunk into `out`: each mode in turn adds Im(p) to every sample and steps
// p; it ends once |p| lies under its stop level at a sample that is a multiple of 512. Modes
// are run four at a time between those samples; every sample gets the same additions in the
// same order as running the modes one after the other.
void render_chunk(std::span<const Partial> modes, double rate, double* out, std::size_t n) {
  // Fresh phasor states per call; the modes themselves are never changed.
  std::vector<Running> on;
  on.reserve(modes.size());
  for (const Partial& m : modes) on.push_back(start(m, rate));
  // The loop steps in 512-sample blocks and stops early once every mode has ended; the buffer's
  // remaining samples stay as they were.
  for (std::size_t b = 0; b < n && !on.empty(); b += 512) {
    // Sample b is done one mode at a time, so the magnitude test sits on the block boundary. A
    // mode removed here has already added sample b. std::erase_if keeps the survivors in order, so
    // the addition order is preserved.
    std::erase_if(on, [&](Running& s) {
      out[b] += s.pi;
      step(s.pr, s.pi, s.zr, s.zi);
      // The test uses |p| after stepping, which is the amplitude for sample b+1.
      return std::sqrt(s.pr * s.pr + s.pi * s.pi) < s.stop;
    });
    // The last block is clipped at n.
    const std::size_t end = std::min(n, b + 512);
    std::size_t j = 0;
    // Survivors run in groups of four, and any one to three left over run alone. Because each
    // group covers the whole block before the next starts, every sample still gets its modes in
    // list order.
    for (; j + 4 <= on.size(); j += 4) run_four(&on[j], out, b + 1, end);
    for (; j < on.size(); ++j) run_one(on[j], out, b + 1, end);
  }
}

// FNV-1a over the word's eight bytes, lowest first; 0x100000001b3 is the 64-bit FNV prime.
void fnv(std::uint64_t& h, std::uint64_t word) {
  for (int b = 0; b < 8; ++b) {
    h ^= (word >> (8 * b)) & 0xff;
    h *= 0x100000001b3ULL;
  }
}

// Whether a cached file's samples can be the modes' sum: every one finite and no larger than
// the sum of the amplitudes.
bool plausible(std::span<const double> x, std::span<const Partial> modes) {
  // Each mode's |Im p| never exceeds |amp| when its decay is not negative, so no true sample can
  // exceed this sum. NaN and infinities fail the isfinite test.
  double bound = 0.0;
  for (const Partial& m : modes) bound += std::fabs(m.amp);
  bound *= 1.0 + 1e-9;  // room for the phasors' rounding
  for (double v : x)
    if (!std::isfinite(v) || std::fabs(v) > bound) return false;
  return true;
}

}  // namespace

// chunks = ceil(modes/32); for example, 70 modes give chunks of 32, 32 and 6. No modes or n = 0
// returns n zeros. Each task writes only its own parts[c], and the serial sum afterwards fixes the
// order, so the pool's thread count does not change the result. All chunk buffers are held at
// once, chunks·n doubles in all.
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t n, double rate,
                             pool::WorkPool& pool) {
  std::vector<double> out(n, 0.0);
  const std::size_t chunks = (modes.size() + CHUNK - 1) / CHUNK;
  if (chunks == 0 || n == 0) return out;
  std::vector<std::vector<double>> parts(chunks);
  pool.run(chunks, [&](std::size_t c) {
    std::vector<double> buf(n, 0.0);
    const std::size_t end = std::min(modes.size(), (c + 1) * CHUNK);
    render_chunk(modes.subspan(c * CHUNK, end - c * CHUNK), rate, buf.data(), n);
    parts[c] = std::move(buf);
  });
  for (const auto& p : parts)
    for (std::size_t i = 0; i < n; ++i) out[i] += p[i];
  return out;
}

// Runs on the process-wide shared pool.
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t n, double rate) {
  return modal_ir(modes, n, rate, pool::WorkPool::shared());
}

// Every input is hashed by its bit pattern, so values that compare equal, such as 0.0 and −0.0,
// still give different names.
std::string ir_cache_name(std::span<const Partial> modes, std::size_t n, double rate) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  fnv(h, std::uint64_t(n));
  fnv(h, std::bit_cast<std::uint64_t>(rate));
  for (const Partial& m : modes) {
    fnv(h, std::bit_cast<std::uint64_t>(m.freq));
    fnv(h, std::bit_cast<std::uint64_t>(m.amp));
    fnv(h, std::bit_cast<std::uint64_t>(m.decay));
    fnv(h, std::bit_cast<std::uint64_t>(m.phase));
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name(16, '0');
  // Digits are written from the right, so the name is h in 16 lowercase hex digits, most
  // significant first.
  for (int d = 0; d < 16; ++d) name[15 - d] = HEX[(h >> (4 * d)) & 0xf];
  return name + ".bin";
}

std::optional<std::vector<double>> ir_from_cache(std::string_view bytes,
                                                 std::span<const Partial> modes, std::size_t n) {
  // The first test rejects any n for which n·8 could overflow; the second requires exactly n·8
  // bytes, so n = 4 needs 32.
  if (n > bytes.size() / sizeof(double) || bytes.size() != n * sizeof(double)) return std::nullopt;
  std::vector<double> x(n);
  // memcpy avoids reading doubles through the string's possibly misaligned bytes; n = 0 skips the
  // copy.
  if (n > 0) std::memcpy(x.data(), bytes.data(), bytes.size());
  if (!plausible(x, modes)) return std::nullopt;
  return x;
}

std::optional<std::filesystem::path> ir_cache_folder() {
  auto folder = verra::cache_folder("keyverra_ir_cache");
  if (!folder) return std::nullopt;
  return *folder;
}

// When the variable is set or no folder can be made, the response is rendered directly. Otherwise
// a valid cached file is returned, and failing that the response is rendered and written back.
std::vector<double> modal_ir_cached(std::span<const Partial> modes, std::size_t n, double rate) {
  if (std::getenv("KEYVERRA_NO_CACHE") != nullptr) return modal_ir(modes, n, rate);
  const auto folder = ir_cache_folder();
  if (!folder) return modal_ir(modes, n, rate);
  const std::filesystem::path path = *folder / ir_cache_name(modes, n, rate);
  const std::size_t bytes = n * sizeof(double);
  // Files are read only when n·8 stays within 2^31 bytes; larger responses are always rendered and
  // still written.
  if (n <= (std::size_t(1) << 31) / sizeof(double)) {
    std::string text;
    // The read limit is one byte more than a valid file holds.
    if (!verra::read_own_file(path, text, bytes + 1)) {
      if (auto x = ir_from_cache(text, modes, n)) return std::move(*x);
    }
  }
  // The write's result is discarded, so a failed write still returns the rendered samples.
  std::vector<double> x = modal_ir(modes, n, rate);
  (void)verra::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(x.data()), bytes));
  return x;
}

std::vector<Partial> body_modes(std::size_t count, double size, double ring, double low,
                                std::uint64_t seed) {
  // The floor is 45 Hz at size 1 and 105 Hz at size 0, and never below 28 Hz.
  const double f_low = std::max((1.0 - size) * 60.0 + 45.0, 28.0);
  const double L = std::log(6000.0 / f_low);
  // The XOR constant differs from the soundboard's, so the same seed gives the two generators
  // different streams.
  verra::SplitMix64 g(seed ^ 0x9e3779b97f4a7c15ULL);
  std::vector<Partial> out;
  out.reserve(count);
  // Each mode takes exactly four draws in turn, so the first k modes are the same for any count ≥
  // k.
  for (std::size_t j = 0; j < count; ++j) {
    const double u1 = g.uniform(), u2 = g.uniform(), u3 = g.uniform(), u4 = g.uniform();
    // Log-uniform between f_low and 6 kHz; pos is the mode's place on that log axis, from 0 to 1.
    const double f = f_low * std::exp(u1 * L);
    const double pos = std::log(f / f_low) / L;
    // The ring time runs from `ring` at the bottom to ring/10 at the top, scaled by a random 0.7
    // to 1.3.
    const double t60 = ring * std::pow(0.1, pos) * (0.7 + 0.6 * u2);
    // Amplitude slopes as f^−0.25 with a random 0.5 to 1.5 weight. The last factor weakens low
    // modes: at 100 Hz with low = 1 it halves them.
    const double amp =
        std::pow(f / 200.0, -0.25) * (u3 + 0.5) * std::pow(1.0 + (100.0 / f) * (100.0 / f), -low);
    out.push_back({f, amp, LN_1000 / t60, 0.0, 2.0 * std::numbers::pi * u4});
  }
  return out;
}

void unit_energy(std::vector<double>& x) {
  double e = 0.0;
  for (double v : x) e += v * v;
  // !(e > 0) also catches a NaN energy, leaving x unchanged.
  if (!(e > 0.0)) return;
  const double s = std::sqrt(e);
  for (double& v : x) v /= s;
}

// For example, ring 1.5 at 48 kHz gives 3 s, or 144000 samples, while ring 0.2 gives the 0.6 s
// minimum, 28800 samples; sat_cast saturates.
std::size_t body_length(double ring, double rate) {
  return verra::sat_cast<std::size_t>(std::max(2.0 * ring, 0.6) * rate);
}

// Uses the uncached renderer.
std::vector<double> body_ir(double rate, std::size_t count, double size, double ring, double low,
                            std::uint64_t seed) {
  const std::vector<Partial> modes = body_modes(count, size, ring, low, seed);
  std::vector<double> x = modal_ir(modes, body_length(ring, rate), rate);
  unit_energy(x);
  return x;
}

std::vector<BoardMode> soundboard_modes(std::uint64_t seed, double size) {
  // 50 Hz at size 1 and 90 Hz at size 0; sizes above 1 are treated as 1.
  const double f0 = (1.0 - std::min(size, 1.0)) * 40.0 + 50.0;
  verra::SplitMix64 g(seed ^ 0x9e3779b97a417638ULL);
  std::vector<BoardMode> out;
  // The number of modes depends on the draws. Each step is at least 9 Hz for positive f, so the
  // loop reaches 6 kHz.
  for (double f = f0; f < 6000.0;) {
    const double pos = std::clamp(std::log(f / f0) / std::log(6000.0 / f0), 0.0, 1.0);
    const double u1 = g.uniform(), u2 = g.uniform(), u3 = g.uniform();
    // t60 falls from 0.55 s at f0 to 0.055 s at the top, scaled by a random 0.7 to 1.3. The
    // amplitude slopes as (f/150)^−0.15 with a random 0.4 to 1.4 weight.
    out.push_back({f, 0.55 * std::pow(0.1, pos) * (0.7 + 0.6 * u1),
                   std::pow(f / 150.0, -0.15) * (0.4 + u2)});
    // Spacing widens with frequency: about 22 Hz on average at 1 kHz.
    f += (18.0 + 0.004 * f) * (0.5 + u3);
  }
  return out;
}

}  // namespace ivorykit::dsp
