#include "piano/stream/synth/segment.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/cpu.h"
#include "piano/stream/synth/strand_motion.h"
#include "piano/tables/attack.h"

namespace ivorykit::stream::synth {

namespace {

constexpr std::size_t BLOCK = 1024;
constexpr std::size_t NOT_GLIDING = SIZE_MAX;
constexpr double PI = std::numbers::pi;

enum class Side { Mono, Both, Left, Right };

Side side_of(const Osc& o, bool stereo) {
  if (!stereo) return Side::Mono;
  if (o.triple().left_only()) return Side::Left;
  if (o.triple().right_only()) return Side::Right;
  return Side::Both;
}

// The partial's step at voice damper amount dv, turned further by c times its own angle.
Complex step_of(Osc& o, float dv, double c) {
  Complex z;
  if (dv <= 0.0f) {
    z = o.free;
  } else if (dv >= 1.0f) {
    z = o.damped;
  } else {
    const double d = dv;
    if (!same_bits(o.pedal_amount, d)) {
      const double k = std::exp(o.blend * d);
      o.pedal_step = {k * o.free.real(), k * o.free.imag()};
      o.pedal_amount = d;
    }
    z = o.pedal_step;
  }
  if (c != 0.0) {
    const double a = std::arg(z) * c;
    z = mul(z, Complex{std::cos(a), std::sin(a)});
  }
  return z;
}

// A voice's level at gain g: g·√(Σ|p|²) over its partials.
float level_of(const Voice& v, float g) {
  double e = 0.0;
  for (const Osc& o : v.partials) e += o.re * o.re + o.im * o.im;
  return static_cast<float>(static_cast<double>(g) * std::sqrt(e));
}

// A voice's work buffers over some of its segment's samples.
struct Bufs {
  std::span<float> left, right, left_only, right_only, less;
  Bufs part(std::size_t o, std::size_t m) const {
    return {left.subspan(o, m), right.subspan(o, m), left_only.subspan(o, m),
            right_only.subspan(o, m), less.subspan(o, m)};
  }
};

enum class Which { All, Stranded, Free };

// Renders the chosen partials into the buffers; with strands, each step times its strand's
// motion. The steps (and the less shares they feed) come first, in partial order. Then each side's
// buffers get their partials in partial order; with AVX2 up to three (both channels) or four (one
// buffer) partials of a side go together, which adds the same sums in the same order as one after
// the other.
void render_partials(Voice& v, const Bufs& b, float dv, double c, bool avx2, Which which,
                     SegmentWork& work) {
  std::vector<Complex>& steps = work.steps;
  auto& by_side = work.by_side;
  for (auto& list : by_side) list.clear();
  std::vector<Osc>& ps = v.partials;
  const std::size_t count = ps.size();
  const std::size_t n = b.left.size();
  auto wanted = [&](const Osc& o) {
    return which == Which::All || ((o.strand != 255) == (which == Which::Stranded));
  };
  steps.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Osc& o = ps[i];
    if (!wanted(o)) continue;
    Complex z = step_of(o, dv, c);
    if (which == Which::Stranded) {
      if (o.strand >= STRANDS) std::abort();  // a strand the note does not have
      z = mul(z, v.motions[o.strand]);
    }
    if (o.less != 0.0f) add_less(o, z, v.stereo, b.less);
    steps[i] = z;
    if (avx2)
      by_side[static_cast<std::size_t>(side_of(o, v.stereo))].push_back(
          static_cast<std::uint32_t>(i));
  }
  if (!avx2) {
    for (std::size_t i = 0; i < count; ++i)
      if (wanted(ps[i]))
        ps[i].set_phasor(
            run_osc(ps[i], steps[i], v.stereo, b.left, b.right, b.left_only, b.right_only));
    return;
  }
  auto voiced = [&](std::size_t i) {
    Osc& o = ps[i];
    return Voiced{o.phasor(), steps[i], o.powers(steps[i], n), o.triple(), {}};
  };
  for (const Side side : {Side::Mono, Side::Both, Side::Left, Side::Right}) {
    const std::vector<std::uint32_t>& these = by_side[static_cast<std::size_t>(side)];
    if (these.empty()) continue;
    std::span<float> l = b.left, r;
    switch (side) {
      case Side::Mono: break;
      case Side::Both: r = b.right; break;
      case Side::Left: l = b.left_only; break;
      case Side::Right: l = b.right_only; break;
    }
    // Mono buffers take four partials a pass (three at the end), both channels three.
    const std::size_t group = side == Side::Both ? 3 : 4;
    std::size_t at[4] = {};
    std::size_t k = 0;
    auto pair = [&](std::size_t i, std::size_t j) {
      const auto [pa, pb] = add_osc_pair(voiced(i), voiced(j), l, r);
      ps[i].set_phasor(pa);
      ps[j].set_phasor(pb);
    };
    for (const std::uint32_t i : these) {
      at[k++] = i;
      if (k < group) continue;
      k = 0;
      if (group == 3) {
        const auto p3 = add_osc_three(voiced(at[0]), voiced(at[1]), voiced(at[2]), l, r);
        for (std::size_t q = 0; q < 3; ++q) ps[at[q]].set_phasor(p3[q]);
      } else {
        const auto p4 = add_osc_quad(voiced(at[0]), voiced(at[1]), voiced(at[2]), voiced(at[3]), l);
        for (std::size_t q = 0; q < 4; ++q) ps[at[q]].set_phasor(p4[q]);
      }
    }
    if (k == 3 && group == 4) {
      const auto p3 = add_osc_three(voiced(at[0]), voiced(at[1]), voiced(at[2]), l, r);
      for (std::size_t q = 0; q < 3; ++q) ps[at[q]].set_phasor(p3[q]);
      k = 0;
    }
    if (k >= 2) pair(at[0], at[1]);
    if (k % 2 == 1) {
      Osc& o = ps[at[k - 1]];
      o.set_phasor(
          run_osc(o, steps[at[k - 1]], v.stereo, b.left, b.right, b.left_only, b.right_only));
    }
  }
}

// Buffer arithmetic four samples at a time (SSE, which every x86-64 processor has), each sample
// computed as the plain loop would.
void scale(std::span<float> x, float g) {
  const __m128 vg = _mm_set1_ps(g);
  std::size_t i = 0;
  for (; i + 4 <= x.size(); i += 4) _mm_storeu_ps(&x[i], _mm_mul_ps(_mm_loadu_ps(&x[i]), vg));
  for (; i < x.size(); ++i) x[i] *= g;
}
void scale(std::span<float> x, std::span<const float> g) {
  std::size_t i = 0;
  for (; i + 4 <= x.size(); i += 4)
    _mm_storeu_ps(&x[i], _mm_mul_ps(_mm_loadu_ps(&x[i]), _mm_loadu_ps(&g[i])));
  for (; i < x.size(); ++i) x[i] *= g[i];
}
// out += g·x
void add_scaled(float* out, const float* x, float g, std::size_t n) {
  const __m128 vg = _mm_set1_ps(g);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(vg, _mm_loadu_ps(x + i))));
  for (; i < n; ++i) out[i] += g * x[i];
}
// out += (x·a)·b
void add_scaled2(float* out, const float* x, float a, float b, std::size_t n) {
  const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i),
                                      _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i), va), vb)));
  for (; i < n; ++i) out[i] += x[i] * a * b;
}
// out += x
void add(float* out, const float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(x + i)));
  for (; i < n; ++i) out[i] += x[i];
}
// out += (a + b)·0.5
void add_mean(float* out, const float* a, const float* b, std::size_t n) {
  const __m128 half = _mm_set1_ps(0.5f);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(
        out + i,
        _mm_add_ps(_mm_loadu_ps(out + i),
                   _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)), half)));
  for (; i < n; ++i) out[i] += (a[i] + b[i]) * 0.5f;
}

