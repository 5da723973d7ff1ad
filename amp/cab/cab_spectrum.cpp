// The cabinet's frequency response: Rayleigh sum over the cones' surface points with the
// microphone's pattern, bending waves on the cones, seeded break-up modes, the open back's
// rear wave, the box's standing waves and the microphone's own filter.
#include <algorithm>
#include <cmath>

#include "amp/cab/cab.h"
#include "base/convert.h"
#include "base/db.h"

namespace tubeverra::cab {
namespace {

constexpr double RHO = 1.18;
constexpr double C_AIR = 343.0;
constexpr double TOP_HZ = 20500.0;
constexpr Complex J{0.0, 1.0};

// Complex product written out: the hot loops avoid the library's NaN-recovery path.
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

struct Point {
  double inv_r;      // 1 / distance to the microphone
  double cos_theta;  // (d - z) / R
  Complex step;      // phase advance per bin
  Complex phase;     // e^(-jkR) at the current bin
  double weight[4];  // area * cos(m phi), m = 0..3
};

struct Ring {
  double r;     // middle radius
  double area;  // ring area
  // first..last is the half-open range of this ring's points in Geometry::points.
  std::size_t first, last;
  bool front;  // belongs to speaker 0
};

struct Geometry {
  std::vector<Point> points;
  std::vector<Ring> rings;
};

// Speakers sit on a grid of columns spaced by spacing, with later rows lower in y. The first
// speaker gets 24 rings of 16 points and each other speaker 12 rings of 8. The microphone is
// offset mic_place × radius along x.
Geometry make_geometry(const Cabinet& cab, double rate, std::size_t n) {
  Geometry g;
  // mic_distance is in centimetres, plus 2 cm; the default 3 gives 0.05 m.
  const double d = cab.mic_distance / 100.0 + 0.02;
  const double mic_x = cab.mic_place * cab.radius;
  const double dk = 2.0 * M_PI * rate / static_cast<double>(n) / C_AIR;
  const unsigned columns = std::max(1u, cab.columns);
  for (unsigned i = 0; i < cab.speakers; ++i) {
    const double cx = static_cast<double>(i % columns) * cab.spacing;
    const double cy = -static_cast<double>(i / columns) * cab.spacing;
    const std::size_t nr = i == 0 ? 24 : 12;
    const std::size_t ns = i == 0 ? 16 : 8;
    for (std::size_t j = 0; j < nr; ++j) {
      const double inner = static_cast<double>(j) * cab.radius / static_cast<double>(nr);
      const double outer = static_cast<double>(j + 1) * cab.radius / static_cast<double>(nr);
      const double r = 0.5 * (inner + outer);
      // The height profile is a 12 mm dome inside cap_radius, sunk by cone_depth. Outside it is a
      // straight cone from -cone_depth at the coil radius up to 0 at the rim.
      const double z =
          r < cab.cap_radius
              ? (1.0 - (r / cab.cap_radius) * (r / cab.cap_radius)) * 0.012 - cab.cone_depth
              : -cab.cone_depth * (cab.radius - r) / (cab.radius - cab.coil_radius);
      const double ring_area = M_PI * (outer * outer - inner * inner);
      const double area = ring_area / static_cast<double>(ns);
      Ring ring{r, ring_area, g.points.size(), 0, i == 0};
      for (std::size_t s = 0; s < ns; ++s) {
        const double phi = (static_cast<double>(s) + 0.5) * 2.0 * M_PI / static_cast<double>(ns);
        const double x = cx + r * std::cos(phi);
        const double y = cy + r * std::sin(phi);
        const double dx = x - mic_x, dz = d - z;
        const double big_r = std::sqrt(dx * dx + y * y + dz * dz);
        Point p;
        p.inv_r = 1.0 / big_r;
        p.cos_theta = dz / big_r;
        // step is e^(-j dk R), so after the per-bin multiply the phase at bin k is e^(-j k dk R),
        // this point's delay at that bin's wavenumber.
        p.step = {std::cos(dk * big_r), -std::sin(dk * big_r)};
        p.phase = {1.0, 0.0};
        p.weight[0] = area;
        p.weight[1] = area * std::cos(phi);
        p.weight[2] = area * std::cos(2.0 * phi);
        p.weight[3] = area * std::cos(3.0 * phi);
        g.points.push_back(p);
      }
      ring.last = g.points.size();
      g.rings.push_back(ring);
    }
  }
  return g;
}

Complex lp(double f, double f0, double q) {
  const double x = f / f0;
  return 1.0 / Complex(1.0 - x * x, x / q);
}
Complex hp(double f, double f0, double q) {
  const double x = f / f0;
  return -x * x / Complex(1.0 - x * x, x / q);
}
Complex bp(double f, double f0, double q) {
  const double x = f / f0;
  return Complex(0.0, x / q) / Complex(1.0 - x * x, x / q);
}
// At f0, bp is 1 and peak gives the full db gain; far from f0 it tends to 1.
Complex peak(double f, double f0, double q, double db) {
  return 1.0 + (verra::db_to_gain(db) - 1.0) * bp(f, f0, q);
}

}  // namespace

// Any mic value other than 1 or 2 takes the dynamic chain.
Complex mic_filter(unsigned mic, double f) {
  switch (mic) {
    case 1: return lp(f, 9000, 0.6) * hp(f, 30, 0.7) * peak(f, 3000, 0.7, -1.0);
    case 2: return lp(f, 20000, 0.7) * hp(f, 25, 0.7) * peak(f, 10000, 1.5, 2.0);
    default:
      return lp(f, 13000, 0.9) * hp(f, 60, 0.6) * peak(f, 5500, 1.6, 5.0) * peak(f, 2200, 1.0, 1.0);
  }
}

// The mode count comes from moden (default 14; a negative value gives none). The generator is
// seeded from the radius, so cabinets of equal radius get the same draws.
std::vector<BreakupMode> breakup_modes(const Cabinet& cab) {
  const double count = over_value("moden", 14.0);
  const std::size_t m = verra::sat_cast<std::size_t>(count < 0.0 ? 0.0 : count);
  std::vector<BreakupMode> modes;
  modes.reserve(std::min<std::size_t>(m, 4096));
  uint64_t s = verra::sat_cast<uint64_t>(10000.0 * cab.radius) ^ 0x9e3779b97f4a7c15ull;
  auto draw = [&s]() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
  };
  const double md = static_cast<double>(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double u1 = draw(), u2 = draw(), u3 = draw(), u4 = draw(), u5 = draw();
    BreakupMode mode;
    // Mode i sits near modef0 × 10^((i + 0.5)/m), scaled by 0.13/radius, with ±0.3/m decades of
    // jitter. The defaults put a 0.13 m cone's modes from about 760 Hz to 6.4 kHz.
    mode.freq = over_value("modef0", 700.0) * (0.13 / cab.radius) *
                std::pow(10.0, (static_cast<double>(i) + 0.5 + 0.6 * (u1 - 0.5)) / md);
    mode.q = 6.0 + 14.0 * cab.cone + 4.0 * u2;
    mode.angular = static_cast<unsigned>(std::floor(3.0 * u3)) + 1;
    mode.radial = static_cast<unsigned>(std::floor(2.0 * u4)) + 1;
    mode.amp = over_value("modek", 1.5) * (0.25 + 0.5 * cab.cone) * (0.5 + u5);
    modes.push_back(mode);
  }
  return modes;
}

