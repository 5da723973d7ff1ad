/*
 * Builds and runs a microphone stage of up to four microphones: inside, player, side and ambient.
 * make_mics reads the mic rows and returns none when only the side mic is on and width and
 * presence are neutral. Each Mics::run blends the stage inputs per microphone and runs the EQ
 * sections of all microphones together in lanes of up to eight, with AVX2 when available. It then
 * applies width, the ambient reflections and gain·master, and finishes with the set's width and
 * presence. Buffers are sized BLOCK, so n must not exceed 1024. Filter states, ring positions and
 * quiet counts carry over between calls.
 */
#include "piano/stream/mics/mic_stage.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/cpu.h"
#include "base/random.h"
#include "dsp/eq.h"

namespace ivorykit::stream::mics {

namespace {

constexpr std::size_t BLOCK = 1024;
using fretverra_core::eq::Section;

Biquad biquad_of(const Section& s) {
  Biquad b;
  b.a1 = float(s.a1);
  b.a2 = float(s.a2);
  b.b0 = float(s.b0);
  b.b1 = float(s.b1);
  b.b2 = float(s.b2);
  return b;
}

// Both sides share coefficients but keep separate state.
StereoSection stereo(const Section& s) { return {biquad_of(s), biquad_of(s)}; }

bool silent(const float* xs, std::size_t n) {
  return std::all_of(xs, xs + n, [](float x) { return x == 0.0f; });
}

// y = b0·x + z1; z1 ← b1·x − a1·y + z2; z2 ← b2·x − a2·y.
inline float step(Biquad& q, float x) {
  const float y = q.b0 * x + q.z1;
  q.z1 = q.b1 * x - q.a1 * y + q.z2;
  q.z2 = q.b2 * x - q.a2 * y;
  return y;
}

// Scales the side signal and leaves the mid unchanged: width 1 changes nothing and 0 gives mono.
// With l = 1, r = 0 and width 2, m = 0.5 and d = 1, giving l = 1.5 and r = −0.5.
void widen(std::span<float> l, std::span<float> r, float width) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    const float m = (l[i] + r[i]) / 2.0f;
    const float d = (l[i] - r[i]) / 2.0f * width;
    l[i] = m + d;
    r[i] = m - d;
  }
}

}  // namespace

void run_lanes_portable(std::span<const Lane> lanes, std::size_t n) {
  for (const Lane& lane : lanes)
    for (std::size_t i = 0; i < n; ++i) lane.samples[i] = step(*lane.biquad, lane.samples[i]);
}

// Handles at most eight lanes. Unused slots run with zero coefficients and input, and their output
// is thrown away. Samples are gathered one per lane per step because each lane's buffer is
// separate. The updated z1 and z2 are written back after the whole block.
__attribute__((target("avx2"))) void run_lanes_avx2(std::span<const Lane> lanes, std::size_t n) {
  const std::size_t c = std::min<std::size_t>(lanes.size(), 8);
  alignas(32) float a1[8] = {}, a2[8] = {}, b0[8] = {}, b1[8] = {}, b2[8] = {}, z1[8] = {},
                    z2[8] = {}, x8[8] = {}, y8[8];
  for (std::size_t k = 0; k < c; ++k) {
    const Biquad& q = *lanes[k].biquad;
    a1[k] = q.a1, a2[k] = q.a2, b0[k] = q.b0, b1[k] = q.b1, b2[k] = q.b2, z1[k] = q.z1,
    z2[k] = q.z2;
  }
  const __m256 va1 = _mm256_load_ps(a1), va2 = _mm256_load_ps(a2), vb0 = _mm256_load_ps(b0),
               vb1 = _mm256_load_ps(b1), vb2 = _mm256_load_ps(b2);
  __m256 vz1 = _mm256_load_ps(z1), vz2 = _mm256_load_ps(z2);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < c; ++k) x8[k] = lanes[k].samples[i];
    const __m256 x = _mm256_load_ps(x8);
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(vb0, x), vz1);
    vz1 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(vb1, x), _mm256_mul_ps(va1, y)), vz2);
    vz2 = _mm256_sub_ps(_mm256_mul_ps(vb2, x), _mm256_mul_ps(va2, y));
    _mm256_store_ps(y8, y);
    for (std::size_t k = 0; k < c; ++k) lanes[k].samples[i] = y8[k];
  }
  _mm256_store_ps(z1, vz1);
  _mm256_store_ps(z2, vz2);
  for (std::size_t k = 0; k < c; ++k) {
    lanes[k].biquad->z1 = z1[k];
    lanes[k].biquad->z2 = z2[k];
  }
}

