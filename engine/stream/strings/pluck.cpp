#include "engine/stream/strings/pluck.h"
#include "base/db.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/strings/body.h"

namespace fretverra_core::pluck {

namespace {

constexpr double kPi = std::numbers::pi;
// A natural harmonic's missing partials die within about 12 ms.
constexpr double kHarmonicGoneRate = 575.5833333333334;

// A place along the string as a share of the vibrating length: at least 0.01, capped at 0.5
// high up the neck (r > 4), else capped at 0.99 and folded about the middle.
double place_on_string(double share, double r) {
  double x = std::max(share * r, 0.01);
  if (r > 4.0) return std::min(x, 0.5);
  x = std::min(x, 0.99);
  return x > 0.5 ? 1.0 - x : x;
}

// The root mean square of sin(k·y) over y in [c − w, c + w], signed like sin(k·c).
double spread_comb(double k, double c, double w) {
  const double s = std::sin(k * c);
  return std::copysign(
      std::sqrt(std::max(0.5 - std::sin(2.0 * k * w) * std::cos(2.0 * k * c) / (4.0 * k * w), 0.0)),
      s);
}

double harmonic_residue_db(unsigned h) {
  switch (h) {
    case 2: return -46.0;
    case 3: return -44.0;
    case 4: return -38.0;
    default: return -30.0;
  }
}

// What one stroke makes of the set-up for a note: the places, widths and levels every partial
// of the pluck is worked out from.
struct Stroked {
  unsigned h;        // the natural harmonic played (1 = none)
  double e;          // velocity, 1/127..1
  double f0;         // the note's fundamental, Hz
  double r;          // the note's frequency over the open string's
  double x;          // where the string is plucked
  bool window;       // the pickup hears a stretch of string, not a point
  double p, wc, wg;  // the pickup's place, and its window's centre and half width
  double B;          // stiffness
  double a;          // the plucking finger's or pick's width
  double t;          // brightness tilt by velocity
  double u;          // level
  bool wound_string;
  double top;  // the highest partial, Hz
};

[[gnu::always_inline]] inline Stroked stroked(const Setup& s, uint8_t key_arg, uint8_t velocity,
                                              std::size_t string, double sample_rate,
                                              const Stroke& stroke) {
  Stroked k;
  const unsigned vel = velocity == 0 ? 1u : std::min<unsigned>(velocity, 127u);
  k.e = static_cast<double>(vel) / 127.0;
  const int key = stroke.key_set ? stroke.key : key_arg;
  k.f0 = std::exp2((key - 69) / 12.0) * s.tuning;
  k.r = std::exp2((key - s.strings.open[string]) / 12.0);
  const double r = k.r, e = k.e;

  k.x = place_on_string(stroke.point_set ? stroke.point : s.pluck_point, r);
  k.window = s.pickup_coils > 0.0 || s.pickup_aperture > 0.0;
  k.p = place_on_string(s.pickup_point, r);
  k.wc = place_on_string(s.pickup_point + s.pickup_coils / 2.0, r);
  k.wg = (s.pickup_coils / 2.0 + s.pickup_aperture) * r;

  k.B = s.stiffness * 1e-5 * (r * r);
  k.a = stroke.width_scale * 0.0015 * std::pow(20.0, s.pluck_soft) *
        std::exp2(-4.0 * s.pluck_dynamics * (e - 0.5)) * std::clamp(r, 1.0, 4.0);
  k.t = 12.0 * s.pluck_dynamics * (e - 100.0 / 127.0) / 6.0206;
  k.u = verra::db_to_gain(stroke.level - (1.0 - e) * s.dynamic_range);
  k.h = std::max(stroke.harmonic, 1u);
  k.wound_string = string < s.strings.wound;
  k.top = std::min(0.45 * sample_rate, 16000.0);
  return k;
}

// Partial n's displacement as the pickup hears it: the pluck's place and width, the stroke's
// brightness, the pickup's place, width and circuit, and the finger's flesh.
[[gnu::always_inline]] inline double heard_shape(const Setup& s, const Stroked& k,
                                                 const Stroke& stroke, double nd, double kn,
                                                 double fn) {
  double sn = std::sin(kn * k.x);
  if (s.spread > 0.0) sn = spread_comb(kn, k.x, s.spread);
  double o = sn / nd * std::exp(-((k.a * kn) * (k.a * kn)) / 2.0) *
             (1.0 + std::min(nd - 1.0, 29.0) * stroke.bright_ramp / 29.0);
  if (s.pickup_mix > 0.0) {
    double q = 1.0;
    if (!s.piezo) {
      double comb;
      if (k.window) comb = k.wg == 0.0 ? std::sin(kn * k.wc) : spread_comb(kn, k.wc, k.wg);
      else comb = std::sin(kn * k.p);
      const double kw = kn * s.pickup_width * k.r;
      q = std::exp(-(kw * kw) / 2.0) * comb * s.pickup_gain(fn);
    }
    o *= s.pickup_mix * q + (1.0 - s.pickup_mix);
  }
  if (s.flesh > 0.0) o /= std::sqrt(std::pow(fn / s.flesh, 6.0) + 1.0);
  return o;
}

// The decay a resting finger or palm adds to partial n (0 without one).
[[gnu::always_inline]] inline double contact_decay(const Stroke& stroke, double r, double kn) {
  double S = 0.0;
  if (stroke.contact_set) {
    const double hi =
        std::min(std::max((stroke.contact_place + stroke.contact_width / 2.0) * r, 0.0), 1.0);
    const double lo =
        std::min(std::max((stroke.contact_place - stroke.contact_width / 2.0) * r, 0.0), 1.0);
    const double H = hi - lo;
    if (H < 1e-9) {
      const double sl = std::sin(kn * lo);
      S = sl * sl;
    } else {
      S = 0.5 - (std::sin(2.0 * kn * hi) - std::sin(2.0 * kn * lo)) / (4.0 * kn * H);
    }
    S *= stroke.contact_damping;
  }
  return S;
}

// The string's own decay rate at fn: its sustain, wound or plain.
[[gnu::always_inline]] inline double string_decay(const Setup& s, const Stroked& k,
                                                  const Stroke& stroke, double fn) {
  double U;
  if (k.wound_string) {
    U = s.string_sustain / (fn / s.string_hf + 1.0);
    if (s.wound_bend > 0.0) U /= (fn / s.wound_bend) * (fn / s.wound_bend) + 1.0;
  } else {
    const double ts = s.plain_sustain > 0.0 ? s.plain_sustain : s.string_sustain;
    const double fh = s.plain_hf > 0.0 ? s.plain_hf : s.string_hf;
    U = ts * (s.plain_knee / std::max(fn, 1.0) + 1.0) / (fn / fh + 1.0);
    if (s.plain_bend > 0.0) U /= (fn / s.plain_bend) * (fn / s.plain_bend) + 1.0;
  }
  double V = verra::DECAY_60DB / std::max(U, 0.001);
  if (stroke.harmonic >= 2) V *= 0.5;
  return V;
}

// The decay the body's resonances draw from the string at fn.
[[gnu::always_inline]] inline double body_decay(const Setup& s, double fn) {
  double W = 0.0;
  if (s.body_loss > 0.0) {
    double sum = 0.0;
    for (const KnockMode& m : s.knock_modes) {
      const double d = m.q * (fn / m.freq - m.freq / fn);
      sum += m.amp / (1.0 + d * d);
    }
    W = s.body_loss * sum;
  }
  return W;
}

}  // namespace

Setup::Setup(std::span<const double> values) : strings(Strings::from_params(values)) {
  auto v = [&](params::Row row) { return params::value_at(values, row); };
  tuning = v("tuning");
  pluck_point = v("pluck_point");
  pluck_soft = v("pluck_soft");
  pluck_dynamics = v("pluck_dynamics");
  dynamic_range = v("dynamic_range");
  string_sustain = v("string_sustain");
  string_hf = v("string_hf");
  plain_sustain = v("string_plain_sustain");
  plain_hf = v("string_plain_hf");
  plain_knee = v("string_plain_knee");
  plain_bend = v("string_plain_bend");
  wound_bend = v("string_wound_bend");
  flesh = v("pluck_flesh");
  pick_attack = v("pick_attack");
  pick_attack_hz = v("pick_attack_hz");
  low_fast = v("low_fast");
  low_fast_rate = verra::DECAY_60DB / (std::max(v("low_fast_ms"), 1.0) / 1000.0);
  pick_attack_rate = verra::DECAY_60DB / (std::max(v("pick_attack_ms"), 1.0) / 1000.0);
  life = v("string_life");
  stiffness = v("string_stiffness");
  polar = v("string_polar");
  double_share = v("string_double");
  glide = v("pitch_glide");
  release = v("string_release");
  pickup_mix = v("pickup_mix");
  pickup_point = v("pickup_point");
  pickup_width = v("pickup_width");
  pickup_coils = v("pickup_coils");
  pickup_aperture = v("pickup_aperture");
  spread = v("pluck_spread");
  pickup_hz = v("pickup_hz");
  pickup_q = v("pickup_q");
  pickup_tone = v("pickup_tone");
  pickup_circuit_on = v("pickup_circuit") >= 0.5;
  const std::vector<body::Mode> modes = body::modes_at(values, 0, false);
  const double family = std::floor(v("body_modes") + 0.5);
  const std::size_t keep = std::min<std::size_t>(family <= 1.0 ? 2 : 14, modes.size());
  knock_modes.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const body::Mode& m = modes[i];
    knock_modes.push_back(
        KnockMode{m.freq, std::fabs(m.amp), kPi * m.freq * m.ring / verra::DECAY_60DB});
  }
  body_loss = v("body_couple") * v("body_mix");
  piezo = v("pickup_piezo_nf") > 0.0;
}