std::vector<BoxMode> box_modes(const Cabinet& cab) {
  std::vector<BoxMode> modes;
  const unsigned columns = std::max(1u, cab.columns);
  const unsigned rows = (cab.speakers + columns - 1) / columns;
  const double c = std::cbrt(cab.size);
  const double w = c * (2.0 * cab.radius + (columns - 1.0) * cab.spacing + 0.08);
  const double h = c * (2.0 * cab.radius + (rows - 1.0) * cab.spacing + 0.08);
  const double dd = c * std::max(cab.box_depth - 0.04, 0.12);
  const double volume = w * h * dd;
  const double piston = M_PI * cab.radius * cab.radius;
  // The air-spring stiffness ρc²S²/V of the box as seen by one piston, scaled by boxk.
  const double k_box = over_value("boxk", 1.5) * RHO * C_AIR * C_AIR * piston * piston / volume;
  const double box_q = over_value("boxq", 16.0);

  // The 15 sample points of a cone around its centre, with their weights.
  struct Sample {
    double dx, dy, w;
  };
  std::vector<Sample> pattern;
  pattern.push_back({0.0, 0.0, 0.12});
  for (int a = 0; a < 6; ++a) {
    const double t = a * M_PI / 3.0;
    pattern.push_back({0.6 * cab.radius * std::cos(t), 0.6 * cab.radius * std::sin(t), 0.06});
  }
  for (int a = 0; a < 8; ++a) {
    const double t = a * M_PI / 4.0;
    pattern.push_back({0.9 * cab.radius * std::cos(t), 0.9 * cab.radius * std::sin(t), 0.065});
  }

  // Returns the highest index along one length whose axial mode stays at or below 4000 Hz; e.g.
  // 0.67 m gives floor(15.6) = 15.
  const auto top = [](double len) {
    return verra::sat_cast<unsigned>(std::floor(2.0 * len * 4000.0 / C_AIR));
  };
  const unsigned mx = top(w), my = top(h), mz = top(dd);
  for (unsigned nx = 0; nx <= mx; ++nx) {
    for (unsigned ny = 0; ny <= my; ++ny) {
      for (unsigned nz = 0; nz <= mz; ++nz) {
        if (nx == 0 && ny == 0 && nz == 0) continue;
        const double a = nx / w, b = ny / h, cz = nz / dd;
        // 171.5 is C_AIR / 2, so fn is the rectangular-box mode frequency (c/2)·sqrt((nx/w)² +
        // (ny/h)² + (nz/dd)²).
        const double fn = 171.5 * std::sqrt(a * a + b * b + cz * cz);
        if (fn > 4000.0) continue;
        double c_all = 0.0, c_0 = 0.0;
        for (unsigned i = 0; i < cab.speakers; ++i) {
          const double sx = 0.04 + cab.radius + (i % columns) * cab.spacing;
          const double sy = 0.04 + cab.radius + (i / columns) * cab.spacing;
          double coupling = 0.0;
          // Coupling samples the mode shape over each cone on the front face, so nz does not enter
          // it.
          for (const Sample& p : pattern)
            coupling +=
                p.w * std::cos(nx * M_PI * (sx + p.dx) / w) * std::cos(ny * M_PI * (sy + p.dy) / h);
          c_all += coupling;
          if (i == 0) c_0 = coupling;
        }
        const double eps = (nx ? 0.5 : 1.0) * (ny ? 0.5 : 1.0) * (nz ? 0.5 : 1.0);
        const double g = k_box * c_all * c_0 / eps;
        if (std::fabs(g) < 1e-9) continue;
        modes.push_back({2.0 * M_PI * fn, box_q, g});
      }
    }
  }
  return modes;
}