// The first i with |x[i] − t| < 1e-4·t (x's length when none), four samples at a time.
std::size_t first_near(std::span<const float> x, float t) {
  const float bound = 1e-4f * t;
  const __m128 vt = _mm_set1_ps(t), vb = _mm_set1_ps(bound);
  const __m128 sign = _mm_set1_ps(-0.0f);
  std::size_t i = 0;
  for (; i + 4 <= x.size(); i += 4) {
    const __m128 d = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(&x[i]), vt));
    const int m = _mm_movemask_ps(_mm_cmplt_ps(d, vb));
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
  for (; i < x.size(); ++i)
    if (std::abs(x[i] - t) < bound) return i;
  return x.size();
}

// What scales a voice's sound on its way to the mix: its gain row or its level, then its fade.
struct Scales {
  const float* row = nullptr;  // per-sample gains, or null
  float level = 1.0f;          // without a row, when by_level
  bool by_level = false;
  float fade = 1.0f;
  bool by_fade = false;
  __m128 at(__m128 x, std::size_t i) const {
    if (row != nullptr) {
      x = _mm_mul_ps(x, _mm_loadu_ps(row + i));
    } else if (by_level) {
      x = _mm_mul_ps(x, _mm_set1_ps(level));
    }
    if (by_fade) x = _mm_mul_ps(x, _mm_set1_ps(fade));
    return x;
  }
  float at(float x, std::size_t i) const {
    if (row != nullptr) {
      x *= row[i];
    } else if (by_level) {
      x *= level;
    }
    if (by_fade) x *= fade;
    return x;
  }
};