Setup setup_for(const params::Params& p, const Setup& own, uint8_t key) {
  if (p.curves.empty()) return own;
  const params::Params at = p.at_key(key);
  return Setup(std::span<const double>(at.values));
}

Pluck Setup::pluck_with(uint8_t key_arg, uint8_t velocity, std::size_t string, double sample_rate,
                        const Stroke& stroke) const {
  Pluck out;
  out.partials.reserve(kMostPartials);
  pluck_into(key_arg, velocity, string, sample_rate, stroke, out);
  return out;
}

void Setup::pluck_into(uint8_t key_arg, uint8_t velocity, std::size_t string, double sample_rate,
                       const Stroke& stroke, Pluck& out) const {
  VERRA_ASSERT(string < strings.open.size());
  const Stroked k = stroked(*this, key_arg, velocity, string, sample_rate, stroke);
  const unsigned h = k.h;
  const double e = k.e, t = k.t, u = k.u;

  // A fresh pluck in the caller's storage.
  std::vector<Partial> room = std::move(out.partials);
  room.clear();
  out = Pluck{};
  out.partials = std::move(room);
  // Main entries of the partials a natural harmonic keeps and of those it silences.
  std::array<uint16_t, kMaxPartials> kept{}, others{};
  std::size_t n_kept = 0, n_others = 0;
  double sum_o2 = 0.0, sum_p2 = 0.0;

  for (unsigned n = 1; n <= kMaxPartials; ++n) {
    const double nd = static_cast<double>(n);
    const double fn = k.f0 * nd * std::sqrt((k.B * (nd * nd) + 1.0) / (k.B + 1.0));
    if (fn >= k.top) break;
    const double kn = kPi * nd;
    const double o = heard_shape(*this, k, stroke, nd, kn, fn);
    const double P = std::pow(nd, t) * o;
    const double X = contact_decay(stroke, k.r, kn) + string_decay(*this, k, stroke, fn) +
                     stroke.extra_decay + body_decay(*this, fn);
    if (n % h != 0) {
      out.partials.push_back(Partial{fn, u * P, X + kHarmonicGoneRate});
      others[n_others++] = static_cast<uint16_t>(out.partials.size());
      out.partials.push_back(Partial{fn, 0.01 * u * P, X});
    } else {
      double Y = 0.0;
      if (low_fast > 0.0) {
        Y = (1.0 - std::clamp(std::log2(fn / 250.0), 0.0, 1.0)) * low_fast;
        if (Y > 0.0) out.partials.push_back(Partial{fn, u * P * Y, X + low_fast_rate});
        else Y = 0.0;
      }
      kept[n_kept++] = static_cast<uint16_t>(out.partials.size());
      out.partials.push_back(Partial{fn, u * P * (1.0 - Y), X});
      if (pick_attack > 0.0) {
        double z = std::log2(fn / pick_attack_hz);
        if (z > 0.0) z /= 0.5;
        const double g = std::exp(-(z * z) / 2.0);
        if (g > 0.05)
          out.partials.push_back(Partial{fn, u * P * pick_attack * g, X + pick_attack_rate});
      }
    }
    sum_o2 += o * o;
    sum_p2 += P * P;
  }

  // A natural harmonic's silenced partials at their residue below the kept ones.
  if (h >= 2) {
    double e1 = 0.0, e2 = 0.0;
    for (std::size_t i = 0; i < n_kept; ++i)
      e1 += out.partials[kept[i]].amp * out.partials[kept[i]].amp;
    for (std::size_t i = 0; i < n_others; ++i)
      e2 += out.partials[others[i]].amp * out.partials[others[i]].amp;
    if (e1 > 0.0 && e2 > 0.0) {
      const double f = verra::db_to_gain(harmonic_residue_db(h)) * std::sqrt(e1 / e2);
      for (std::size_t i = 0; i < n_others; ++i) out.partials[others[i]].amp *= f;
    }
  }
  // The velocity's brightness tilt keeps the pluck's energy.
  if (t != 0.0 && sum_p2 > 0.0) {
    const double f = std::sqrt(sum_o2 / sum_p2);
    for (Partial& q : out.partials) q.amp *= f;
  }

  out.double_share = stroke.double_set ? stroke.double_share : double_share;
  out.polar_ratio = verra::cents_to_ratio(polar);
  if (stroke.double_set) {
    out.double_ratio = stroke.double_ratio;
  } else {
    const double M = std::clamp(life, 0.0, 1.0);
    out.double_ratio = M <= 0.5 ? 3.0 - 3.4 * M : 1.3 - 0.2 * (M - 0.5);
  }
  out.glide = verra::cents_to_ratio(e * e * glide) - 1.0;
  out.release = release;
  out.life = life;
  out.string = string;
}