void run_lanes(std::span<const Lane> lanes, std::size_t n) {
  // The CPU check is made per call. Lanes are then handed over in groups of eight.
  if (!verra::use_avx2()) return run_lanes_portable(lanes, n);
  for (std::size_t i = 0; i < lanes.size(); i += 8)
    run_lanes_avx2(lanes.subspan(i, std::min<std::size_t>(8, lanes.size() - i)), n);
}

std::optional<Mics> make_mics(const params::Params& p, double rate, std::uint64_t seed) {
  const double inside = p.get("mic_inside"), player = p.get("mic_player"),
               side = p.get("mic_side"), ambient = p.get("mic_ambient"),
               width = p.get("mic_width"), presence = p.get("presence");
  if (inside == 0.0 && player == 0.0 && ambient == 0.0 && width == 1.0 && presence == 0.0 &&
      side > 0.0)
    return std::nullopt;
  using fretverra_core::eq::high_shelf;
  using fretverra_core::eq::low_shelf;
  using fretverra_core::eq::peaking;
  Mics set;
  if (inside > 0.0) {
    Mic m;
    m.gain = float(inside), m.body = 0.4f, m.strike = 2.0f, m.resonance = 1.4f, m.width = 1.4f;
    m.sections = {stereo(high_shelf(3000.0, 4.0, rate)), stereo(low_shelf(220.0, -3.0, rate))};
    set.mics.push_back(std::move(m));
  }
  if (player > 0.0) {
    Mic m;
    m.gain = float(player) * 1.0715193f, m.body = 0.8f, m.strike = 1.0f, m.resonance = 1.1f,
    m.width = 0.8f;
    m.sections = {stereo(high_shelf(4000.0, -1.5, rate)), stereo(peaking(400.0, 1.0, 0.8, rate))};
    set.mics.push_back(std::move(m));
  }
  if (side > 0.0) {
    Mic m;
    m.gain = float(side);
    set.mics.push_back(std::move(m));
  }
  if (ambient > 0.0) {
    Mic m;
    m.gain = float(ambient) * 0.78523564f, m.body = 1.6f, m.strike = 0.5f, m.resonance = 1.5f,
    m.width = 0.6f;
    m.sections = {stereo(high_shelf(2500.0, -6.0, rate)), stereo(low_shelf(150.0, 1.5, rate))};
    verra::SplitMix64 draw(seed ^ 0x9e3779b9956b02e4ULL);
    std::vector<Tap> taps;
    std::uint64_t longest = 0;
    for (int i = 0; i < 14; ++i) {
      const double d1 = draw.uniform(), d2 = draw.uniform(), d3 = draw.uniform(),
                   d4 = draw.uniform(), d5 = draw.uniform();
      // Tap i falls in its own slot of 0.038/14 s, starting at 7 ms, so the fourteen taps spread
      // from 7 to 45 ms in order. i = 0 with d1 = 0.5 gives ≈ 8.36 ms, or 401 samples at 48 kHz.
      const double tau = ((d1 + i) * 0.038) / 14.0 + 0.007;
      const double at = tau * rate;
      // A delay too large for 64 bits saturates, and zero, negative or NaN values become 0.
      const std::uint64_t delay =
          at >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
          : at > 0.0                   ? std::uint64_t(at)
                                       : 0;
      // The level falls with delay, about 0.318 at 8.36 ms. Each side is then scaled by 0.6–1.4,
      // and its sign is chosen by d2 or d4.
      const double a = 0.42 * std::exp(-tau / 0.03);
      const float l = float((0.6 + 0.8 * d3) * a), r = float((0.6 + 0.8 * d5) * a);
      taps.push_back({delay, d2 < 0.5 ? -l : l, d4 < 0.5 ? -r : r});
      longest = std::max(longest, delay);
    }
    // len is the smallest power of two above the longest delay, so `& mask` can index the ring and
    // every delay stays below len. A longest delay of 2160 gives 4096.
    std::uint64_t len = 1;
    while (len <= longest) len *= 2;
    m.ring.assign(len, 0.0f);
    // The ring starts as all zeros, so it counts as fully quiet.
    m.quiet = len;
    m.taps = std::move(taps);
    set.mics.push_back(std::move(m));
  }
  const double sum = inside + player + side + ambient;
  // Normalises by the sum of the raw mic levels; inside 1 and player 0.5 give 1/1.5. No mic on
  // gives 0.
  set.master = sum > 0.0 ? float(1.0 / sum) : 0.0f;
  if (presence != 0.0) {
    set.presence_on = 1;
    set.presence = stereo(peaking(2500.0, presence, 0.7, rate));
  }
  set.width = float(width);
  // All buffers are allocated here, so run does not allocate. `lanes` reserves two per microphone,
  // the most that one section index can use.
  set.scratch_left.assign(BLOCK, 0.0f);
  set.scratch_right.assign(BLOCK, 0.0f);
  set.mono.assign(BLOCK, 0.0f);
  set.buffers.resize(set.mics.size());
  for (auto& b : set.buffers) b = {std::vector<float>(BLOCK, 0.0f), std::vector<float>(BLOCK, 0.0f)};
  set.lanes.reserve(2 * set.mics.size());
  return set;
}