// The mix of a voice with nothing but its partials sounding, in one pass: its one-sided buffers
// folded in (times √2), scaled, and added to the block buffers at frame s. Each sample is computed
// as the separate passes (add_scaled, scale, add_mean, add) compute it.
void mix_steady(const Voice& v, const Bufs& b, const Scales& k, const SegmentOut& out,
                std::size_t s, std::size_t n) {
  const float root = 1.4142135f;
  float* dl = &out.direct_left[s];
  float* dr = &out.direct_right[s];
  float* feed = &out.body_feed[s];
  float* less = &out.body_less[s];
  const __m128 vroot = _mm_set1_ps(root), half = _mm_set1_ps(0.5f);
  const __m128 gl = _mm_set1_ps(v.gain_left), gr = _mm_set1_ps(v.gain_right);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 l = _mm_loadu_ps(&b.left[i]);
    if (v.stereo) {
      l = k.at(_mm_add_ps(l, _mm_mul_ps(vroot, _mm_loadu_ps(&b.left_only[i]))), i);
      const __m128 r = k.at(
          _mm_add_ps(_mm_loadu_ps(&b.right[i]), _mm_mul_ps(vroot, _mm_loadu_ps(&b.right_only[i]))),
          i);
      _mm_storeu_ps(dl + i, _mm_add_ps(_mm_loadu_ps(dl + i), _mm_mul_ps(gl, l)));
      _mm_storeu_ps(dr + i, _mm_add_ps(_mm_loadu_ps(dr + i), _mm_mul_ps(gr, r)));
      _mm_storeu_ps(feed + i,
                    _mm_add_ps(_mm_loadu_ps(feed + i), _mm_mul_ps(_mm_add_ps(l, r), half)));
    } else {
      l = k.at(l, i);
      _mm_storeu_ps(dl + i, _mm_add_ps(_mm_loadu_ps(dl + i), _mm_mul_ps(gl, l)));
      _mm_storeu_ps(dr + i, _mm_add_ps(_mm_loadu_ps(dr + i), _mm_mul_ps(gr, l)));
      _mm_storeu_ps(feed + i, _mm_add_ps(_mm_loadu_ps(feed + i), l));
    }
    if (v.has_less)
      _mm_storeu_ps(less + i,
                    _mm_add_ps(_mm_loadu_ps(less + i), k.at(_mm_loadu_ps(&b.less[i]), i)));
  }
  for (; i < n; ++i) {
    float l = b.left[i];
    if (v.stereo) {
      l = k.at(l + root * b.left_only[i], i);
      const float r = k.at(b.right[i] + root * b.right_only[i], i);
      dl[i] += v.gain_left * l;
      dr[i] += v.gain_right * r;
      feed[i] += (l + r) * 0.5f;
    } else {
      l = k.at(l, i);
      dl[i] += v.gain_left * l;
      dr[i] += v.gain_right * l;
      feed[i] += l;
    }
    if (v.has_less) less[i] += k.at(b.less[i], i);
  }
}