double Setup::pickup_gain(double f) const {
  const double F = pickup_hz, Q = pickup_q, T = pickup_tone;
  if (!pickup_circuit_on) {
    const double fc = F / std::sqrt(99.0 * ((1.0 - T) * (1.0 - T)) + 1.0);
    const double qe = (Q - 0.5) * (T * T) + 0.5;
    const double y = f / fc;
    const double yq = y / qe;
    const double c = 1.0 - y * y;
    return 1.0 / std::sqrt(yq * yq + c * c);
  }
  constexpr double kCap = 7e-10;
  const double w0 = 2.0 * kPi * F;
  const double L = 1.0 / (w0 * w0 * kCap);
  const double G0 = std::max(1.0 / (Q * std::sqrt(L / kCap)) - 2e-6, 0.0);
  const double t = std::clamp(T, 0.0, 1.0);
  const double R = (std::pow(100.0, t) - 1.0) * 500000.0 / 99.0;
  const double w = 2.0 * kPi * f;
  const double c = 2.2e-8 * w;
  const double h = 1.0 + (c * R) * (c * R);
  const double G = c * c * R / h + G0;
  const double Bs = c / h + kCap * w;
  const double re = w * L * G;
  const double im = 1.0 - w * L * Bs;
  return 1.0 / std::sqrt(re * re + im * im);
}

}  // namespace fretverra_core::pluck
