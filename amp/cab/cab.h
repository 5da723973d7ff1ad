// The speaker cabinet heard through a microphone, as a calibrated impulse response computed
// from a frequency-domain model of the cones, the box, the back and the microphone.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amp/param_getter.h"

namespace tubeverra::cab {

using Complex = std::complex<double>;

struct Cabinet {
  unsigned speakers = 1;
  double radius = 0.13;
  double coil_radius = 0.022;
  double cap_radius = 0.037;
  double cone_depth = 0.05;
  double fs = 80;
  double qms = 8;
  double qes = 0.8;
  double break_hz = 400;
  double cap_hz = 5000;
  double spacing = 0;
  unsigned columns = 1;
  unsigned usual_back = 2;
  double box_depth = 0.24;
  double alpha = 0;
  double impedance = 8;
  unsigned back = 2;
  double size = 1.0;
  double cone = 0.5;
  unsigned mic = 0;
  double mic_distance = 3.0;
  double mic_place = 0.3;
  bool voltage_drive = false;

  // A row of the cabinet table (0..8, clamped) with the user's settings at their defaults.
  static Cabinet of_row(std::size_t row);
  // The amplifier's cabinet from the seven cab_* settings, rounded and clamped.
  static Cabinet from_params(const ParamGetter& get);
  // The fixed calibration reference: a closed 4x12 heard close up by a dynamic microphone,
  // the voice coil's electrical drive included.
  static Cabinet reference();

  // The cabinet's response at bins 0..n/2 of an n-point transform (n a power of two), bin k
  // at k * rate / n Hz; bin 0 and bins above 20500 Hz are zero. details adds the seeded
  // break-up modes of the first speaker and, for a closed or ported back, the box's
  // standing waves.
  std::vector<Complex> spectrum(double rate, std::size_t n, bool details) const;

  // The calibrated, faded and normalised impulse response of len samples at rate Hz, from
  // the process-wide response cache when it holds it.
  std::vector<double> impulse_response(double rate, std::size_t len) const;

  // The response cache's key text for this cabinet, rate and length.
  std::string key(double rate, std::size_t len) const;
};

// Rows of the cabinet table: the nine cabinet types.
inline constexpr std::size_t CABINET_ROWS = 9;

// The response length the amplifier asks for at a rate: the next power of two of
// floor(0.0427 * rate) (1 below a count of 2), halved when the count is 2049 or more.
std::size_t response_length(double rate);

// One seeded break-up mode of the first speaker's cone.
struct BreakupMode {
  double freq;
  double q;
  unsigned angular;  // m, 1..3
  unsigned radial;   // n, 1 or 2
  double amp;
};
std::vector<BreakupMode> breakup_modes(const Cabinet& cab);

// One standing wave of a closed or ported box: angular frequency, Q and coupling.
struct BoxMode {
  double omega;
  double q;
  double g;
};
std::vector<BoxMode> box_modes(const Cabinet& cab);

// The microphone's own filter at f Hz: 0 dynamic, 1 ribbon, 2 condenser.
Complex mic_filter(unsigned mic, double f);

// The calibration filter for (rate, n): n/2 + 1 values, from the process-wide cache or
// computed and stored there.
std::shared_ptr<const std::vector<Complex>> calibration(double rate, std::size_t n);

// The third-octave band centres and the calibration's target levels, dB.
inline constexpr std::size_t BANDS = 24;
extern const std::array<double, BANDS> BAND_CENTRES;
extern const std::array<double, BANDS> BAND_TARGETS;
// Mean power level of each third-octave band of a spectrum at (rate, n), relative to the mean
// of 400..1200 Hz, in dB.
std::array<double, BANDS> band_levels(const std::vector<Complex>& spectrum, double rate,
                                      std::size_t n);
// The minimum-phase filter whose magnitude follows the band corrections (dB) smoothly in ln f.
std::vector<Complex> correction_filter(const std::array<double, BANDS>& corrections_db, double rate,
                                       std::size_t n);

// One number from TUBEVERRA_CAB ("name=value,name=value"), read afresh at every call; the
// default when the variable is unset, not text or has no readable item for the name.
double over_value(std::string_view name, double fallback);
// The same rule over a given text (the variable's value).
double over_value_in(std::string_view text, std::string_view name, double fallback);

// Complex transform of power-of-two length n >= 2, in place on separate lists; the inverse
// scales by 1/n.
void fft(std::vector<double>& re, std::vector<double>& im, bool inverse);

// The process-wide caches.
struct ResponseCache {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const std::vector<double>>> kept;
};
ResponseCache& response_cache();

struct CalibrationCache {
  std::mutex lock;
  std::map<std::pair<uint64_t, std::size_t>, std::shared_ptr<const std::vector<Complex>>> kept;
};
CalibrationCache& calibration_cache();

// The response cache is emptied whole when an insert finds more than this many entries.
inline constexpr std::size_t RESPONSE_CACHE_LIMIT = 256;

}  // namespace tubeverra::cab