// Whether key k is held by its key or by the sostenuto pedal.
bool held_key(const SegmentHost& host, std::size_t k) {
  if (k >= KEY_COUNT) std::abort();  // a key off the keyboard
  return (k < host.down.size() && host.down[k] != 0) ||
         (k < host.sostenuto.size() && host.sostenuto[k]);
}

// Damper landings and their glide rows; voices whose rows have the same length glide
// together (their rows side by side in the table).
void land_dampers(std::vector<Voice>& voices, const SegmentHost& host, SegmentWork& work,
                  std::size_t first, std::size_t last, float damper) {
  work.rows.assign(voices.size(), {NOT_GLIDING, 0.0f});
  work.gains.clear();
  work.gliding.clear();
  for (std::size_t vi = 0; vi < voices.size(); ++vi) {
    Voice& v = voices[vi];
    const std::size_t s = std::max(first, v.start);
    if (s >= last) continue;
    const float d = held_key(host, v.key) ? 0.0f : damper;
    if (d > v.damper_applied) {
      v.level_target *= std::pow(host.damper_base, (d - v.damper_applied) * v.damper_strength);
      v.damper_applied = d;
    }
    if (v.level != v.level_target) work.gliding.push_back(vi);
  }
  for (std::size_t g = 0; g < work.gliding.size();) {
    const std::size_t n = last - std::max(first, voices[work.gliding[g]].start);
    std::size_t e = g;
    work.from.clear();
    work.to.clear();
    const std::size_t base = work.gains.size();
    for (; e < work.gliding.size() && last - std::max(first, voices[work.gliding[e]].start) == n;
         ++e) {
      Voice& v = voices[work.gliding[e]];
      work.rows[work.gliding[e]] = {base + (e - g) * n, v.level};
      work.from.push_back(v.level);
      work.to.push_back(v.level_target);
    }
    work.gains.resize(base + (e - g) * n);
    land_gains(work.from, work.to, host.glide, std::span<float>(work.gains).subspan(base), n);
    // A glide ends at the first sample within 1e-4 of its target, wherever the segment ends.
    for (std::size_t i = g; i < e; ++i) {
      Voice& v = voices[work.gliding[i]];
      v.level = work.from[i - g];
      const std::span<float> row = std::span<float>(work.gains).subspan(base + (i - g) * n, n);
      const auto near = row.begin() + static_cast<std::ptrdiff_t>(first_near(row, v.level_target));
      if (near != row.end()) {
        std::fill(near, row.end(), v.level_target);
        v.level = v.level_target;
      }
    }
    g = e;
  }
}

// One voice's pass over its part of the segment: its buffers, damper and landing gains, and
// the attack lists it reads.
struct VoicePass {
  Voice& v;
  const SegmentHost& host;
  SegmentWork& work;
  const SegmentOut& out;
  std::size_t s, n;  // the first frame in the block and the frame count
  Bufs b;
  float dv;                      // the voice's damper amount
  bool gliding;                  // the voice lands on its glide row
  std::span<const float> gains;  // the glide row, when gliding
  const std::vector<float>& attack_l;
  const std::vector<float>& attack_r;
  std::size_t attack_len;
};

// The voice's partials, stranded ones timed by their strands' motion; the partials that have
// died away are dropped.
void voice_partials(const VoicePass& p, bool avx2) {
  Voice& v = p.v;
  const double c = std::exp2(v.detune_cents / 1200.0) - 1.0;
  if (v.kind == KIND_PLAIN) {
    render_partials(v, p.b, p.dv, c, avx2, Which::All, p.work);
  } else {
    strand_pieces(v, p.n, p.host.rate, [&](std::size_t o, std::size_t m) {
      render_partials(v, p.b.part(o, m), p.dv, c, avx2, Which::Stranded, p.work);
    });
    render_partials(v, p.b, p.dv, c, avx2, Which::Free, p.work);
  }
  std::erase_if(v.partials, [](const Osc& o) { return o.re * o.re + o.im * o.im < 1e-12; });
}