void Mics::run(const StageInputs& in, std::size_t n, std::span<float> out_left,
               std::span<float> out_right) {
  std::fill_n(scratch_left.begin(), n, 0.0f);  // the bus
  std::fill_n(scratch_right.begin(), n, 0.0f);
  // 1. Each microphone's inputs.
  for (std::size_t k = 0; k < mics.size(); ++k) {
    const Mic& m = mics[k];
    float* l = buffers[k][0].data();
    float* r = buffers[k][1].data();
    for (std::size_t i = 0; i < n; ++i) {
      // The strike feed is scaled once and reaches both sides equally.
      const float s = 0.15f * in.strike_feed[i];
      l[i] = in.direct_left[i] + m.body * in.body_left[i] + m.strike * s +
             m.resonance * in.resonance_left[i];
      r[i] = in.direct_right[i] + m.body * in.body_right[i] + m.strike * s +
             m.resonance * in.resonance_right[i];
    }
  }
  // 2. Sections, by section index over all microphones, the silent lanes left out.
  std::size_t most = 0;
  for (const Mic& m : mics) most = std::max(most, m.sections.size());
  // Section j of every microphone runs together, so each microphone's sections still apply in
  // order while the lanes are batched.
  for (std::size_t j = 0; j < most; ++j) {
    lanes.clear();
    for (std::size_t k = 0; k < mics.size(); ++k) {
      if (j >= mics[k].sections.size()) continue;
      StereoSection& s = mics[k].sections[j];
      for (int side = 0; side < 2; ++side) {
        Biquad& q = side == 0 ? s.left : s.right;
        float* x = buffers[k][std::size_t(side)].data();
        // A resting filter whose block is silent is left out, and its buffer stays as it is.
        if (q.resting() && silent(x, n)) continue;
        lanes.push_back({&q, x});
      }
    }
    run_lanes(lanes, n);
  }
  // 3. Width, reflections and the mix.
  for (std::size_t k = 0; k < mics.size(); ++k) {
    Mic& m = mics[k];
    std::span<float> l(buffers[k][0].data(), n), r(buffers[k][1].data(), n);
    if (m.width != 1.0f) widen(l, r, m.width);
    if (m.taps) {
      for (std::size_t i = 0; i < n; ++i) mono[i] = (l[i] + r[i]) / 2.0f;
      const std::uint64_t len = m.ring.size();
      // A quiet count of at least len means the ring holds only zeros. With a silent block the
      // reflections are then zero too, so only `pos` advances to keep the timing.
      if (m.quiet >= len && silent(mono.data(), n)) {
        m.pos += n;
      } else {
        const std::uint64_t mask = len - 1;
        for (std::size_t i = 0; i < n; ++i) {
          m.ring[m.pos & mask] = mono[i];
          float al = 0.0f, ar = 0.0f;
          for (const Tap& t : *m.taps) {
            // `pos − delay` wraps as an unsigned value, and the power-of-two mask still gives the
            // right slot.
            const float x = m.ring[(m.pos - t.delay) & mask];
            al += x * t.left;
            ar += x * t.right;
          }
          l[i] += al;
          r[i] += ar;
          // Counts consecutive zero mono samples and resets on any nonzero sample.
          m.quiet = mono[i] == 0.0f ? m.quiet + 1 : 0;
          ++m.pos;
        }
      }
    }
    const float g = m.gain * master;
    for (std::size_t i = 0; i < n; ++i) {
      scratch_left[i] += g * l[i];
      scratch_right[i] += g * r[i];
    }
  }
  std::span<float> bl(scratch_left.data(), n), br(scratch_right.data(), n);
  // 4. The set's width.
  if (width != 1.0f) widen(bl, br, width);
  // 5. Presence.
  if (presence_on == 1) {
    for (auto [q, xs] : {std::pair{&presence.left, bl}, std::pair{&presence.right, br}}) {
      if (q->resting() && silent(xs.data(), n)) continue;
      for (float& x : xs) x = step(*q, x);
    }
  }
  // 6. Out.
  std::copy(bl.begin(), bl.end(), out_left.begin());
  std::copy(br.begin(), br.end(), out_right.begin());
}

// Scans every slot of each ambient ring. Filter states are not checked, so this reports only the
// reflections still sounding.
bool Mics::ringing() const {
  for (const Mic& m : mics)
    if (m.taps)
      for (float x : m.ring)
        if (std::abs(x) > 1e-9f) return true;
  return false;
}

}  // namespace ivorykit::stream::mics
