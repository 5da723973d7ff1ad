/*
 * Measures a weighted loudness of a signal, synthesizes a fixed reference phrase, and keeps trim
 * pairs (an output gain and a direct gain) in a process-wide map and in small cache files. A pair
 * is found by a text key made from every parameter except amp_on and amp_level, plus the sample
 * rate. The key, hashed with the module's stamp, names the file, and it is repeated inside the
 * file so a read accepts only a file written for that key. Files are written only with gains that
 * pass the same range check used when reading. Phrases are built once per exact sample rate and
 * shared.
 */
#include "amp/trim.h"

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>

#include "amp/amp_params.h"
#include "base/convert.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/numfmt.h"
#include "base/siphash.h"

namespace tubeverra {

namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Feeds in one sample and shifts the two-sample input and output histories.
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// High-shelf stage of the weighting, using the bilinear transform's pre-warped tangent k. All
// terms are divided by a0, so the leading denominator term is 1.
Biquad shelf(double rate) {
  const double k = std::tan(5284.064595558424 / rate);
  const double q = 0.7071752, vh = 1.5848639979184944, vb = 1.2587206511682647;
  const double a0 = 1 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

// Second-order high-pass stage with the same construction; its numerator is 1, -2, 1 over a0.
Biquad high_pass(double rate) {
  const double k = std::tan(119.80611239319394 / rate);
  const double q = 0.500327;
  const double a0 = 1 + k / q + k * k;
  return {1 / a0, -2 / a0, 1 / a0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

// Appends v as eight bytes, least significant first, so files read the same on any host byte
// order.
void put_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reverse of put_le; the caller must make sure eight bytes exist from at.
std::uint64_t get_le(std::string_view s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// A map shared between threads, with the mutex that guards every access to it.
template <typename V>
struct Kept {
  std::mutex lock;
  std::map<std::string, V> map;
};

// A function-local static, so it is created on first use and its initialization is thread-safe.
Kept<TrimPair>& trims() {
  static Kept<TrimPair> k;
  return k;
}

std::mutex phrase_lock;
// Keyed by the bit pattern of the rate, so only bit-identical rates share a phrase.
std::map<std::uint64_t, std::shared_ptr<const std::vector<double>>>& phrases() {
  static std::map<std::uint64_t, std::shared_ptr<const std::vector<double>>> m;
  return m;
}

// One note (start t s, MIDI note m, amplitude a) added into the phrase.
void add_note(std::vector<double>& phrase, double rate, double t, int m, double a) {
  const std::size_t n = phrase.size();
  const double f0 = 440.0 * std::pow(2.0, (m - 69) / 12.0);
  // Saturating casts keep an out-of-range start or length from wrapping.
  const std::size_t start = verra::sat_cast<std::size_t>(t * rate);
  const std::size_t len_max = verra::sat_cast<std::size_t>(1.2 * rate);
  // A note starting at or past the end adds nothing; otherwise it is cut at 1.2 s or at the phrase
  // end. At 3000 Hz, for example, the first chord note (start 0) gets min(4800, 3600) = 3600
  // samples.
  if (start >= n) return;
  const std::size_t len = std::min(n - start, len_max);
  std::vector<double> note(len, 0.0);
  // Up to 39 harmonics, stopping at the first one above 8 kHz: MIDI 40 (about 82.4 Hz) keeps all
  // 39, while MIDI 76 (about 659.3 Hz) keeps 12.
  for (int k = 1; k <= 39; ++k) {
    const double f = k * f0;
    if (f > 8000.0) break;
    const double amp = std::fabs(std::sin(0.12 * std::numbers::pi * k)) / k;
    // Per-sample decay factor; higher partials decay faster.
    const double d = std::exp(-(1.5 + 0.0009 * f) / rate);
    const double w = 2.0 * std::numbers::pi * f / rate;
    // A rotating, decaying phasor: its imaginary part is d^j sin(w j).
    const std::complex<double> turn = d * std::complex<double>(std::cos(w), std::sin(w));
    // Multiplying by turn at each step replaces a pow and a sin per sample. The test checks the
    // result against the direct sum to within 1e-9.
    std::complex<double> z(amp, 0.0);
    for (std::size_t j = 0; j < len; ++j) {
      note[j] += z.imag();
      z *= turn;
    }
  }
  double peak = 0.0;
  for (double v : note) peak = std::fmax(peak, std::fabs(v));
  // The floor avoids dividing by zero for a silent note; otherwise the note is scaled so its peak
  // equals a.
  peak = std::fmax(peak, 1e-12);
  for (std::size_t j = 0; j < len; ++j) phrase[start + j] += note[j] * a / peak;
}

}  // namespace

// Runs the shelf and then the high-pass over every sample and returns 10 log10 of the mean square.
// An empty span clamps the count to 1, and the 1e-30 floor keeps the log finite, giving -300 for
// silence.
double loudness(std::span<const double> x, double rate) {
  Biquad s = shelf(rate), h = high_pass(rate);
  double sum = 0.0;
  for (double v : x) {
    const double y = h.run(s.run(v));
    sum += y * y;
  }
  const double count = std::fmax(static_cast<double>(x.size()), 1.0);
  return 10.0 * std::log10(sum / count + 1e-30);
}

std::string trim_key(const ParamGetter& get, double rate) {
  std::string key;
  for (const AmpParam& p : AMP_PARAMS) {
    // The switch and the level are left out, so amplifiers that differ only in them share one
    // trim.
    if (p.name == "amp_on" || p.name == "amp_level") continue;
    key += p.name;
    key += '=';
    key += verra::fmt_debug(get(p.name));
    key += ';';
  }
  key += "pickup_level=" + verra::fmt_debug(get("pickup_level"));
  key += ";sr=" + verra::fmt_debug(rate);
  // Changing these tags changes every key, so earlier files and memory entries no longer match.
  key += ";v0.1.0;trim2";
  return key;
}

// Appends a 0xff byte and then the module stamp's size and file time, and hashes everything with
// SipHash-1-3 into 16 hex digits. A different stamp gives a different file name for the same key.
// There is no name when both stamp fields are zero or the cache folder can't be had.
std::optional<std::filesystem::path> trim_file(std::string_view key) {
  const verra::ModuleStamp stamp = verra::module_stamp();
  if (stamp.size == 0 && stamp.filetime == 0) return std::nullopt;
  std::string input(key);
  input.push_back(static_cast<char>(0xff));
  put_le(input, stamp.size);
  put_le(input, stamp.filetime);
  auto folder = verra::cache_folder("tubeverra-trim");
  if (!folder.ok()) return std::nullopt;
  return *folder / (verra::hex16(verra::siphash13(input.data(), input.size())) + ".trim");
}

// A trim or DI gain as a measurement gives it: within 40 dB of unity (the amplifier's settings
// move the measured trims by some 20 dB either way). A file that says more is measured again.
bool sane_gain(double g) { return std::isfinite(g) && g >= 0.01 && g <= 100.0; }

// Layout: the key, '\n', then the trim and DI doubles as little-endian bit patterns, key.size() +
// 17 bytes in all.
std::string trim_file_bytes(std::string_view key, TrimPair pair) {
  std::string out(key);
  out.push_back('\n');
  put_le(out, std::bit_cast<std::uint64_t>(pair.first));
  put_le(out, std::bit_cast<std::uint64_t>(pair.second));
  return out;
}

std::optional<TrimPair> accept_trim_file(std::string_view bytes, std::string_view key) {
  const std::size_t nl = bytes.find('\n');
  // The first newline must sit right after the key and the length must be exact, so truncated or
  // padded files fail before the text is compared.
  if (nl != key.size() || bytes.size() != key.size() + 17) return std::nullopt;
  if (bytes.substr(0, nl) != key) return std::nullopt;
  const double trim = std::bit_cast<double>(get_le(bytes, nl + 1));
  const double di = std::bit_cast<double>(get_le(bytes, nl + 9));
  // Both gains must be finite and within 0.01 to 100.
  if (!sane_gain(trim) || !sane_gain(di)) return std::nullopt;
  return TrimPair{trim, di};
}

std::optional<TrimPair> read_trim_file(std::string_view key) {
  const auto path = trim_file(key);
  if (!path) return std::nullopt;
  std::string bytes;
  // A truthy return is treated as failure. The limit of key.size() + 64 exceeds the 17 extra bytes
  // a valid file holds.
  if (verra::read_own_file(*path, bytes, key.size() + 64)) return std::nullopt;
  return accept_trim_file(bytes, key);
}

void write_trim_file(std::string_view key, TrimPair pair) {
  // Never writes a pair that accept_trim_file would refuse; a failed write is ignored.
  if (!sane_gain(pair.first) || !sane_gain(pair.second)) return;
  const auto path = trim_file(key);
  if (!path) return;
  (void)verra::write_file_atomic(*path, trim_file_bytes(key, pair));
}

namespace kept {

std::optional<TrimPair> find(const std::string& key) {
  auto& k = trims();
  std::lock_guard<std::mutex> g(k.lock);
  const auto it = k.map.find(key);
  if (it == k.map.end()) return std::nullopt;
  return it->second;
}

void store(const std::string& key, TrimPair pair) {
  auto& k = trims();
  std::lock_guard<std::mutex> g(k.lock);
  // Overwrites any pair already stored for the key.
  k.map[key] = pair;
}

}  // namespace kept

namespace reference_phrase {

std::vector<double> make(double rate) {
  // 1.6 s of silence, then three groups of notes: six chord notes 10 ms apart, an eleven-note run
  // 50 ms apart from 0.55 s, and eight bass notes 65 ms apart from 1.05 s. Overlapping notes add
  // together.
  std::vector<double> phrase(verra::sat_cast<std::size_t>(1.6 * rate), 0.0);
  constexpr int chord[] = {40, 47, 52, 56, 59, 64};
  constexpr int run[] = {52, 55, 57, 59, 62, 64, 67, 69, 71, 74, 76};
  constexpr int bass[] = {40, 40, 43, 40, 45, 40, 47, 45};
  for (int i = 0; i < 6; ++i) add_note(phrase, rate, 0.01 * i, chord[i], 0.4);
  for (int i = 0; i < 11; ++i) add_note(phrase, rate, 0.55 + 0.05 * i, run[i], 0.3);
  for (int i = 0; i < 8; ++i) add_note(phrase, rate, 1.05 + 0.065 * i, bass[i], 0.45);
  return phrase;
}

std::shared_ptr<const std::vector<double>> get(double rate) {
  // The build runs outside the lock, so synthesis doesn't hold it. Two first callers for the same
  // rate may each build; the map keeps whichever stores last, and each caller returns its own
  // copy.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(rate);
  {
    std::lock_guard<std::mutex> g(phrase_lock);
    const auto it = phrases().find(bits);
    if (it != phrases().end()) return it->second;
  }
  auto made = std::make_shared<const std::vector<double>>(make(rate));
  std::lock_guard<std::mutex> g(phrase_lock);
  phrases()[bits] = made;
  return made;
}

}  // namespace reference_phrase

}  // namespace tubeverra