// A voice that is not steady: its one-sided buffers folded in, then the landing gain and the
// fade scale the partials and their less share.
void scale_voice(const VoicePass& p) {
  Voice& v = p.v;
  const Bufs& b = p.b;
  const std::size_t n = p.n;
  if (v.stereo) {
    add_scaled(b.left.data(), b.left_only.data(), 1.4142135f, n);
    add_scaled(b.right.data(), b.right_only.data(), 1.4142135f, n);
  }
  auto scaled = [&](auto g) {
    scale(b.left, g);
    if (v.stereo) scale(b.right, g);
    if (v.has_less) scale(b.less, g);
  };
  if (p.gliding) {
    scaled(p.gains);
  } else if (v.level != 1.0f) {
    scaled(v.level);
  }
  if (v.fade != v.fade_target) {
    // The fade ends at the first sample within 1e-4 of its target.
    std::vector<float>& fade_work = p.work.fade_work;
    float fade = v.fade;
    const float target = v.fade_target;
    std::size_t i = 0;
    for (; i < n && fade != target; ++i) {
      fade = fade + (target - fade) * p.host.fast_glide;
      if (std::abs(fade - target) < 1e-4f) fade = target;
      fade_work[i] = fade;
    }
    std::fill(fade_work.begin() + static_cast<std::ptrdiff_t>(i),
              fade_work.begin() + static_cast<std::ptrdiff_t>(n), fade);
    v.fade = fade;
    scaled(std::span<const float>(fade_work).first(n));
    if (v.fade == v.fade_target && v.fade_target == 0.0f) v.partials.clear();
  } else if (v.fade != 1.0f) {
    scaled(v.fade);
  }
}

// Onset envelope, with the part it holds back sent to the body as a transient.
void onset_envelope(const VoicePass& p) {
  Voice& v = p.v;
  const Bufs& b = p.b;
  if (v.age >= std::max(v.fade_in_len, v.rise_len)) return;
  for (std::size_t i = 0; i < p.n; ++i) {
    const std::uint64_t t = v.age + i;
    const double tf = static_cast<double>(t);
    double u = t < v.fade_in_len
                   ? 0.5 - 0.5 * std::cos(PI * tf / static_cast<double>(v.fade_in_len))
                   : 1.0;
    if (t < v.rise_len) u *= 1.0 - std::exp(-tf / v.rise_tau);
    if (v.transient_send > 0.0f) {
      const double w = t < v.transient_len
                           ? 0.5 - 0.5 * std::cos(PI * tf / static_cast<double>(v.transient_len))
                           : 1.0;
      const double x = v.stereo ? (static_cast<double>(b.left[i]) + b.right[i]) * 0.5 : b.left[i];
      p.out.strike_feed[p.s + i] +=
          static_cast<float>(std::min(std::exp(-tf / v.transient_tau) * w, std::max(w - u, 0.0)) *
                             (static_cast<double>(v.transient_send) * 0.5) * x);
    }
    const float uf = static_cast<float>(u);
    b.left[i] *= uf;
    if (v.stereo) b.right[i] *= uf;
    if (v.has_less) b.less[i] *= uf;
  }
}