std::vector<Complex> Cabinet::spectrum(double rate, std::size_t n, bool details) const {
  std::vector<Complex> out(n / 2 + 1, Complex{});
  // No speakers, a transform under 2 points, or a non-positive or NaN rate give all zeros.
  if (speakers == 0 || n < 2 || !(rate > 0.0)) return out;

  // Each model constant can be overridden through TUBEVERRA_CAB. The defaults move with cone; e.g.
  // fb runs from 0.85 × break_hz at cone 0 to 1.2 × break_hz at cone 1.
  const double fb = over_value("fb", (0.85 + 0.35 * cone) * break_hz);
  const double eta = over_value("eta", 1.3 * (1.0 - cone) + 0.5 * cone);
  const double refl = over_value("refl", 0.3 * (1.0 - cone) + 0.8 * cone);
  const double fcap = over_value("fcap", (0.9 + 0.2 * cone) * cap_hz);
  const double qcap = over_value("qcap", 1.2 + 1.8 * cone);
  const bool piston = over_value("piston", 0.0) > 0.5;
  const double mlight = over_value("mlight", 0.1);
  const bool omni = over_value("omni", 0.0) > 0.5;
  // The pattern is o + gr cos θ: 0.5/0.5 is a cardioid, the ribbon (mic 1) is pure cos θ, and
  // omni, checked last, is pure o.
  double o = 0.5, gr = 0.5;
  if (mic == 1) o = 0.0, gr = 1.0;
  if (omni) o = 1.0, gr = 0.0;

  const std::vector<BreakupMode> modes =
      details ? breakup_modes(*this) : std::vector<BreakupMode>{};
  // Backs 1 and 3 count as closed and back 2 as open with a rear wave. Box modes come only with
  // details and a closed back.
  const bool closed = back == 1 || back == 3;
  const std::vector<BoxMode> box = details && closed ? box_modes(*this) : std::vector<BoxMode>{};

  Geometry geo = make_geometry(*this, rate, n);
  const double d = mic_distance / 100.0 + 0.02;
  // The moving mass is 0.03 kg at a 0.13 m radius, scaling as radius^2.5. rms is the mechanical
  // resistance implied by fs, mms and qms.
  const double mms = 0.03 * std::pow(radius / 0.13, 2.5);
  const double rms = 2.0 * M_PI * fs * mms / qms;
  const double big_l = radius - coil_radius;
  const double lr = d + box_depth + 0.5 * (columns * std::max(spacing, 2.0 * radius) + 0.1);
  const double df = rate / static_cast<double>(n);
  std::vector<Complex> mode_h(modes.size());

  for (std::size_t k = 1; k <= n / 2; ++k) {
    const double f = static_cast<double>(k) * df;
    if (f > TOP_HZ) break;
    const double w = 2.0 * M_PI * f;
    const double wk = w / C_AIR;

    for (Point& p : geo.points) p.phase = mul(p.phase, p.step);

    // The bending wavenumber grows as sqrt(f). At f = fb it is π/(2L), a quarter wave over the
    // cone from coil to rim; eta sets its loss.
    const double kb = (M_PI / (2.0 * big_l)) * std::sqrt(f / fb);
    const Complex gamma{eta * kb / 2.0, kb};
    // t is the round-trip factor from coil to rim and back, and denom sums the rim reflections it
    // sets off.
    const Complex t = std::exp(-2.0 * gamma * big_l);
    const Complex denom = 1.0 + refl * t;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      const double x = f / modes[i].freq, y = x / modes[i].q;
      mode_h[i] = modes[i].amp * Complex(0.0, y) / Complex(1.0 - x * x, y);
    }

    Complex pressure{}, u0{};
    for (const Ring& ring : geo.rings) {
      Complex v{1.0, 0.0};
      if (!piston) {
        // The dust cap moves as a second-order low-pass at fcap. The cone carries the outgoing
        // bending wave plus its rim reflection.
        if (ring.r < cap_radius) {
          const double x = f / fcap;
          v = 1.0 / Complex(1.0 - x * x, f / (qcap * fcap));
        } else {
          const double x = std::max(ring.r - coil_radius, 0.0);
          v = (std::exp(-gamma * x) + refl * std::exp(-gamma * (2.0 * big_l - x))) / denom;
        }
      }
      // Break-up modes act only on the first speaker, outside the coil and not in piston mode;
      // only then are s[1..3] accumulated.
      const bool with_modes = ring.front && !piston && ring.r > coil_radius && !modes.empty();
      Complex s[4] = {};
      for (std::size_t i = ring.first; i < ring.last; ++i) {
        const Point& p = geo.points[i];
        // G = (e^(-jkR)/R) (o + g cos(theta) (1 - j/(kR)))
        const double gc = gr * p.cos_theta;
        const Complex kern{o + gc, -gc * p.inv_r / wk};
        const Complex g = mul(p.phase * p.inv_r, kern);
        // s[m] is the ring's sum of G weighted by area × cos(m φ), its projection onto angular
        // order m.
        s[0] += p.weight[0] * g;
        if (with_modes) {
          s[1] += p.weight[1] * g;
          s[2] += p.weight[2] * g;
          s[3] += p.weight[3] * g;
        }
      }
      pressure += mul(v, s[0]);
      if (ring.front) {
        u0 += v * ring.area;
        if (with_modes) {
          for (std::size_t i = 0; i < modes.size(); ++i)
            pressure += std::sin(modes[i].radial * M_PI * (ring.r - coil_radius) / big_l) *
                        mul(mode_h[i], s[modes[i].angular]);
        }
      }
    }

    // mlight blends a rigidly moving share with the bending-wave load term; piston mode uses 1.
    const Complex mu =
        piston ? Complex{1.0, 0.0}
               : 1.0 / (mlight + (1.0 - mlight) * (1.0 - refl * t) / (denom * gamma * big_l));
    // jρf equals jωρ/(2π), the factor in front of the Rayleigh sum.
    Complex p = J * (RHO * f) * pressure * mu;

    if (back == 2) {
      const Complex u = piston ? Complex{M_PI * radius * radius, 0.0} : mu * u0;
      // The rear wave is one opposite-sign source at distance lr, low-passed to 0.5/√2 ≈ 0.35 at
      // 800 Hz and delayed by e^(-jk lr).
      p += -J * (RHO * w / (4.0 * M_PI * lr)) * (0.5 / std::sqrt(1.0 + (f / 800.0) * (f / 800.0))) *
           static_cast<double>(speakers) * u * Complex{std::cos(wk * lr), -std::sin(wk * lr)};
    }

    p *= mic_filter(mic, f);

    if (!box.empty()) {
      const Complex zm{rms, w * mms};
      Complex sum{};
      for (const BoxMode& b : box)
        sum += Complex(0.0, b.g * w) / Complex(b.omega * b.omega - w * w, w * b.omega / b.q);
      // The box's modes add to the cone's mechanical impedance zm = rms + jω mms, so the pressure
      // scales by zm/(zm + sum).
      p *= zm / (zm + sum);
    }

    // Pressure scales by the motional share of the input impedance, with re = 0.8 × impedance and
    // the inductance terms scaled by impedance/8. A closed box stiffens the compliance by 1 +
    // max(alpha, 0.6)/size.
    if (voltage_drive) {
      const double re = 0.8 * impedance;
      const double ws = 2.0 * M_PI * fs;
      const double cm =
          closed ? re / (qes * ws * (1.0 + std::max(alpha, 0.6) / size)) : re / (qes * ws);
      const Complex y{qes / (re * qms), w * qes / (re * ws) - 1.0 / (w * cm)};
      const Complex zmot = 1.0 / y;
      const double le = 0.0007 * impedance / 8.0;
      const double r2 = 10.0 * impedance / 8.0;
      const Complex jwle{0.0, w * le};
      const Complex zin =
          re + Complex(0.0, w * 0.00015 * impedance / 8.0) + jwle * r2 / (r2 + jwle) + zmot;
      p *= zmot / zin;
    }
    out[k] = p;
  }
  return out;
}

}  // namespace tubeverra::cab
