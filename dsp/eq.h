// The eight-band output equaliser: a low shelf, six peaking bands and a high shelf in series,
// with the asked-for band gains corrected so that the measured response at one probe frequency
// per band comes out as asked despite the overlap of neighbouring bands.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fretverra_core::eq {

struct Band {
  std::string_view name;  // the parameter that sets the band's gain, dB
  double freq;            // Hz
};

inline constexpr std::size_t BAND_COUNT = 8;

inline constexpr std::array<Band, BAND_COUNT> BANDS{{
    {"eq_63", 63.0},
    {"eq_125", 125.0},
    {"eq_250", 250.0},
    {"eq_500", 500.0},
    {"eq_1k", 1000.0},
    {"eq_2k", 2000.0},
    {"eq_4k", 4000.0},
    {"eq_8k", 8000.0},
}};

// Where each band's response is measured while its gain is corrected, Hz (band order).
inline constexpr std::array<double, BAND_COUNT> PROBES{40.0,   125.0,  250.0,  500.0,
                                                       1000.0, 2000.0, 4000.0, 12000.0};

// One biquad normalised by a0: y = b0·x + b1·x[-1] + b2·x[-2] - a1·y[-1] - a2·y[-2].
struct Section {
  double a1 = 0.0;
  double a2 = 0.0;
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;

  // The filter of band 0..7 (0 low shelf, 1..6 peaking, 7 high shelf) at `gain` dB.
  static Section make(std::size_t band, double gain, double rate);

  // Magnitude response at `freq` Hz, in dB.
  double response_db(double freq, double rate) const;

  // One sample through the section in transposed direct form II with the state (z1, z2).
  double step(double x, double& z1, double& z2) const {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// The standard second-order designs (slope 1 for the shelves) at `gain` dB, normalised by a0.
Section low_shelf(double freq, double gain, double rate);
Section high_shelf(double freq, double gain, double rate);
Section peaking(double freq, double gain, double q, double rate);

// The eight band gains in dB, in band order: the equaliser's settings.
struct EqGains {
  std::array<double, BAND_COUNT> db{};

  // From a getter of parameter values by exact name (as the parameter set's lookup).
  template <typename Get>
  static EqGains from_getter(Get&& get) {
    EqGains g;
    for (std::size_t k = 0; k < BAND_COUNT; ++k) g.db[k] = get(BANDS[k].name);
    return g;
  }
};

class Eq {
 public:
  // None when all eight gains are under 0.000001 dB in magnitude (no equaliser stage).
  static std::optional<Eq> make(const EqGains& gains, double rate);

  // The gains the filters are built with: the asked gains (clamped to -12..12 dB) after the
  // twelve correction passes.
  static std::array<double, BAND_COUNT> corrected_gains(const EqGains& gains, double rate);

  // Runs both channels through the sections in order, in place; the state carries over.
  // `right` must be at least as long as `left`; the block is `left`'s length.
  void process(std::span<float> left, std::span<float> right);

  // Response of all sections at `freq` Hz, dB.
  double response_db(double freq, double rate) const;

  // The bands that filter, in band order (a band corrected to within ±0.0001 dB has none).
  std::vector<Section> sections;
  // Per section: left z1, left z2, right z1, right z2 (transposed direct form II).
  std::vector<std::array<double, 4>> states;
};

}  // namespace fretverra_core::eq

// The piano engine's equaliser is built from the same filter section.
namespace ivorykit::eq {
using fretverra_core::eq::Section;
}  // namespace ivorykit::eq
