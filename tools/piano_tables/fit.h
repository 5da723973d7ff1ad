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
  double rms_db;        // weighted root mean square of the residual, dB
};

// Fits levels (dB) at times (s), following the envelope's crests: beating only takes level away,
// so points well below the fit (beyond the course's own noise, and no deeper than the prompt
// sound alone) count less and less. Nothing when the aftersound's rate is not pinned down: when
// the grid's fits within 10% of the least cost spread σa over more than a factor 3, or the fit
// lies at a bound of the search (σa at either end, a at its lowest or at 0, σp at its highest).
// Where the record spans fewer than about three beats, σa can still be off by more than 10%;
// σp tends to come out high where the prompt sound's fall meets a falling beat.
std::optional<TwoStage> fit_two_stage(std::span<const double> t, std::span<const double> db);

// The model's level at time t.
double two_stage_db(const TwoStage& f, double t);

// f1 and B of fn = n·f1·√(1 + B·n²) through partials (n, fn), least squares on (fn/n)².
struct StringLaw {
  double f1, B;
  double at(double n) const;
};
std::optional<StringLaw> fit_law(std::span<const double> n, std::span<const double> f);

}  // namespace piano_tables