// Noise, attack and knock, unscaled by the landing gain, fade and onset.
void noise_attack_knock(const VoicePass& p) {
  Voice& v = p.v;
  const Bufs& b = p.b;
  const std::size_t s = p.s, n = p.n;
  if (v.has_noise && v.age < v.noise.total) {
    if (v.stereo) {
      std::fill(b.left_only.begin(), b.left_only.end(), 0.0f);
      v.noise.add(b.left_only, v.age, p.host.rate);
      add(b.left.data(), b.left_only.data(), n);
      add(b.right.data(), b.left_only.data(), n);
    } else {
      v.noise.add(b.left, v.age, p.host.rate);
    }
  }
  if (v.age < p.attack_len) {
    const float k = p.host.tone_match_share;
    const std::size_t m =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, p.attack_len - v.age));
    const float* l = p.attack_l.data() + v.age;
    const float* r = p.attack_r.data() + v.age;
    add_scaled(b.left.data(), l, 1.0f - k, m);
    if (v.stereo) add_scaled(b.right.data(), r, 1.0f - k, m);
    add_scaled2(&p.out.direct_left[s], l, k, v.gain_left, m);
    add_scaled2(&p.out.direct_right[s], r, k, v.gain_right, m);
  }
  for (std::size_t i = 0; i < n && v.age + i < v.knock_len; ++i) {
    const double t = static_cast<double>(v.age + i);
    p.out.strike_feed[s + i] +=
        static_cast<float>(std::sin(PI * t / static_cast<double>(v.knock_len)) * v.knock_amp);
  }
}

// Mix: a voice that is not steady, scaled already, into the direct, body and less buffers.
void mix_scaled(const VoicePass& p) {
  const Voice& v = p.v;
  const Bufs& b = p.b;
  const std::size_t s = p.s, n = p.n;
  const float* r = v.stereo ? b.right.data() : b.left.data();
  add_scaled(&p.out.direct_left[s], b.left.data(), v.gain_left, n);
  add_scaled(&p.out.direct_right[s], r, v.gain_right, n);
  if (v.stereo) {
    add_mean(&p.out.body_feed[s], b.left.data(), b.right.data(), n);
  } else {
    add(&p.out.body_feed[s], b.left.data(), n);
  }
  if (v.has_less) add(&p.out.body_less[s], b.less.data(), n);
}

// Voice vi over frames s..last of the segment.
void render_voice(Voice& v, std::size_t vi, std::size_t s, std::size_t last,
                  const SegmentHost& host, SegmentWork& work, const SegmentOut& out, float damper,
                  bool avx2) {
  const std::size_t n = last - s;
  const Bufs b{
      std::span<float>(work.voice_left).first(n), std::span<float>(work.voice_right).first(n),
      std::span<float>(work.left_only).first(n), std::span<float>(work.right_only).first(n),
      std::span<float>(work.less_work).first(n)};
  // Only the buffers the voice uses: the right and one-sided ones in stereo, the less share
  // when it keeps one.
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  if (v.stereo)
    for (std::span<float> x : {b.right, b.left_only, b.right_only})
      std::fill(x.begin(), x.end(), 0.0f);
  if (v.has_less) std::fill(b.less.begin(), b.less.end(), 0.0f);
  const float dv = held_key(host, v.key) ? 0.0f : damper;
  const SegmentWork::Row row = work.rows[vi];
  const bool gliding = row.offset != NOT_GLIDING;
  const std::span<const float> gains =
      gliding ? std::span<const float>(work.gains).subspan(row.offset, n)
              : std::span<const float>();
  const float g0 = gliding ? row.start : v.level;

  // The release cutoff's peak counts the level at the strike.
  const bool cutoff = host.release_floor > 0.0f && v.fade_target != 0.0f;
  if (cutoff && v.age == 0) v.peak = std::max(v.peak, level_of(v, g0));

  // Sympathetic drive, once per deeper pedal.
  const float depth = 1.0f - damper;
  if (depth > v.drive_depth + 0.1f) {
    if (host.drive) host.drive(v, depth, g0);
    v.drive_depth = depth;
  }

  // The attack samples this segment plays, rendered now when a stream still fills them.
  if (v.attack_stream) {
    v.attack_stream->render_to(v.age + n, v.attack_left, v.attack_right);
    if (v.attack_stream->done()) v.attack_stream.reset();
  }
  const std::vector<float>& attack_l = v.attack_left;
  const std::vector<float>& attack_r =
      v.stereo && !v.attack_right.empty() ? v.attack_right : attack_l;
  const VoicePass p{v,
                    host,
                    work,
                    out,
                    s,
                    n,
                    b,
                    dv,
                    gliding,
                    gains,
                    attack_l,
                    attack_r,
                    std::min(attack_l.size(), attack_r.size())};

  // Partials.
  voice_partials(p, avx2);

  // A voice with nothing but its partials sounding (no onset, noise, attack or fade under way)
  // is scaled and mixed in one pass at the end.
  const bool steady = v.fade == v.fade_target && v.age >= std::max(v.fade_in_len, v.rise_len) &&
                      !(v.has_noise && v.age < v.noise.total) && v.age >= p.attack_len;
  Scales scales;
  if (steady) {
    scales.row = gliding ? gains.data() : nullptr;
    scales.level = v.level;
    scales.by_level = !gliding && v.level != 1.0f;
    scales.fade = v.fade;
    scales.by_fade = v.fade != 1.0f;
  } else {
    scale_voice(p);
  }

  // Release cutoff, judged where the segment ends and taking effect from there: a released,
  // damped note fades once it has fallen the set distance below its peak.
  if (cutoff && host.judge_release) {
    const float level = level_of(v, v.level);
    v.peak = std::max(v.peak, level);
    if (dv >= 0.999f && level < v.peak * host.release_floor) v.fade_target = 0.0f;
  }

  onset_envelope(p);
  noise_attack_knock(p);

  // Mix.
  if (steady) {
    mix_steady(v, b, scales, out, s, n);
  } else {
    mix_scaled(p);
  }
  v.age += n;
}

