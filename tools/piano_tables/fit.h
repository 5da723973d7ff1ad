// Fitting a partial's level course to the two-stage decay
//   L(t) = L0 + 20·log10(e^(−σp·t) + 10^(a/20)·e^(−σa·t)),  σp ≥ σa > 0, a ≤ 0,
// and the stiff-string law of its partials' frequencies.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace piano_tables {

struct TwoStage {
  double level0;        // L0, dB
  double sigma_after;   // σa, 1/s
  double prompt_ratio;  // σp / σa
  double after_db;      // a, dB
  double rms_db;        // root mean square of the residual, dB (under the crest fit's weights)
};

// Fits levels (dB) at times (s). First along the envelope's crests: beating only takes level
// away, so points well below the fit (beyond the course's own noise, and no deeper than the
// prompt sound alone) count less and less. Where that leaves the notches of a beat, one beat in
// the aftersound, A(t)·(1 + m·cos(ω·t + φ))/(1 + m), is fitted with the two stages.
// Nothing when the values are not pinned down: when the crest fits within 10% of the least cost
// spread σa over more than a factor 3; when the fit lies at a bound of the search (σa at either
// end, a at its lowest or at 0, σp at its highest); when three standard errors exceed 10% of σa
// or σp or 1 dB of a; when a beat is seen over fewer than 1.5 of its periods; or when, with no
// beat seen, the aftersound bends downward (part of a slow beat).
std::optional<TwoStage> fit_two_stage(std::span<const double> t, std::span<const double> db);

// The late decay of a level course in dB per second: the least-squares slope through its later
// half (in time). Nothing when that half spans less than a second or fewer than 8 points, when
// the slope is not a decay, or when three of its standard errors exceed a quarter of it (beating
// strings scatter the late course; a quarter still tells a slow ring from a fast one).
std::optional<double> late_slope(std::span<const double> t, std::span<const double> db);

// The model's level at time t.
double two_stage_db(const TwoStage& f, double t);

// f1 and B of fn = n·f1·√(1 + B·n²) through partials (n, fn), least squares on (fn/n)².
struct StringLaw {
  double f1, B;
  double at(double n) const;
};
std::optional<StringLaw> fit_law(std::span<const double> n, std::span<const double> f);

}  // namespace piano_tables