bool finished(const Voice& v) {
  return v.age >= v.max_age || (v.partials.empty() && (!v.has_noise || v.age >= v.noise.total) &&
                                v.age >= v.knock_len && v.age >= v.attack_left.size());
}

// Lists no longer read are handed back: a voice's attack lists once it has played them (empty
// lists read as an attack already played), every list of a finished voice. Then the finished
// voices go.
void hand_back(std::vector<Voice>& voices, const SegmentHost& host) {
  for (Voice& v : voices) {
    const bool done = finished(v);
    if (host.spare_oscs != nullptr && done) host.spare_oscs->give(std::move(v.partials));
    if (host.spare_samples != nullptr && !v.attack_left.empty() &&
        (done || (v.age >= v.attack_left.size() && v.age >= v.attack_right.size()))) {
      host.spare_samples->give(std::move(v.attack_left));
      host.spare_samples->give(std::move(v.attack_right));
    }
  }
  // Handing lists back empties only lists the test above no longer waits for, so it still
  // finds the same voices finished.
  std::erase_if(voices, finished);
}

}  // namespace

SegmentWork::SegmentWork()
    : voice_left(BLOCK),
      voice_right(BLOCK),
      left_only(BLOCK),
      right_only(BLOCK),
      less_work(BLOCK),
      fade_work(BLOCK) {
  // Room for a few dozen voices, so that ordinary playing never grows these on the sound thread.
  constexpr std::size_t voices = 64;
  gains.reserve(8 * BLOCK);
  rows.reserve(voices);
  gliding.reserve(voices);
  from.reserve(voices);
  to.reserve(voices);
  steps.reserve(2048);  // one per partial of a voice
  for (auto& list : by_side) list.reserve(2048);
}

void render_voices(std::vector<Voice>& voices, const SegmentHost& host, SegmentWork& work,
                   const SegmentOut& out, std::size_t first, std::size_t last) {
  if (first > last || last > BLOCK) std::abort();  // a segment outside the block
  for (std::span<float> b :
       {out.direct_left, out.direct_right, out.body_feed, out.strike_feed, out.body_less})
    if (b.size() < last) std::abort();  // a block buffer shorter than the segment
  const bool avx2 = verra::use_avx2();
  const float damper = static_cast<float>(damper_amount(host.sustain_depth));
  land_dampers(voices, host, work, first, last, damper);
  for (std::size_t vi = 0; vi < voices.size(); ++vi) {
    const std::size_t s = std::max(first, voices[vi].start);
    if (s < last) render_voice(voices[vi], vi, s, last, host, work, out, damper, avx2);
  }
  hand_back(voices, host);
}

}  // namespace ivorykit::stream::synth
